#pragma once

#include <functional>
#include <string>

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

  /// The number of rounds: kMinimumRounds, or EMBERD_BENCH_ROUNDS when that is more.
  static int rounds();

 private:
  std::string name_;
  std::string unit_;
  double target_;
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
