// Verification with a stand-in verifier: what it is compared with, progress from its lines,
// and the verdict from its error lines and its result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "WritingTestSupport.h"
#include "config/Config.h"
#include "daemon/AudioConversion.h"
#include "daemon/WriterSlotActivity.h"
#include "foundation/Exception.h"
#include "store/Session.h"
#include "store/Store.h"
#include "support/ThrownMessage.h"
#include "writing/DeviceSlot.h"
#include "writing/VerificationResult.h"
#include "writing/Verifier.h"
#include "writing/WritingJob.h"

namespace emberd {
namespace {

constexpr const char* kNoFailure = "(no failure)";

template <typename Action>
std::string failureOf(Action action) {
  return test_support::messageOf(action, kNoFailure);
}

/// A job holding writer 0 (/dev/scd1) and, for copies, reader 0
/// (/dev/scd0). The verifier is a script that records its arguments, prints the lines of the
/// file "lines" and exits with the number in the file "result"; the tray operations run a
/// writing tool that does nothing.
class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WritingSettings& settings = job.settings();
    settings.cdrecordPath = "/bin/true";
    settings.writers = {{"1,0,0", "/dev/scd1", std::nullopt, std::nullopt}};
    settings.readers = {{std::nullopt, "/dev/scd0"}};
    settings.laser = true;
    settings.logDir = scratch.file("log");
    settings.verifyPath = scratch.script("verifier",
                                         "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                                         "cat \"$(dirname \"$0\")/lines\"\n"
                                         "exit $(cat \"$(dirname \"$0\")/result\")");
    savedOpenSessions = config.maxOpenSessions;
    config.maxOpenSessions = 2;
    replaceText(config.spoolDir, scratch.file("spool").c_str());
    makeDirectories(scratch.file("spool").c_str());
    verifierSays("", 0);

    job.setWriter(0, &writer);
  }
  void TearDown() override {
    closeSession();
    store.reset();
    config.maxOpenSessions = savedOpenSessions;
  }

  void verifierSays(const std::string& lines, int result) {
    scratch.write("lines", lines);
    scratch.write("result", std::to_string(result));
  }
  /// An open session with a data track holding one file, or an uploaded image track.
  void openSession(const char* track) {
    closeSession();
    store = std::make_unique<Store>(conversion, writers);
    session = store->createSession(client, "anna", "verify", true);
    tracks.session = session.get();
    job.setTracks(&tracks);
    std::string path = session->dir().cString() + std::string("/") + track;
    if (std::string(track).find(".iso") != std::string::npos ||
        std::string(track).find(".wav") != std::string::npos) {
      std::ofstream(path) << "image";
    } else {
      makeDirectories(path.c_str());
      std::ofstream(path + "/file.txt") << "content";
    }
    sessionTrack = path;
  }
  void closeSession() {
    job.setTracks(nullptr);
    tracks.session = nullptr;
    session.reset();
  }
  std::string received() { return replies.received(); }
  void verify() { Verifier(job, replies).verify(); }
  std::string arguments() const { return readFile(scratch.file("args")); }
  /// The speed limit argument, given only when maxVerifySpeed is set.
  std::string speedArgument() const {
    if (!job.settings().maxVerifySpeed) return "";
    return "maxSpeed=" + std::to_string(*job.settings().maxVerifySpeed) + "\n";
  }

  ScratchDirectory scratch;
  AudioConversion conversion;
  WriterSlotActivity writers;
  std::unique_ptr<Store> store;
  String user{"anna"};
  WritingJob job{user};
  RecordingReplies replies;
  StandInClient client{WaitClock::real()};
  SessionTracks tracks;
  std::unique_ptr<Session> session;
  std::string sessionTrack;
  DeviceSlot writer;  // the record the job reports into
  int savedOpenSessions = 0;
};

TEST_F(VerifyTest, CopyComparesTheReaderWithTheWriter) {
  job.setReader(0, nullptr);
  verify();
  EXPECT_EQ(arguments(), speedArgument() + "/dev/scd0\n/dev/scd1\n");
  EXPECT_NE(received().find("HINT verifying\n"), std::string::npos);
  EXPECT_EQ(writer.state, DeviceSlot::kVerifying);

  job.settings().maxVerifySpeed = 8;
  verify();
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
    verify();
    EXPECT_EQ(arguments(), c.verified ? speedArgument() + sessionTrack + "\n/dev/scd1\n" : "")
        << c.track;
    closeSession();
  }
}

TEST_F(VerifyTest, SimulatedJobsAreNeverVerified) {
  job.setReader(0, nullptr);
  scratch.write("args", "");
  job.options().laserOff = 1;
  verify();
  job.options().laserOff = 0;
  job.settings().laser = false;
  verify();
  EXPECT_EQ(arguments(), "");
  EXPECT_EQ(received(), "");
}

TEST_F(VerifyTest, ProgressIsMeasuredAgainstTheWrittenSize) {
  struct Case {
    int current, remaining;
    const char* hint;
    long long totalMB;  // the total of the bytes compared, on the writer's record
  };
  const Case cases[] = {
      {0, 0, "HINT percentDone 50\n", 100},      // unknown size: 100 MB
      {51200, 0, "HINT percentDone 50\n", 100},  // 100 MB written
      {25600, 0, "HINT percentDone 100\n", 50},  // 50 MB written
  };
  job.setReader(0, nullptr);
  verifierSays("50 MB verified\n", 0);
  for (const Case& c : cases) {
    job.disc().blocksCurrent = c.current;
    job.disc().blocksRemaining = c.remaining;
    verify();
    std::string lines = received();
    EXPECT_NE(lines.find("Assayer 50 MB verified\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(c.hint), std::string::npos) << c.current << "\n" << lines;
    const DeviceJob record = job.writerSlot().job();
    EXPECT_EQ(record.bytesDone, 50LL << 20) << c.current;
    EXPECT_EQ(record.bytesTotal, c.totalMB << 20) << c.current;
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
      job.setReader(-1, nullptr);
    } else {
      closeSession();
      job.setReader(0, nullptr);
    }
    verifierSays(c.lines, c.result);
    std::string failure = failureOf([&] { verify(); });
    EXPECT_EQ(failure, c.failure) << (c.track ? c.track : "copy") << " result " << c.result;
    closeSession();
  }
}

// What the verification of a copy found stays with the job, also when the copy fails: the
// outcome, the differing files by name (the first VerificationResult::kNamesKept of them) and
// the SHA-256 of the medium as read back.
TEST_F(VerifyTest, FindingsAreKeptWithTheJob) {
  const std::string sum(64, 'c');
  std::string many;
  for (int i = 0; i < 25; ++i) many += "error: missing on the disc: /f" + std::to_string(i) + "\n";
  struct Case {
    const char* track;
    std::string lines;
    int result;
    const char* outcome;
    int count;
    std::vector<std::string> names;
    bool summed;
  };
  const Case cases[] = {
      {"track001",
       "1 MB verified\nimage sha256 " + sum + " 2048\nverify ok\n",
       0,
       "verified",
       0,
       {},
       true},
      {"track001",
       "error: contents differ: /a.txt at byte 3\nerror: size differs: /b/c at byte x.txt (source "
       "1 bytes, disc 2 bytes)\nerror: cannot read /d on the disc at byte 0\n"
       "error: sum differs from SHA256SUMS: /e\nimage sha256 " +
           sum + " 4096\nverify failed\n",
       1,
       "differs",
       4,
       {"a.txt", "b/c at byte x.txt", "d", "e"},
       true},
      {"track001", many + "verify failed\n", 1, "differs", 25, {}, false},
      {"track001.iso",
       "error: blocks 3 to 5 differ\nerror: more differences follow; only the first 100 are "
       "listed\nverify failed\n",
       1,
       "differs",
       1,
       {"blocks 3 to 5 differ"},
       false},
      {"track001.iso", "cannot open the disc\n", 2, "failed", 0, {}, false},
  };
  for (const Case& c : cases) {
    openSession(c.track);
    verifierSays(c.lines, c.result);
    failureOf([&] { verify(); });
    const VerificationResult& found = job.verification();
    EXPECT_EQ(found.outcome, c.outcome) << c.lines;
    EXPECT_EQ(found.differenceCount, c.count) << c.lines;
    if (c.count <= static_cast<int>(VerificationResult::kNamesKept)) {
      EXPECT_EQ(found.differences, c.names) << c.lines;
    } else {
      ASSERT_EQ(found.differences.size(), VerificationResult::kNamesKept) << c.lines;
      EXPECT_EQ(found.differences.front(), "f0");
    }
    EXPECT_EQ(found.imageSha256, c.summed ? sum : "") << c.lines;
    closeSession();
  }
}

// A file session with a checksum manifest has the verifier check the disc's SHA256SUMS too.
TEST_F(VerifyTest, TheManifestIsGivenToTheVerifierOfAFileSession) {
  openSession("track001");
  job.setManifestFile(scratch.file("Emberd.SHA256SUMS"));
  verify();
  EXPECT_EQ(arguments(), speedArgument() + "manifest=" + scratch.file("Emberd.SHA256SUMS") + "\n" +
                             sessionTrack + "\n/dev/scd1\n");
  openSession("track001.iso");
  verify();
  EXPECT_EQ(arguments(), speedArgument() + sessionTrack + "\n/dev/scd1\n");
  job.setManifestFile("");
}

}  // namespace
}  // namespace emberd
