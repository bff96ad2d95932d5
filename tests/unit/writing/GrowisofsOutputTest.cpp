// Tests of GrowisofsOutput (progress, sizes, added sessions, errors that end the run), and of
// MkisofsOutput's and WriteProgress's bounds.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Exception.h"
#include "support/ThrownMessage.h"
#include "writing/DiscInfo.h"
#include "writing/GrowisofsOutput.h"
#include "writing/MkisofsOutput.h"
#include "writing/WriteProgress.h"

namespace emberd {
namespace {

// Feeds single lines of tool output to the parsers and checks what they return, what they throw
// and what they change in the DiscInfo. The static readers and WriteProgress::slotPercent need no
// state. A GrowisofsOutput does keep state between lines: a "-C" line sets the session offset, and
// the first percentage after it becomes the base for rescaling, so the order of the read calls
// matters. This helper returns the thrown message, or "(nothing thrown)" when the line passes.
std::string thrownBy(GrowisofsOutput& output, const char* line) {
  return test_support::messageOf([&] { output.read(line); }, "(nothing thrown)");
}

// Both numbers are cut to whole kilobytes before the division: 1023/1024 becomes 0 of 1 and gives
// 0, where bytes would give 99. A total of 1023 becomes 0 and could not be divided by, so there is
// no value.
TEST(GrowisofsOutputTest, BytePercentNeedsATotalOfAtLeastOneKilobyte) {
  struct Case {
    const char* line;
    std::optional<long long> percent;
  };
  const Case cases[] = {
      {"  1245184/4590208 (27.1%) @0.0x, remaining 0:00 RBU 100.0% UBU 1.2%", 27},
      {"4707319808/4707319808 (100.0%) @4.0x", 100},
      {"0/4707319808 ( 0.0%)", 0},
      {"512/1023", std::nullopt},
      {"1023/1024", 0},
      {"3072/4096", 75},
      {"  9.75% done, estimate finish", std::nullopt},
      {"Executing 'builtin_dd if=x of=/dev/scd0'", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GrowisofsOutput::bytePercent(c.line), c.percent) << c.line;
  }
}

// A number alone is not enough: the "4.7GB" line has one, but is not a formatting line.
TEST(GrowisofsOutputTest, FormatPercentReadsTheFormattingLine) {
  EXPECT_EQ(GrowisofsOutput::formatPercent("* formatting 12.5%"), 12.5);
  EXPECT_EQ(GrowisofsOutput::formatPercent("* 4.7GB DVD+RW media detected."), std::nullopt);
  EXPECT_EQ(GrowisofsOutput::formatPercent(":-( media is already formatted"), std::nullopt);
}

// A block is two kilobytes, and the limit is that of a 32-bit int although the field is a long:
// 1073741823 blocks give 2147483646, one block more gives 2147483648 and is dropped.
TEST(MkisofsOutputTest, NumbersTooLargeForAnImageSayNothing) {
  struct Case {
    const char* line;
    std::optional<long> kbytes;
    std::optional<double> percent;
  };
  const Case cases[] = {
      {"  1073741823 blocks", 2147483646L, std::nullopt},
      {"  1073741824 blocks", std::nullopt, std::nullopt},
      {"99999999999999999999999 extents written (24 MB)", std::nullopt, std::nullopt},
      {"99999999999999999999999.5% done", std::nullopt, std::nullopt},
      {"1.5e300% done", std::nullopt, 1.5e300},
  };
  for (const Case& c : cases) {
    const MkisofsOutput output = MkisofsOutput::read(c.line);
    EXPECT_EQ(output.kbytes, c.kbytes) << c.line;
    EXPECT_EQ(output.percent, c.percent) << c.line;
    EXPECT_EQ(output.extentsWritten.has_value(), false) << c.line;
  }
}

// The fraction is cut off, not rounded, and the value is held to 0..100 before it becomes an int,
// since converting NaN or 1.5e300 directly is undefined. MkisofsOutput does let 1.5e300 through.
TEST(WriteProgressTest, TheSlotShowsAPercentageHeldToItsRange) {
  struct Case {
    double percent;
    int shown;
  };
  const Case cases[] = {
      {45.67, 45},
      {0, 0},
      {100, 100},
      {1.5e300, 100},
      {-1.5e300, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteProgress::slotPercent(c.percent), c.shown) << c.percent;
  }
}

class GrowisofsOutputLines : public ::testing::Test {
 protected:
  // This body runs after output has been built, so output sees these figures only because it works
  // on disc itself and reads it later.
  GrowisofsOutputLines() {
    disc.blocksTotal = GrowisofsOutput::kDVDBlocks;
    disc.blocksCurrent = GrowisofsOutput::kDVDBlocks;
  }
  DiscInfo disc;
  // Must stay below disc, as members are initialised in the order of their declaration.
  GrowisofsOutput output{disc, "/dev/scd0"};
};

TEST_F(GrowisofsOutputLines, DeviceAndMediumErrorsEndTheRun) {
  EXPECT_EQ(thrownBy(output, ":-( unable to open64(\"/dev/scd0\",O_RDONLY): No medium found"),
            "unable to open /dev/scd0");
  EXPECT_EQ(thrownBy(output, ":-[ SENSE KEY=3h/ASC=11h/ACQ=00h]: read error"),
            ":-[ SENSE KEY=3h/ASC=11h/ACQ=00h]: read error");
  EXPECT_EQ(thrownBy(output, ":-[ LBA=1234h]: write failed"), ":-[ LBA=1234h]: write failed");
  // A ":-(" line that is not about opening the device does not end the run, unlike the ":-[" lines
  // above.
  EXPECT_EQ(thrownBy(output, ":-( /dev/scd0: media is not appendable"), "(nothing thrown)");
}

TEST_F(GrowisofsOutputLines, ExtentsWrittenGiveTheImageSizeAndFreeSpace) {
  GrowisofsOutput::Reading reading = output.read("12345 extents written (24 MB)");
  EXPECT_TRUE(reading.extentsWritten);
  // Comes from the extents, 12345 * 2, not from the rounded "24 MB", which would be 24576.
  EXPECT_EQ(reading.kbytes, 24690);
  EXPECT_FALSE(reading.builderPercent);
  EXPECT_EQ(disc.imageKB, 24690);
  EXPECT_EQ(disc.blocksRemaining, GrowisofsOutput::kDVDBlocks - 12345);
  EXPECT_EQ(disc.blocksCurrent, GrowisofsOutput::kDVDBlocks);
}

TEST_F(GrowisofsOutputLines, ANumberFollowedByABlankIsKilobytesOnly) {
  GrowisofsOutput::Reading reading = output.read("2048 blocks");
  EXPECT_FALSE(reading.extentsWritten);
  EXPECT_EQ(reading.kbytes, 4096);
  // Without "extents written" the free space keeps its initial value.
  EXPECT_EQ(disc.blocksRemaining, 0);
}

TEST_F(GrowisofsOutputLines, PercentagesPassUnchangedOnANewFileSystem) {
  EXPECT_EQ(output.read(" 45.67% done, estimate finish Mon").builderPercent, 45.67);
  EXPECT_EQ(output.read(" 70.00% done, estimate finish Mon").builderPercent, 70.0);
  EXPECT_FALSE(output.read("  1245184/4590208 (27.1%)").builderPercent);
}

// The first percentage, 40, is the base and counts as 0. Then 70 gives (70 - 40) / (100 - 40) = 50
// percent, and 100 stays 100.
TEST_F(GrowisofsOutputLines, AnAddedSessionRescalesFromTheFirstPercentage) {
  GrowisofsOutput::Reading offset =
      output.read("Executing 'mkisofs -C 0,51200 -M /dev/scd0 -verbose . | builtin_dd'");
  EXPECT_EQ(offset.blocksInUse, 51200);
  EXPECT_EQ(disc.blocksCurrent, GrowisofsOutput::kDVDBlocks - 51200);
  EXPECT_EQ(output.read(" 40.00% done").builderPercent, 0.0);
  EXPECT_EQ(output.read(" 70.00% done").builderPercent, 50.0);
  EXPECT_EQ(output.read("100.00% done").builderPercent, 100.0);
}

// A base of 100 would make the divisor 100 - 100 = 0. The second call matters because the first
// one sets the base.
TEST_F(GrowisofsOutputLines, ABaseOfAHundredLeavesPercentagesUnchanged) {
  output.read("Executing 'mkisofs -C 16,2000 -M /dev/fd/3'");
  EXPECT_EQ(output.rescale(100.0), 100.0);
  EXPECT_EQ(output.rescale(100.0), 100.0);
}

TEST_F(GrowisofsOutputLines, AddedSessionFiguresMatchTheNewSessionOnly) {
  // The image builder counts extents from the start of the medium, so the new session's size
  // is what lies between the offset and the end.
  output.read("Executing 'mkisofs -C 0,1600 -M /dev/scd0'");
  output.read("2100 extents written (4 MB)");
  // With T blocks in total this is (T - 1600) - (T - 2100) = 500.
  EXPECT_EQ(disc.blocksCurrent - disc.blocksRemaining, 500);
}

TEST_F(GrowisofsOutputLines, SessionOffsetsNoMediumHasAreIgnored) {
  const char* const lines[] = {
      "Executing 'mkisofs -C 0,-2147483648 -M /dev/scd0'",
      "Executing 'mkisofs -C -16,2000 -M /dev/scd0'",
      "Executing 'mkisofs -C 0,99999999999999999999 -M /dev/scd0'",
  };
  for (const char* line : lines) {
    EXPECT_FALSE(output.read(line).blocksInUse) << line;
    EXPECT_EQ(disc.blocksCurrent, GrowisofsOutput::kDVDBlocks) << line;
    // Had the offset been accepted, the first percentage would have become the base and come back
    // as 0.
    EXPECT_EQ(output.rescale(40.0), 40.0) << line;
  }
}

TEST(GrowisofsOutputTest, AnOffsetBeyondASmallMediumLeavesItsUseBelowZero) {
  DiscInfo disc;
  disc.blocksTotal = -2;
  GrowisofsOutput output(disc, "/dev/scd0");
  EXPECT_EQ(output.read("Executing 'mkisofs -C 0,2147483647 -M /dev/scd0'").blocksInUse,
            2147483647);
  // -2 - 2147483647 lies one below the smallest int, so the result is held at that limit instead
  // of wrapping to a positive number.
  EXPECT_EQ(disc.blocksCurrent, std::numeric_limits<int>::min());
}

}  // namespace
}  // namespace emberd
