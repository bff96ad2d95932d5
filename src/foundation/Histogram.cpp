// Histogram: observing a value into the cumulative counts of its bounds.
#include "foundation/Histogram.h"

#include <utility>

namespace emberd {

Histogram::Histogram(std::vector<double> bounds) {
  counts_.bounds = std::move(bounds);
  counts_.cumulative.assign(counts_.bounds.size(), 0);
}

void Histogram::observe(double value) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (size_t i = 0; i < counts_.bounds.size(); ++i) {
    if (value <= counts_.bounds[i]) ++counts_.cumulative[i];
  }
  ++counts_.count;
  counts_.sum += value;
}

Histogram::Counts Histogram::counts() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return counts_;
}

}  // namespace emberd
