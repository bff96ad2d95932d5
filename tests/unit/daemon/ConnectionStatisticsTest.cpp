// The connects line that every protocol connection leaves in the log directory when its
// handler ends: connect time, user ID in 20 columns, duration and the announced upload bytes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config/Config.h"
#include "daemon/DVDplusRW.h"
#include "foundation/TimeText.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;

using test_support::readFile;

class ConnectionStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLogDir = config.logDir != nullptr ? config.logDir->cString() : "";
    replaceText(config.logDir, root.c_str());
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  }
  void TearDown() override {
    replaceText(config.logDir, savedLogDir.c_str());
    close(fds[0]);
    close(fds[1]);
  }

  test_support::TemporaryDirectory scratch{"connects"};
  fs::path root = scratch.path();
  std::string savedLogDir;
  int fds[2] = {-1, -1};
};

TEST_F(ConnectionStatisticsTest, LineShowsDurationAndAnnouncedBytes) {
  struct Case {
    const char* user;
    time_t seconds;
    long long uploaded;
    const char* rest;  // the line after the connect time
  };
  const Case cases[] = {
      {"anna", 90, 3000, " anna                 00:01:30       3000\n"},
      {"linux-bob-home", 0, 0, " linux-bob-home       00:00:00          0\n"},
      {"a-user-name-longer-than-twenty", 3661, 12345678901LL,
       " a-user-name-longer-than-twenty 01:01:01 12345678901\n"},
  };
  for (const Case& c : cases) {
    // The duration is measured to the second: try again when the clock ticked meanwhile.
    time_t connected = 0;
    time_t start = 0;
    do {
      fs::remove(root / "connects");
      start = time(nullptr);
      connected = start - c.seconds;
      DVDplusRW handler(fds[0]);
      handler.identity().setUserID(String(c.user));
      handler.job().writing().setConnectTime(connected);
      handler.job().addUploaded(c.uploaded);
    } while (time(nullptr) != start);  // the line is written when the handler ends
    EXPECT_EQ(readFile(root / "connects"), std::string(timeText(connected).cString()) + c.rest)
        << c.user;
  }
}

}  // namespace
}  // namespace emberd
