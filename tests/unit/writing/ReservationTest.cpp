// The reservation of a writer and the small writer runs around it, against a stand-in writing
// tool whose answers the tests script: the medium check with its retries and the opened tray,
// the multi-session query, the announcement from the "waitForCD" template, and the wait for a
// medium with its cancellation, time-out and offline answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "WritingTestSupport.h"
#include "config/Config.h"
#include "foundation/Exception.h"
#include "net/ServiceQueue.h"
#include "support/ThrownMessage.h"
#include "writing/DeviceSlot.h"
#include "writing/MediumQueries.h"
#include "writing/WriterReservation.h"
#include "writing/WritingJob.h"

namespace emberd {
namespace {

using test_support::messageOf;

// What the stand-in prints for "-inq -V": the trace of TEST UNIT READY in each drive state.
const char* const kTrace =
    "trace() {\n"
    "  echo 'CDB:  00 00 00 00 00 00'\n"
    "  if [ \"$1\" != ready ]; then\n"
    "    echo 'Sense Key: 0x2 Not Ready, Segment 0'\n"
    "    echo \"Sense Code: 0x3A Qual $2 (medium not present - tray $1) Fru 0x0\"\n"
    "  fi\n"
    "  echo 'cmd finished after 0.001s timeout 40s'\n"
    "}\n";

/// A job whose writer 0 is driven by the stand-in: every run is appended
/// to "calls"; "-inq" answers with the first line of "answers" (open, closed or ready; the
/// last line stays for the later runs); "-msinfo" prints the file "msinfo". The clock steps
/// over every pause, so no test waits for the medium check's or the reservation's seconds.
class ReservationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLogLevel_ = config.logLevel;
    const std::string dir = scratch.path();
    WritingSettings& settings = job_.settings();
    settings.cdrecordPath = scratch.script(
        "cdrecord", std::string(kTrace) + "dir=" + dir +
                        "\n"
                        "shift\n"
                        "echo \"$*\" >> $dir/calls\n"
                        "case \"$1\" in\n"
                        "-inq)\n"
                        "  answer=$(head -n 1 $dir/answers)\n"
                        "  [ $(wc -l < $dir/answers) -gt 1 ] && sed -i 1d $dir/answers\n"
                        "  case $answer in\n"
                        "  open) trace open 0x02; exit 1;;\n"
                        "  closed) trace closed 0x01; exit 1;;\n"
                        "  *) trace ready; exit 0;;\n"
                        "  esac;;\n"
                        "-msinfo) cat $dir/msinfo;;\n"
                        "esac\n"
                        "exit 0");
    settings.writers = {{"1,0,0", std::nullopt, std::nullopt, "SIMDRV DVD+RW/CD-RW 1.00"}};
    settings.waitForCDMinutes = 3;
    settings.ejectOnReservation = false;
    settings.waitForCDFile = scratch.file("waitForCD");
    settings.logDir = scratch.file("log");
    config.logLevel = 1;
    answers({"ready"});
    job_.setWriter(0, &writers_[0]);
  }
  void TearDown() override { config.logLevel = savedLogLevel_; }

  void answers(const std::vector<std::string>& states) {
    std::string text;
    for (const std::string& state : states) text += state + "\n";
    scratch.write("answers", text);
  }
  /// The stand-in's runs since the last call, one line each, without the device argument.
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::istringstream in(readFile(scratch.file("calls")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    unlink(scratch.file("calls").c_str());
    return lines;
  }
  /// The lines the client has received since the last call.
  std::vector<std::string> received() { return replies_.receivedLines(); }
  MediumQueries queries() { return MediumQueries(job_, replies_, clock_); }
  WriterReservation reservation() {
    return WriterReservation(job_, replies_, client_, DeviceTables{readers_, writers_}, clock_);
  }
  void reserveWriter() { reservation().reserveWriter(SlotOwner{"anna", "10.0.0.7"}); }
  WritingJob& job() { return job_; }

  ScratchDirectory scratch;

 private:
  int savedLogLevel_ = 0;

 protected:
  String user_{"anna"};
  WritingJob job_{user_};
  RecordingReplies replies_;
  DeviceTable readers_;  // the tables the reservation takes its devices from
  DeviceTable writers_;
  SteppingClock clock_;
  StandInClient client_{clock_};
};

using Lines = std::vector<std::string>;

TEST_F(ReservationTest, MediumCheck) {
  struct Case {
    const char* state;
    bool ejectWhenEmpty;
    bool noDisc;
    Lines calls;
  };
  const Case cases[] = {
      {"ready", true, false, {"-inq -V"}},
      // A tray that is open has no medium: no second look, and nothing to open.
      {"open", true, true, {"-inq -V"}},
      // Empty with the tray closed: asked again after a second, then the tray is opened.
      {"closed", true, true, {"-inq -V", "-inq -V", "-eject"}},
      {"closed", false, true, {"-inq -V", "-inq -V"}},
  };
  for (const Case& c : cases) {
    answers({c.state});
    EXPECT_EQ(queries().noDisc(c.ejectWhenEmpty), c.noDisc) << c.state << " " << c.ejectWhenEmpty;
    EXPECT_EQ(calls(), c.calls) << c.state << " " << c.ejectWhenEmpty;
  }
}

TEST_F(ReservationTest, MediumCheckFindsTheDiscThatCameAfterTheFirstLook) {
  answers({"closed", "ready"});
  EXPECT_FALSE(queries().noDisc(true));
  EXPECT_EQ(calls(), (Lines{"-inq -V", "-inq -V"}));
}

TEST_F(ReservationTest, MultiSessionInformation) {
  struct Case {
    const char* firstLine;
    int last, next;
    const char* hint;
    const char* failure;
  };
  const Case cases[] = {
      {"0,0", 0, 0, "HINT msinfo 0 0", ""},
      {"12345,23456", 12345, 23456, "HINT msinfo 24690 46912", ""},
      {"cdrecord: WARNING: Cannot read session offset", 0, 0, "HINT msinfo 0 0", ""},
      {"", 0, 0, "HINT msinfo 0 0", ""},
      {"23456,12345", 23456, 12345, nullptr, "invalid session offset"},
      // Offsets whose kilobytes do not fit an int still go out whole.
      {"1500000000,2000000000", 1500000000, 2000000000, "HINT msinfo 3000000000 4000000000", ""},
  };
  for (const Case& c : cases) {
    scratch.write("msinfo", std::string(c.firstLine) + "\n12,34\n");
    job().disc() = DiscInfo{};
    EXPECT_EQ(messageOf([&] { queries().readMultiSessionInfo(); }), c.failure) << c.firstLine;
    EXPECT_EQ(job().disc().lastSessionStart, c.last) << c.firstLine;
    EXPECT_EQ(job().disc().nextSessionStart, c.next) << c.firstLine;
    EXPECT_EQ(received(), c.hint ? Lines{c.hint} : Lines{}) << c.firstLine;
  }
}

TEST_F(ReservationTest, AnnouncementFillsTheTemplateLineByLine) {
  scratch.write("waitForCD",
                "Writer $writerNo ($writerType) is yours for $reservedMinutes minutes ($writerNo)\n"
                "%d minutes, %d\n"
                "\n"
                "a last line without its line end");
  reservation().announceReservation();
  EXPECT_EQ(received(),
            (Lines{"INFO Writer 1 (SIMDRV DVD+RW/CD-RW 1.00) is yours for 3 minutes ($writerNo)",
                   "INFO 3 minutes, %d", "INFO "}));
  unlink(scratch.file("waitForCD").c_str());
  reservation().announceReservation();
  EXPECT_EQ(received(), Lines{"INFO Please insert a CD-R(W)!"});
}

TEST_F(ReservationTest, AMediumFoundAtOnceEndsTheReservation) {
  job().disc().imageBlocks = 77;
  const time_t before = time(nullptr);
  EXPECT_EQ(messageOf([&] { reserveWriter(); }), "");
  EXPECT_EQ(received(),
            (Lines{"INFO Please insert a CD-R(W)!", "HINT writer reserved", "HINT CD detected"}));
  EXPECT_EQ(calls(), Lines{"-inq -V"});
  EXPECT_EQ(writers_[0].state.load(), DeviceSlot::kReserved);
  EXPECT_GE(writers_[0].reservedUntil.load(), before + 3 * 60);
  EXPECT_EQ(job().disc().imageBlocks, 0) << "a new medium starts with fresh facts";
}

TEST_F(ReservationTest, EjectOnReservationOpensTheTrayFirst) {
  job().settings().ejectOnReservation = true;
  EXPECT_EQ(messageOf([&] { reserveWriter(); }), "");
  EXPECT_EQ(calls(), (Lines{"-eject", "-inq -V"}));
}

TEST_F(ReservationTest, InputWhileWaitingCancelsEvenWhenTheMediumCameMeanwhile) {
  answers({"open", "ready"});
  client_.cancels = true;
  EXPECT_EQ(messageOf([&] { reserveWriter(); }), "reservation cancelled");
  EXPECT_EQ(calls(), (Lines{"-inq -V", "-inq -V", "-load"})) << "the tray is closed again";
}

TEST_F(ReservationTest, NoMediumInTimeEndsWithTheTrayClosed) {
  job().settings().waitForCDMinutes = 0;
  answers({"open"});
  EXPECT_EQ(messageOf([&] { reserveWriter(); }), "reservation timeout");
  EXPECT_EQ(calls(), (Lines{"-inq -V", "-inq -V", "-load"}));
}

TEST_F(ReservationTest, TakenDevicesComeFromTheGivenTablesAndTheJobReportsIntoThem) {
  job().settings().writers.resize(2, job().settings().writers.front());
  job().settings().readers = {{"0,0,0", "/dev/scd0"}};
  writers_[0].state = DeviceSlot::kWriting;  // held by another job
  ServiceQueue queue(4);
  queue.enter(client_.connectionId());
  reservation().takeWriter(&queue);
  EXPECT_EQ(job().writerNo(), 1);
  EXPECT_EQ(&job().writerSlot(), &writers_[1]);
  EXPECT_EQ(writers_[1].state.load(), DeviceSlot::kReserved);
  reservation().takeReader(&queue);
  EXPECT_EQ(job().readerNo(), 0);
  EXPECT_EQ(&job().readerSlot(), &readers_[0]);
  queue.leave(client_.connectionId());
}

TEST_F(ReservationTest, AnOfflineJobIsAnsweredAndThenRunsWithoutItsClient) {
  job().options().burnOffline = 1;
  EXPECT_EQ(messageOf([&] { reserveWriter(); }), "");
  EXPECT_TRUE(replies_.detached());
  EXPECT_EQ(received(), (Lines{"INFO Please insert a CD-R(W)!", "OK burning offline"}));
}

}  // namespace
}  // namespace emberd
