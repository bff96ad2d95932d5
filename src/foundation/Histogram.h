// Histogram: how many observed values fell at or below each of a few bounds, with their count
// and sum, as the metrics expose durations.
#pragma once

#include <mutex>
#include <vector>

namespace emberd {

/// Observed values (seconds of a wait, say) counted against fixed upper bounds, cumulatively
/// as the metrics' histograms are: the count of a bound takes every value at or below it. Any
/// thread observes and reads; each call takes the lock for a moment.
class Histogram {
 public:
  /// A copy of the counts at one moment.
  struct Counts {
    std::vector<double> bounds;         // ascending
    std::vector<long long> cumulative;  // values at or below each bound
    long long count = 0;                // every value (the bucket without a bound)
    double sum = 0;
  };

  /// `bounds` are the upper bounds, ascending.
  explicit Histogram(std::vector<double> bounds);
  Histogram(const Histogram&) = delete;
  Histogram& operator=(const Histogram&) = delete;

  void observe(double value);
  Counts counts() const;

 private:
  mutable std::mutex mutex_;
  Counts counts_;
};

}  // namespace emberd
