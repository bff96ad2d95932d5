// The job record of a device: the rate over the latest reports only, and the time left that
// counts down between the tools' reports.
#include <gtest/gtest.h>

#include <chrono>

#include "writing/DeviceSlot.h"

namespace emberd {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr long long kMB = 1024 * 1024;

class DeviceSlotTest : public ::testing::Test {
 protected:
  void SetUp() override { slot_.beginJob("data", "anna", "127.0.0.1"); }
  /// Reports `megabytes` of `total` at `second` seconds after the start.
  void report(double second, long long megabytes, long long total = 100) {
    slot_.reportBytesAt(megabytes * kMB, total * kMB, at(second));
  }
  DeviceSlot::Clock::time_point at(double second) const {
    return start_ + std::chrono::duration_cast<DeviceSlot::Clock::duration>(
                        std::chrono::duration<double>(second));
  }

  DeviceSlot slot_;
  const DeviceSlot::Clock::time_point start_ = DeviceSlot::Clock::now();
};

TEST_F(DeviceSlotTest, OneReportHasNeitherRateNorTimeLeft) {
  report(0, 5);
  const DeviceJob job = slot_.jobAt(at(1));
  EXPECT_EQ(job.bytesDone, 5 * kMB);
  EXPECT_LT(job.rate, 0);
  EXPECT_LT(job.secondsLeft, 0);
}

TEST_F(DeviceSlotTest, TheRateFollowsTheLastTenSecondsNotTheWholeRun) {
  // Fast for 20 seconds (2 MB/s), then slow (0.5 MB/s): ten seconds into the slow part the
  // rate is the slow one, where an average over the run would still say 1.25 MB/s.
  for (int second = 0; second <= 20; second += 2) report(second, second);
  EXPECT_NEAR(slot_.jobAt(at(20)).rate, kMB, 1);
  for (int second = 22; second <= 30; second += 2) report(second, 20 + (second - 20) / 2);
  EXPECT_NEAR(slot_.jobAt(at(30)).rate, 0.5 * kMB, 1);
}

TEST_F(DeviceSlotTest, TheTimeLeftCountsDownBetweenReportsAndStopsAtZero) {
  report(0, 10);
  report(5, 20);  // 2 MB/s, 80 MB left: 40 seconds
  struct Case {
    double second;
    double left;
  };
  for (const Case& sample : {Case{5, 40}, Case{5.5, 39.5}, Case{6, 39}, Case{44, 1}, Case{46, 0}}) {
    EXPECT_NEAR(slot_.jobAt(at(sample.second)).secondsLeft, sample.left, 1e-6) << sample.second;
  }
  report(10, 30);  // the next report starts the count again from its own estimate
  EXPECT_NEAR(slot_.jobAt(at(10)).secondsLeft, 35, 1e-6);
}

TEST_F(DeviceSlotTest, ANewRunOrACountThatGoesBackStartsAfresh) {
  report(0, 10);
  report(5, 20);
  report(6, 1);  // a new run of the tool
  DeviceJob job = slot_.jobAt(at(7));
  EXPECT_LT(job.rate, 0);
  EXPECT_LT(job.secondsLeft, 0);
  report(8, 3);
  EXPECT_GT(slot_.jobAt(at(8)).rate, 0);
  slot_.startRun(DeviceSlot::kVerifying);
  job = slot_.jobAt(at(9));
  EXPECT_EQ(job.bytesDone, -1);
  EXPECT_LT(job.rate, 0);
  EXPECT_LT(job.secondsLeft, 0);
}

TEST_F(DeviceSlotTest, AnUnknownTotalHasARateButNoTimeLeft) {
  slot_.reportBytesAt(0, -1, at(0));
  slot_.reportBytesAt(4 * kMB, -1, at(2));
  const DeviceJob job = slot_.jobAt(at(3));
  EXPECT_NEAR(job.rate, 2 * kMB, 1);
  EXPECT_LT(job.secondsLeft, 0);
}

}  // namespace
}  // namespace emberd
