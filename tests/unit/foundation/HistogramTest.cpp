// Histogram: each value is counted in every bound at or above it and in the count and sum.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/Histogram.h"

namespace emberd {
namespace {

TEST(HistogramTest, CountsEachValueInEveryBoundAtOrAboveIt) {
  Histogram histogram({1, 5, 15});
  for (double value : {0.5, 1.0, 4.0, 20.0}) histogram.observe(value);
  const Histogram::Counts counts = histogram.counts();
  EXPECT_EQ(counts.bounds, (std::vector<double>{1, 5, 15}));
  EXPECT_EQ(counts.cumulative, (std::vector<long long>{2, 3, 3})) << "a bound includes itself";
  EXPECT_EQ(counts.count, 4) << "the value above every bound counts only here";
  EXPECT_DOUBLE_EQ(counts.sum, 25.5);
}

TEST(HistogramTest, StartsEmpty) {
  const Histogram::Counts counts = Histogram({60}).counts();
  EXPECT_EQ(counts.cumulative, (std::vector<long long>{0}));
  EXPECT_EQ(counts.count, 0);
  EXPECT_EQ(counts.sum, 0);
}

}  // namespace
}  // namespace emberd
