// Running paired rounds in turns, and the medians and ranges of their rate and latency ratios.
#include "support/SideBySide.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace emberd::bench {
namespace {

// Takes its own copy to sort, so the caller's order stays as it was. There must be at least one
// value: with none, both branches would read outside the vector. Seven values give the fourth in
// order; eight give the mean of the fourth and fifth.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/// Daemon / baseline of the rates: above 1 the daemon is faster.
double rateRatio(const SideBySide::Round& round) {
  // A baseline rate of 0 gives the ratio 0 instead of a division by zero, so such a round pulls
  // the median down.
  return round.theirs.rate > 0 ? round.ours.rate / round.theirs.rate : 0;
}

/// Daemon / baseline of the 99th percentiles: below 1 the daemon is faster.
double latencyRatio(const SideBySide::Round& round) {
  return round.theirs.p99Millis > 0 ? round.ours.p99Millis / round.theirs.p99Millis : 0;
}

/// The medians of one figure of every round, each side's and the ratio's, and the ratio's range.
struct Summary {
  double ours = 0;
  double theirs = 0;
  double ratio = 0;
  double lowest = 0;
  double highest = 0;
};

// The ratio is the median of the rounds' own ratios, not the quotient of the two medians. With
// ours 10, 20, 30 and theirs 10, 10, 30 the ratios are 1, 2, 1 and their median is 1, while the
// medians 20 and 10 would give 2. `rounds` must not be empty.
Summary summarize(const std::vector<SideBySide::Round>& rounds,
                  double (*figure)(const SideBySide::RateAndLatency&),
                  double (*ratio)(const SideBySide::Round&)) {
  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> ratios;
  for (const SideBySide::Round& round : rounds) {
    ours.push_back(figure(round.ours));
    theirs.push_back(figure(round.theirs));
    ratios.push_back(ratio(round));
  }
  // Both are iterators into `ratios`. They still point at the extremes below because median()
  // sorts a copy, not this vector.
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  return {median(ours), median(theirs), median(ratios), *low, *high};
}

double rateOf(const SideBySide::RateAndLatency& side) { return side.rate; }
double p99Of(const SideBySide::RateAndLatency& side) { return side.p99Millis; }

}  // namespace

SideBySide::SideBySide(std::string name, std::string unit, double target)
    : name_(std::move(name)), unit_(std::move(unit)), target_(target) {}

int SideBySide::rounds() {
  return static_cast<int>(sizeFromEnvironment("EMBERD_BENCH_ROUNDS", kMinimumRounds));
}

bool SideBySide::run(const std::function<double()>& daemon, const std::function<double()>& baseline,
                     const std::string& baselineName) {
  // Wraps a plain rate function in the form runRounds() takes, with a p99 of 0 that is not printed
  // because run() passes false for `withLatency`. The inner lambda holds a reference to the
  // caller's function, which outlives the rounds.
  auto rateOnly = [](const std::function<double()>& measure) {
    return [&measure] { return RateAndLatency{measure(), 0}; };
  };
  return reportRates(runRounds(rateOnly(daemon), rateOnly(baseline), baselineName, false),
                     baselineName);
}

bool SideBySide::runWithLatency(const std::function<RateAndLatency()>& daemon,
                                const std::function<RateAndLatency()>& baseline,
                                const std::string& baselineName, double latencyTarget) {
  const std::vector<Round> rounds = runRounds(daemon, baseline, baselineName, true);
  // Called before the latency is judged, and kept in a variable, so that the p99 lines are printed
  // even when the rate missed its target.
  const bool rateMet = reportRates(rounds, baselineName);
  const Summary p99 = summarize(rounds, p99Of, latencyRatio);
  // A ratio exactly at the limit still counts as reached.
  const bool latencyMet = p99.ratio <= latencyTarget;
  std::printf("%s: p99 medians Emberd %.3g ms, %s %.3g ms; target p99 ratio at most %.2f %s\n",
              name_.c_str(), p99.ours, baselineName.c_str(), p99.theirs, latencyTarget,
              latencyMet ? "reached" : "not reached");
  std::printf("%s p99 ratio %.3g (range %.3g-%.3g)\n", name_.c_str(), p99.ratio, p99.lowest,
              p99.highest);
  std::fflush(stdout);
  return rateMet && latencyMet;
}

std::vector<SideBySide::Round> SideBySide::runRounds(
    const std::function<RateAndLatency()>& daemon, const std::function<RateAndLatency()>& baseline,
    const std::string& baselineName, bool withLatency) const {
  std::vector<Round> rounds;
  // rounds() hands on any positive setting, so the minimum is enforced here: a setting of 3 still
  // runs 7 rounds, 12 runs 12.
  const int count = std::max(SideBySide::rounds(), kMinimumRounds);
  for (int number = 1; number <= count; ++number) {
    // Numbering starts at 1, so with 7 rounds the baseline goes first in four of them and the
    // daemon in three.
    const bool daemonFirst = number % 2 == 0;
    Round round;
    settleDisk();
    if (daemonFirst) {
      round.ours = daemon();
    } else {
      round.theirs = baseline();
    }
    // Repeated between the halves of a round, since the first measurement may have left dirty
    // pages that would otherwise be written back during the second.
    settleDisk();
    if (daemonFirst) {
      round.theirs = baseline();
    } else {
      round.ours = daemon();
    }
    std::printf("  round %d (%s first): Emberd %.1f %s, %s %.1f %s, ratio %.3g", number,
                daemonFirst ? "Emberd" : "baseline", round.ours.rate, unit_.c_str(),
                baselineName.c_str(), round.theirs.rate, unit_.c_str(), rateRatio(round));
    if (withLatency) {
      std::printf("; p99 Emberd %.3g ms, %s %.3g ms, p99 ratio %.3g", round.ours.p99Millis,
                  baselineName.c_str(), round.theirs.p99Millis, latencyRatio(round));
    }
    std::printf("\n");
    // Into a pipe or file stdout is buffered in blocks, so without this a long run would show its
    // rounds only late.
    std::fflush(stdout);
    rounds.push_back(round);
  }
  return rounds;
}

bool SideBySide::reportRates(const std::vector<Round>& rounds,
                             const std::string& baselineName) const {
  const Summary rates = summarize(rounds, rateOf, rateRatio);
  // A minimum set by requireRate() replaces the ratio target altogether. With a minimum of 100, a
  // median of 120 reaches the target even at a ratio of 0.5; the ratio line is printed all the
  // same.
  const bool absolute = minimumRate_ > 0;
  const bool met = absolute ? rates.ours >= minimumRate_ : rates.ratio >= target_;
  std::printf("%s: medians Emberd %.1f %s, %s %.1f %s; ", name_.c_str(), rates.ours, unit_.c_str(),
              baselineName.c_str(), rates.theirs, unit_.c_str());
  if (absolute) {
    std::printf("target Emberd at least %.0f %s", minimumRate_, unit_.c_str());
  } else {
    std::printf("target ratio %.2f", target_);
  }
  std::printf(" %s\n", met ? "reached" : "not reached");
  std::printf("%s ratio %.3g (range %.3g-%.3g)\n", name_.c_str(), rates.ratio, rates.lowest,
              rates.highest);
  std::fflush(stdout);
  return met;
}

// sync() covers every mounted file system, so writes of other programs on the machine lengthen
// this wait too.
void settleDisk() { sync(); }

// The clock's zero point is arbitrary, so only the difference of two calls means anything.
double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// strtol stops at the first character that is no digit: "64k" gives 64, while "abc" gives 0 and so
// the fallback, as do "0" and "-5".
long sizeFromEnvironment(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const long value = std::strtol(text, nullptr, 10);
  return value > 0 ? value : fallback;
}

// Only exceptions derived from std::exception become status 2; anything else thrown by `body`
// passes through to the caller.
int runBenchmark(const char* name, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 2;
  }
}

}  // namespace emberd::bench
