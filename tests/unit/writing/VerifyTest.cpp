// Verification with a stand-in verifier: what it is compared with, progress from its lines,
// and the verdict from its error lines and its result.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "WritingTestSupport.h"
#include "config/Config.h"
#include "daemon/AudioConversion.h"
#include "daemon/Server.h"
#include "daemon/WriterSlotActivity.h"
#include "foundation/Exception.h"
#include "store/Session.h"
#include "store/Store.h"
#include "support/ThrownMessage.h"
#include "writing/DeviceSlot.h"

namespace emberd {
namespace {

constexpr const char* kNoFailure = "(no failure)";

template <typename Action>
std::string failureOf(Action action) {
  return test_support::messageOf(action, kNoFailure);
}

/// A handler on a socket pair holding writer 0 (/dev/scd1) and, for copies, reader 0
/// (/dev/scd0). The verifier is a script that records its arguments, prints the lines of the
/// file "lines" and exits with the number in the file "result"; the tray operations run a
/// writing tool that does nothing.
class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedCdrecord = config.getActiveValue("cdrecordPath").cString();
    savedMaxSpeed = config.getActiveInt("maxVerifySpeed");
    config.setActiveValue("cdrecordPath", "/bin/true");
    config.nWriters = 1;
    config.nCDROMs = 1;
    config.laser = true;
    savedOpenSessions = config.maxOpenSessions;
    config.maxOpenSessions = 2;
    replaceText(config.CDwriters[0], "1,0,0");
    replaceText(config.writerRawDevices[0], "/dev/scd1");
    replaceText(config.readerRawDevices[0], "/dev/scd0");
    replaceText(config.spoolDir, scratch.file("spool").c_str());
    replaceText(config.logDir, scratch.file("log").c_str());
    makeDirectories(scratch.file("spool").c_str());
    replaceText(config.verifyPath,
                scratch
                    .script("verifier",
                            "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                            "cat \"$(dirname \"$0\")/lines\"\n"
                            "exit $(cat \"$(dirname \"$0\")/result\")")
                    .c_str());
    verifierSays("", 0);

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    server = std::make_unique<Server>(fds[0]);
    server->writerNo = 0;
    server->userID.assign("anna");
  }
  void TearDown() override {
    server->session.reset();
    server.reset();
    store.reset();
    close(fds[0]);
    close(fds[1]);
    writerSlots.release(0);
    config.setActiveValue("cdrecordPath", savedCdrecord.c_str());
    config.setActiveInt("maxVerifySpeed", savedMaxSpeed);
    config.maxOpenSessions = savedOpenSessions;
  }

  void verifierSays(const std::string& lines, int result) {
    scratch.write("lines", lines);
    scratch.write("result", std::to_string(result));
  }
  /// An open session with a data track holding one file, or an uploaded image track.
  void openSession(const char* track) {
    store = std::make_unique<Store>(conversion, writers);
    server->session = store->createSession(*server, "anna", "verify", true);
    std::string path = server->session->dir().cString() + std::string("/") + track;
    if (std::string(track).find(".iso") != std::string::npos ||
        std::string(track).find(".wav") != std::string::npos) {
      std::ofstream(path) << "image";
    } else {
      makeDirectories(path.c_str());
      std::ofstream(path + "/file.txt") << "content";
    }
    sessionTrack = path;
  }
  std::string received() {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) text.append(buffer, got);
    return text;
  }
  std::string arguments() const { return readFile(scratch.file("args")); }
  /// The speed limit argument, given only once maxVerifySpeed has been set (a setting that
  /// stays set for the rest of the process).
  static std::string speedArgument() {
    if (config.isDefault("maxVerifySpeed")) return "";
    return "maxSpeed=" + std::to_string(config.getActiveInt("maxVerifySpeed")) + "\n";
  }

  ScratchDirectory scratch;
  AudioConversion conversion;
  WriterSlotActivity writers;
  std::unique_ptr<Store> store;
  std::unique_ptr<Server> server;
  std::string sessionTrack;
  std::string savedCdrecord;
  int savedMaxSpeed = 0;
  int savedOpenSessions = 0;
  int fds[2] = {-1, -1};
};

TEST_F(VerifyTest, CopyComparesTheReaderWithTheWriter) {
  server->readerNo = 0;
  server->verify();
  EXPECT_EQ(arguments(), speedArgument() + "/dev/scd0\n/dev/scd1\n");
  EXPECT_NE(received().find("HINT verifying\n"), std::string::npos);
  EXPECT_EQ(writerSlots[0].state, DeviceSlot::kVerifying);

  config.setActiveInt("maxVerifySpeed", 8);
  server->verify();
  EXPECT_EQ(arguments(), "maxSpeed=8\n/dev/scd0\n/dev/scd1\n");
}

TEST_F(VerifyTest, SessionsAreComparedWithTheirContentUnlessTheyHoldAudio) {
  struct Case {
    const char* track;
    bool verified;
  };
  const Case cases[] = {{"track001", true}, {"track001.iso", true}, {"track001.wav", false}};
  for (const Case& c : cases) {
    scratch.write("args", "");
    openSession(c.track);
    server->verify();
    EXPECT_EQ(arguments(), c.verified ? speedArgument() + sessionTrack + "\n/dev/scd1\n" : "")
        << c.track;
    server->session.reset();
  }
}

TEST_F(VerifyTest, SimulatedJobsAreNeverVerified) {
  server->readerNo = 0;
  scratch.write("args", "");
  server->options.laserOff = 1;
  server->verify();
  server->options.laserOff = 0;
  config.laser = false;
  server->verify();
  EXPECT_EQ(arguments(), "");
  EXPECT_EQ(received(), "");
}

TEST_F(VerifyTest, ProgressIsMeasuredAgainstTheWrittenSize) {
  struct Case {
    int current, remaining;
    const char* hint;
  };
  const Case cases[] = {
      {0, 0, "HINT percentDone 50\n"},       // unknown size: 100 MB
      {51200, 0, "HINT percentDone 50\n"},   // 100 MB written
      {25600, 0, "HINT percentDone 100\n"},  // 50 MB written
  };
  server->readerNo = 0;
  verifierSays("50 MB verified\n", 0);
  for (const Case& c : cases) {
    server->discInfo.blocksCurrent = c.current;
    server->discInfo.blocksRemaining = c.remaining;
    server->verify();
    std::string lines = received();
    EXPECT_NE(lines.find("Assayer 50 MB verified\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(c.hint), std::string::npos) << c.current << "\n" << lines;
  }
}

TEST_F(VerifyTest, VerdictFromErrorLinesAndResult) {
  const std::string errors = "error: a differs\nerror: b differs\nerror: c differs\n";
  struct Case {
    const char* track;  // null: a copy
    std::string lines;
    int result;
    const char* failure;
  };
  const Case cases[] = {
      {"track001", errors + "verify failed\n", 1, "3 verify errors"},
      {"track001.iso", errors, 0, kNoFailure},  // an image session trusts the result
      {"track001.iso", errors + "verify failed: 3 differences\n", 1,
       "verify failed: 3 differences"},
      {nullptr, "verify ok\n", 0, kNoFailure},
      {nullptr, "", 2, ""},  // a failure without a message has an empty text
  };
  for (const Case& c : cases) {
    if (c.track != nullptr) {
      openSession(c.track);
      server->readerNo = -1;
    } else {
      server->session.reset();
      server->readerNo = 0;
    }
    verifierSays(c.lines, c.result);
    std::string failure = failureOf([&] { server->verify(); });
    EXPECT_EQ(failure, c.failure) << (c.track ? c.track : "copy") << " result " << c.result;
    server->session.reset();
  }
}

}  // namespace
}  // namespace emberd
