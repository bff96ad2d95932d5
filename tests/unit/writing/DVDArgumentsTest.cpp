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

struct BlankCase {
  const char* mode;
  bool simulated;
  List expected;
};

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
    content.path = c.fileSession ? "/spool/s/track001" : "/spool/s/track001.iso";
    content.fileSession = c.fileSession;
    content.hasVideoTS = c.hasVideoTS;
    EXPECT_EQ(DVDArguments::write("/dev/scd0", content, options, c.simulated), c.expected)
        << c.name;
  }
}

TEST(DVDArgumentsTest, FormatNamesOnlyTheDevice) {
  EXPECT_EQ(DVDArguments::format("/dev/scd2"), List{"/dev/scd2"});
}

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
