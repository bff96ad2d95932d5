// Tests of DVDArguments and of DVDTool's rule for a failed write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writing/DVDArguments.h"
#include "writing/DVDTool.h"
#include "writing/JobOptions.h"

namespace emberd {
namespace {

using List = std::vector<std::string>;

// Compares whole argument vectors, so the order of the options and the split into words count as
// much as their text. The tables pair job settings with the vector that DVDArguments builds for
// blanking, writing and formatting, and no tool is started. Two further tables pin the figures
// JobOptions gives for a medium and the results that DVDTool::writeFailed takes for a failure. A
// failing row is named by the text streamed after its check, and the loop goes on to the next row.
struct BlankCase {
  const char* mode;
  bool simulated;
  List expected;
};

// Of these modes just "all" takes the zero source, joined to the device as one word. "fast",
// "session" and even "help" fall through to the directory, which is a word of its own.
TEST(DVDArgumentsTest, BlankOverwritesWithZerosOrWritesTheEmptyDirectory) {
  const BlankCase cases[] = {
      {"all", false, {"-Z", "/dev/scd1=/dev/zero", "-use-the-force-luke"}},
      {"all", true, {"-Z", "/dev/scd1=/dev/zero", "-use-the-force-luke", "-dry-run"}},
      {"fast", false, {"-Z", "/dev/scd1", "/tmp/Emberd/blank", "-use-the-force-luke"}},
      {"session",
       true,
       {"-Z", "/dev/scd1", "/tmp/Emberd/blank", "-use-the-force-luke", "-dry-run"}},
      {"help", false, {"-Z", "/dev/scd1", "/tmp/Emberd/blank", "-use-the-force-luke"}},
  };
  for (const BlankCase& c : cases) {
    EXPECT_EQ(DVDArguments::blank("/dev/scd1", c.mode, DVDArguments::kBlankDirectory, c.simulated),
              c.expected)
        << c.mode << (c.simulated ? " simulated" : "");
  }
}

struct WriteCase {
  const char* name;
  bool fileSession;
  bool hasVideoTS;
  int blankTOC, format, DVDVideo;
  bool simulated;
  List expected;
};

// A file session is appended with -M while blankTOC and format are both 0; either one turns that
// into -Z. An image takes -Z regardless. blankTOC also brings -use-the-force-luke, which format
// alone does not.
TEST(DVDArgumentsTest, WriteAddsOrStartsAFileSystemAndNamesTheTarget) {
  const WriteCase cases[] = {
      {"file session appends", true, false, 0, 0, 0, false, {"-M", "/dev/scd0"}},
      {"formatted file session starts anew", true, false, 0, 1, 0, false, {"-Z", "/dev/scd0"}},
      {"blankTOC starts anew with force",
       true,
       false,
       1,
       0,
       0,
       false,
       {"-Z", "/dev/scd0", "-use-the-force-luke"}},
      {"image is one target argument",
       false,
       false,
       0,
       0,
       0,
       false,
       {"-Z", "/dev/scd0=/spool/s/track001.iso"}},
      {"image with blankTOC",
       false,
       false,
       1,
       0,
       0,
       true,
       {"-Z", "/dev/scd0=/spool/s/track001.iso", "-use-the-force-luke", "-dry-run"}},
      {"video with VIDEO_TS", true, true, 0, 0, 1, false, {"-M", "/dev/scd0", "-dvd-video"}},
      {"video without VIDEO_TS", true, false, 0, 0, 1, false, {"-M", "/dev/scd0"}},
      {"VIDEO_TS without the option", true, true, 0, 0, 0, false, {"-M", "/dev/scd0"}},
      {"simulated", true, false, 0, 0, 0, true, {"-M", "/dev/scd0", "-dry-run"}},
      {"everything in order",
       true,
       true,
       1,
       1,
       1,
       true,
       {"-Z", "/dev/scd0", "-use-the-force-luke", "-dvd-video", "-dry-run"}},
  };
  for (const WriteCase& c : cases) {
    JobOptions options;
    options.blankTOC = c.blankTOC;
    options.format = c.format;
    options.DVDVideo = c.DVDVideo;
    DVDArguments::Content content;
    // The path reaches the expected arguments for an image only, as "/dev/scd0=" plus the path;
    // the file session rows name just the device.
    content.path = c.fileSession ? "/spool/s/track001" : "/spool/s/track001.iso";
    content.fileSession = c.fileSession;
    // -dvd-video needs both this flag and the DVDVideo option, hence the two rows that lack one of
    // them.
    content.hasVideoTS = c.hasVideoTS;
    EXPECT_EQ(DVDArguments::write("/dev/scd0", content, options, c.simulated), c.expected)
        << c.name;
  }
}

// Untouched options must not bring in -ssa=none, so the device is the sole argument.
TEST(DVDArgumentsTest, FormatNamesOnlyTheDevice) {
  JobOptions options;
  EXPECT_EQ(DVDArguments::format("/dev/scd2", options), List{"/dev/scd2"});
}

// The spare area is dropped when a BD medium meets defectManagement 0. The first row keeps it with
// the value 1, and DVD+RW ignores the 0.
TEST(DVDArgumentsTest, BDMediaWithoutDefectManagementHaveNoSpareAreas) {
  struct Case {
    int medium;
    int defectManagement;
    List write;
    List format;
  };
  const Case cases[] = {
      {JobOptions::kBDR, 1, {"-Z", "/dev/scd0"}, {"/dev/scd0"}},
      {JobOptions::kBDR,
       0,
       {"-Z", "/dev/scd0", "-use-the-force-luke=spare:none"},
       {"-ssa=none", "/dev/scd0"}},
      {JobOptions::kBDRE,
       0,
       {"-Z", "/dev/scd0", "-use-the-force-luke=spare:none"},
       {"-ssa=none", "/dev/scd0"}},
      {JobOptions::kDVDplusRW, 0, {"-Z", "/dev/scd0"}, {"/dev/scd0"}},
  };
  for (const Case& c : cases) {
    JobOptions options;
    options.medium = c.medium;
    options.defectManagement = c.defectManagement;
    // With a file session this selects -Z, so the write rows differ in the spare option alone.
    options.format = 1;
    DVDArguments::Content content;
    content.path = "/spool/s/track001";
    content.fileSession = true;
    EXPECT_EQ(DVDArguments::write("/dev/scd0", content, options, false), c.write) << c.medium;
    EXPECT_EQ(DVDArguments::format("/dev/scd0", options), c.format) << c.medium;
  }
}

TEST(JobOptionsTest, MediaNamesCapacitiesAndOneXRates) {
  struct Case {
    int medium;
    const char* name;
    int blocks;
    double oneX;
    bool dvdTools;
    bool largeFiles;
  };
  const Case cases[] = {
      {JobOptions::kCDR, "CD-R", 359849, 153600.0, false, false},
      {JobOptions::kDVDplusRW, "DVD+RW", 2295104, 1385000.0, true, true},
      {JobOptions::kDVDplusR, "DVD+R", 2295104, 1385000.0, true, true},
      {JobOptions::kBDR, "BD-R", 12219392, 4500000.0, true, true},
      {JobOptions::kBDRE, "BD-RE", 12219392, 4500000.0, true, true},
  };
  for (const Case& c : cases) {
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(JobOptions::mediumName(c.medium), c.name);
    EXPECT_EQ(JobOptions::nominalBlocks(c.medium), c.blocks) << c.name;
    // Exact comparison of doubles works here because the rates are whole numbers that a double
    // holds exactly.
    EXPECT_EQ(JobOptions::oneXBytesPerSecond(c.medium), c.oneX) << c.name;
    EXPECT_EQ(JobOptions::writtenWithDVDTools(c.medium), c.dvdTools) << c.name;
    EXPECT_EQ(JobOptions::holdsLargeFiles(c.medium), c.largeFiles) << c.name;
  }
}

// The failing results are no simple range: 128 and 129 fail while their neighbours 127 and 130
// pass. Results from 256 up lie beyond any exit status, and 1009 and 1015 are 1000 plus the signal
// that ended the tool.
TEST(DVDToolTest, OnlyResultsOfARunThatDidNotFinishItsWorkFailTheWrite) {
  struct Case {
    int result;
    bool failed;
  };
  const Case cases[] = {
      {0, false},   {1, true},    {2, false},  {127, false}, {128, true},  {129, true},
      {130, false}, {255, false}, {256, true}, {257, true},  {1009, true}, {1015, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DVDTool::writeFailed(c.result), c.failed) << "result " << c.result;
  }
}

}  // namespace
}  // namespace emberd
