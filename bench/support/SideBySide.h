#pragma once

#include <functional>
#include <string>

namespace emberd::bench {

/// A benchmark program's main: runs `body` and returns its status; an exception is printed
/// with `name` and gives status 2 (the benchmark could not run).
int runBenchmark(const char* name, const std::function<int()>& body);

/// Runs the daemon's measurement and its baseline alternately in one process, a few rounds
/// each, keeps the best rate of each side (the least disturbed run) and prints both and their
/// ratio against the target.
class SideBySide {
 public:
  /// `unit` names the rate ("MB/s", "requests/s").
  SideBySide(std::string name, std::string unit, double target);

  /// Both functions return a rate (higher is better). Returns whether the ratio met the target.
  bool run(int rounds, const std::function<double()>& daemon,
           const std::function<double()>& baseline, const std::string& baselineName);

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

}  // namespace emberd::bench
