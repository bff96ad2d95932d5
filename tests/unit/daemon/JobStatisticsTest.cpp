// The statistics of a written copy: the sessions and disc information lines, the error mail
// through a stand-in "mail" on PATH, and the report to the job history.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/Config.h"
#include "daemon/DVDplusRW.h"
#include "daemon/JobHistory.h"
#include "daemon/JobRecords.h"
#include "foundation/Exception.h"
#include "foundation/TimeText.h"
#include "support/SearchPathPrefix.h"
#include "support/StandInMail.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;

using test_support::readFile;

struct HistoryEntry {
  std::string date, time, user, result;
  std::int64_t bytes = 0;
  bool written = false;
};
// Global because the recorder is a plain function without a context argument. SetUp empties it, so
// the entries of one test do not reach the next.
std::vector<HistoryEntry> history;

void recordHistory(const char* date, const char* time, const char* user, std::int64_t bytes,
                   const char* result, bool written) {
  // Filled by position in the order of the struct, which differs from the parameters: result comes
  // before bytes.
  history.push_back({date, time, user, result, bytes, written});
}

/// A handler whose statistics a test records without a job in front of them.
class StatisticsHandler : public DVDplusRW {
 public:
  using DVDplusRW::DVDplusRW;
  using Server::recordJob;
};

/// A handler on a socket pair whose statistics go to a private log directory, with a
/// stand-in "mail" first on PATH that stores its arguments and message.
class JobStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "log");
    test_support::writeStandInMail(root / "bin", test_support::MailRecording::everyMessage);
    mailFirst = std::make_unique<test_support::SearchPathPrefix>(root / "bin");
    replaceText(config.logDir, (root / "log").c_str());
    replaceText(config.eMailOnError, "admin@example.org");

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    handler = std::make_unique<StatisticsHandler>(fds[0]);
    handler->identity().setUserID(String("anna"));
    handler->identity().setUserPart(1, "anna");
    // These counts give the byte total in the tests: 1000 - 100 = 900 blocks of 2048 bytes make
    // 1843200.
    handler->job().disc().blocksTotal = 359849;
    handler->job().disc().blocksCurrent = 1000;
    handler->job().disc().blocksRemaining = 100;
    handler->job().disc().sectorSize = 2048;
    handler->job().disc().manufacturerIndex = 5;
    handler->job().disc().writeSpeed = 16;
    history.clear();
    setJobHistoryRecorder(&recordHistory);
  }
  void TearDown() override {
    // The recorder is global too, so it is taken out before the next test can run.
    setJobHistoryRecorder(nullptr);
    handler.reset();
    close(fds[0]);
    close(fds[1]);
    mailFirst.reset();
    replaceText(config.eMailOnError, "");
  }

  std::string sessions() const { return readFile(root / "log" / "sessions"); }
  std::string discInfos() const { return readFile(root / "log" / "CDinfos"); }

  test_support::TemporaryDirectory scratch{"jobstats"};
  fs::path root = scratch.path();
  std::unique_ptr<test_support::SearchPathPrefix> mailFirst;
  int fds[2] = {-1, -1};
  std::unique_ptr<StatisticsHandler> handler;
};

TEST_F(JobStatisticsTest, FailedCopyWritesBothLinesAndMailsTheAdministrator) {
  const time_t now = time(nullptr);
  // The session began 200 seconds ago and the burn 110 seconds ago; the 90 seconds between them
  // are the 00:01:30 expected below. That difference is fixed, so its pattern is exact.
  handler->job().writing().setConnectTime(now - 300);
  handler->job().setSessionStartTime(now - 200);
  handler->job().writing().setBurnStartTime(now - 110);
  // 25 hours less one whole day shows as 01:00:00. This duration runs until the job is recorded,
  // so the pattern leaves the last digit of the seconds open.
  handler->job().writing().setWriterObtainedTime(now -
                                                 25 * 3600);  // durations are taken modulo one day

  // The blank of the message becomes an underscore in the log lines, the mail and the history,
  // which keeps the result a single word in lines whose columns are split by blanks.
  const Exception writeError(ErrorKind::kMediumError, "write error");
  handler->recordJob("S", &writeError);

  const std::string connected = timeText(handler->job().writing().connectTime()).cString();
  const std::regex sessionsLine(
      connected + R"( anna                 00:01:30 01:00:0\d    1843200 S write_error\n)");
  EXPECT_TRUE(std::regex_match(sessions(), sessionsLine)) << sessions();
  EXPECT_EQ(discInfos(), "5      -1   -1        unknown  R 359849   1000    100 16 write_error\n");

  EXPECT_EQ(readFile(root / "bin" / "args0"), "-s\nCD-Writer-Error\nadmin@example.org\n");
  EXPECT_EQ(readFile(root / "bin" / "body0"), connected + " anna S write_error\n");

  // An ASSERT, because the checks below index the first entry.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].user, "anna@unknown");
  EXPECT_EQ(history[0].bytes, 1843200);
  EXPECT_EQ(history[0].result, "write_error");
  EXPECT_TRUE(std::regex_match(history[0].date, std::regex(R"(\d{8})"))) << history[0].date;
  EXPECT_TRUE(std::regex_match(history[0].time, std::regex(R"(\d\d:\d\d:\d\d)")))
      << history[0].time;
}

TEST_F(JobStatisticsTest, SuccessfulCopiesSendNoMail) {
  // A null error is what marks a success. Two calls show that the second line is appended rather
  // than replacing the first.
  for (int copy = 0; copy < 2; ++copy) handler->recordJob("C", nullptr);
  EXPECT_FALSE(fs::exists(root / "bin" / "body0"));
  const std::string lines = sessions();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  EXPECT_NE(lines.find(" C OK\n"), std::string::npos) << lines;
  ASSERT_EQ(history.size(), 2u);
  EXPECT_TRUE(history[0].written);
}

TEST_F(JobStatisticsTest, AFailureIsAFailureWhateverItsMessageSays) {
  // A tool whose last words were "ok" still failed.
  const Exception failure(ErrorKind::kToolFailed, "ok");
  // The outcome follows from the error pointer, not from the text: this lowercase "ok" is the
  // message of a failure, while a success is logged as "OK".
  handler->recordJob("S", &failure);
  EXPECT_NE(readFile(root / "bin" / "body0").find(" anna S ok\n"), std::string::npos)
      << "the administrator hears of it";
  EXPECT_NE(sessions().find(" S ok\n"), std::string::npos) << sessions();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_FALSE(history[0].written) << "the status page does not count it";
}

TEST_F(JobStatisticsTest, BytesWrittenFollowTheWritersBlockCounts) {
  struct Case {
    int current, remaining, sectorSize;
    const char* bytes;
  };
  // In the last row a sector of 2352 bytes counts as 4 whole units of 512, so 1001 sectors make
  // 4004 units, or 2002 KB, which is 2050048 bytes. The third row has more blocks remaining than
  // current and must give 0, not a negative number.
  const Case cases[] = {
      {1000, 100, 2048, "1843200"},  // exactly the written blocks times 2048
      {100, 100, 2048, "0"},         // nothing reported as used
      {50, 100, 2048, "0"},
      {1001, 0, 2352, "2050048"},  // 4 half-kilobytes per sector, rounded to whole KB
  };
  for (const Case& c : cases) {
    handler->job().disc().blocksCurrent = c.current;
    handler->job().disc().blocksRemaining = c.remaining;
    handler->job().disc().sectorSize = c.sectorSize;
    // A fresh file for each row, so that the search below cannot find a line of an earlier one.
    fs::remove(root / "log" / "sessions");
    handler->recordJob("I", nullptr);
    // The blank in front of the number matters: without it the expected "0" would also match the
    // end of 1843200.
    EXPECT_NE(sessions().find(std::string(" ") + c.bytes + " I OK\n"), std::string::npos)
        << sessions();
  }
}

TEST_F(JobStatisticsTest, MissingLogDirectoryDropsTheLinesSilently) {
  fs::remove_all(root / "log");
  // The directory must not be created anew either, as the next check shows; only the log lines are
  // lost.
  EXPECT_NO_THROW(handler->recordJob("S", nullptr));
  EXPECT_FALSE(fs::exists(root / "log"));
  EXPECT_EQ(history.size(), 1u) << "the status page still hears of the job";
}

TEST_F(JobStatisticsTest, WithoutAnAddressNoMailIsSent) {
  // Overrides the address from SetUp. The failure is still logged, so only the mail depends on the
  // address.
  replaceText(config.eMailOnError, "");
  const Exception writeError("write error");
  handler->recordJob("S", &writeError);
  EXPECT_FALSE(fs::exists(root / "bin" / "body0"));
  EXPECT_NE(sessions().find(" S write_error\n"), std::string::npos);
}

}  // namespace
}  // namespace emberd
