// Tests of the statistics files and the duration texts of their lines.
#include <gtest/gtest.h>

#include <string>

#include "config/Config.h"
#include "daemon/StatisticsFile.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

// Checks the duration texts, which wrap after a day so that 25 hours show as 01:00:00, and the
// appending of lines to a file in the configured log directory.
TEST(DurationTextTest, ShowsHoursMinutesSecondsWithinOneDay) {
  struct Case {
    time_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "00:00:00"},         {90, "00:01:30"},    {3661, "01:01:01"},
      {25 * 3600, "01:00:00"}, {86399, "23:59:59"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(durationText(c.seconds).cString(), c.text) << c.seconds;
  }
}

TEST(StatisticsFileTest, AppendsLinesAndDropsThemWithoutLogDirectory) {
  test_support::TemporaryDirectory scratch("stats");
  const std::string& dir = scratch.path();
  std::string previous = config.logDir ? config.logDir->cString() : "";
  // Created before the directory is set: the path is looked up at each append, so one object
  // follows a change of the configuration.
  StatisticsFile file("connects");

  replaceText(config.logDir, (dir + "/missing").c_str());
  // The line is gone for good; it is not kept for when a directory appears.
  file.append("lost\n");
  replaceText(config.logDir, dir.c_str());
  file.append("first\n");
  file.append("second\n");

  EXPECT_EQ(test_support::readFile(dir + "/connects"), "first\nsecond\n");
  replaceText(config.logDir, previous.c_str());
}

}  // namespace
}  // namespace emberd
