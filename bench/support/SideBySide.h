// The benchmarks' common frame: a program's main, and the paired rounds of the daemon and its
// baseline with the median of their ratios.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace emberd::bench {

/// A benchmark program's main: runs `body` and returns its status; an exception is printed
/// with `name` and gives status 2 (the benchmark could not run).
int runBenchmark(const char* name, const std::function<int()>& body);

/// Runs the daemon's measurement and its baseline side by side in paired rounds, in turns
/// (baseline first in odd rounds, the daemon first in even ones, so that neither side always
/// profits from the other's warm caches), and reports the median of the per-round ratios
/// daemon / baseline with their range. A ratio of one round compares two measurements taken
/// moments apart, so the load of a shared machine cancels out better than in the ratio of
/// best rounds.
class SideBySide {
 public:
  /// Fewest rounds; EMBERD_BENCH_ROUNDS asks for more.
  static constexpr int kMinimumRounds = 7;

  /// `unit` names the rate ("MB/s", "requests/s"); `target` is the ratio the daemon should
  /// reach, reported beside the result.
  SideBySide(std::string name, std::string unit, double target);

  /// Both functions return a rate (higher is better). Prints every round, then a summary and,
  /// as the last line, "NAME ratio R (range A-B)". Returns whether the median ratio reached
  /// the target.
  bool run(const std::function<double()>& daemon, const std::function<double()>& baseline,
           const std::string& baselineName);

  /// A rate and the 99th percentile of the times of the operations that made it.
  struct RateAndLatency {
    double rate = 0;
    double p99Millis = 0;
  };
  /// The two measurements of one round.
  struct Round {
    RateAndLatency ours;
    RateAndLatency theirs;
  };

  /// As run(), and every round also compares the 99th percentiles: the daemon's divided by
  /// the baseline's (below 1 the daemon is faster), whose median and range follow the rate's
  /// line as "NAME p99 ratio R (range A-B)". Returns whether the rate reached its target and
  /// the p99 ratio stayed at most `latencyTarget`.
  bool runWithLatency(const std::function<RateAndLatency()>& daemon,
                      const std::function<RateAndLatency()>& baseline,
                      const std::string& baselineName, double latencyTarget);

  /// Makes the target absolute: the daemon's median rate must be at least `minimum` (in the
  /// unit), whatever the ratio. For a measurement whose baseline is only shown beside it.
  void requireRate(double minimum) { minimumRate_ = minimum; }

  /// The number of rounds: kMinimumRounds, or EMBERD_BENCH_ROUNDS when that is more.
  static int rounds();

 private:
  /// The paired rounds, each printed; `withLatency` adds the p99 figures to the lines.
  std::vector<Round> runRounds(const std::function<RateAndLatency()>& daemon,
                               const std::function<RateAndLatency()>& baseline,
                               const std::string& baselineName, bool withLatency) const;
  /// The summary and the "NAME ratio" line; whether the median reached the target.
  bool reportRates(const std::vector<Round>& rounds, const std::string& baselineName) const;

  std::string name_;
  std::string unit_;
  double target_;
  double minimumRate_ = 0;  // when above 0, the target instead of target_
};

/// Writes all dirty pages back (sync), so that a measurement does not pay for the write-back
/// of what an earlier one left in the page cache. Not timed.
void settleDisk();

/// Seconds on the monotonic clock, for timing a measurement.
double nowSeconds();

/// The number in the environment variable `name` when it is set and positive, else `fallback`;
/// the benchmarks' size parameters.
long sizeFromEnvironment(const char* name, long fallback);

}  // namespace emberd::bench
