// Tests of WriterSlotActivity: which writer states need the spool disk.
#include <gtest/gtest.h>

#include "config/Config.h"
#include "daemon/DeviceSlots.h"
#include "daemon/WriterSlotActivity.h"

namespace emberd {
namespace {

// Puts the process-wide writer count and slot table into one state after another and asks a
// WriterSlotActivity built before the first row, so its answer has to follow the globals as they
// stand at the call. Because those globals outlive a test, the fixture saves the count beforehand,
// and afterwards restores it and resets the slots, even after a failed expectation.
class WriterSlotActivityTest : public ::testing::Test {
 protected:
  void SetUp() override { savedWriters_ = config.nWriters; }
  void TearDown() override {
    for (int w = 0; w < DeviceTable::kSlots; ++w) {
      writerSlots[w].state = DeviceSlot::kFree;
      writerSlots[w].level = 100;
    }
    config.nWriters = savedWriters_;
  }

  int savedWriters_ = 0;
};

TEST_F(WriterSlotActivityTest, AConfiguredWriterWritingBelowAFullBufferNeedsTheDisk) {
  struct Case {
    int nWriters, writer;
    DeviceSlot::State state;
    int level;
    bool needsTheDisk;
  } cases[] = {
      {1, 0, DeviceSlot::kWriting, 50, true},
      {1, 0, DeviceSlot::kWriting, 99, true},
      {1, 0, DeviceSlot::kWriting, 100, false},  // a full buffer does not hold the store back
      {2, 1, DeviceSlot::kWriting, 0, true},
      {1, 1, DeviceSlot::kWriting, 0, false},  // not a configured writer
      {12, 9, DeviceSlot::kWriting, 0, true},
      {1, 0, DeviceSlot::kMakingImage, 0, false},
      {1, 0, DeviceSlot::kFixating, 0, false},
      {1, 0, DeviceSlot::kVerifying, 0, false},
      {1, 0, DeviceSlot::kReserved, 0, false},
  };
  WriterSlotActivity activity;
  for (const Case& c : cases) {
    config.nWriters = c.nWriters;
    writerSlots[c.writer].state = c.state;
    writerSlots[c.writer].level = c.level;
    EXPECT_EQ(activity.aWriterNeedsTheDisk(), c.needsTheDisk)
        << "nWriters " << c.nWriters << ", writer " << c.writer << ", state " << c.state
        << ", level " << c.level;
    // Back to idle, so that this slot cannot answer for a later row: slot 1 left writing at level
    // 0 would make the row with 12 writers true by itself, whatever slot 9 did.
    writerSlots[c.writer].state = DeviceSlot::kFree;
    writerSlots[c.writer].level = 100;
  }
}

}  // namespace
}  // namespace emberd
