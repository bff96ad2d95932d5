// The DVD driver on its own: a job whose settings name stand-in DVD tools and whose writer
// reports into a device record of the test, with no daemon around it. What the driver reports
// (the client's lines, the record's state, percentage and bytes) and how its failures are
// told apart.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "WritingTestSupport.h"
#include "foundation/Exception.h"
#include "writing/DVDWriter.h"
#include "writing/DeviceSlot.h"
#include "writing/GrowisofsOutput.h"
#include "writing/WritingJob.h"

namespace emberd {
namespace {

/// What a driver call threw: its message and kind, or "(none)" and kUnspecified.
struct Thrown {
  std::string message = "(none)";
  ErrorKind kind = ErrorKind::kUnspecified;
};

template <typename Action>
Thrown thrownBy(Action action) {
  Thrown thrown;
  try {
    action();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    thrown.message = owned->message.cString();
    thrown.kind = owned->kind;
  }
  return thrown;
}

/// A job writing the image "disc.iso" to writer 0 ("/dev/sr9"). The DVD writing tool is a
/// script that appends its arguments to "runs" (one line a run), prints the file "say" on its
/// first run and "say-again" (when present) on later runs, and exits with the number in
/// "result".
class DVDWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WritingSettings& settings = job_.settings();
    settings.growisofsPath =
        scratch.script("growisofs",
                       "cd \"$(dirname \"$0\")\"\n"
                       "echo \"$*\" >> runs\n"
                       "if [ $(wc -l < runs) -gt 1 ] && [ -f say-again ]; then cat say-again;"
                       " else cat say; fi\n"
                       "exit $(cat result)");
    settings.writers = {{"1,0,0", "/dev/sr9", std::nullopt, std::nullopt}};
    settings.logDir = scratch.file("log");
    image_ = scratch.write("disc.iso", "image");
    tracks_.paths = {image_};
    job_.setTracks(&tracks_);
    job_.setWriter(0, &writer_);
    toolSays("", 0);
  }

  void toolSays(const std::string& lines, int result) {
    scratch.write("say", lines);
    scratch.write("result", std::to_string(result));
  }
  std::string runs() const { return readFile(scratch.file("runs")); }

  ScratchDirectory scratch;
  String user_{"anna"};
  WritingJob job_{user_};
  RecordingReplies replies_;
  DeviceSlot writer_;  // the device record the driver reports into
  FixedTracks tracks_;
  std::string image_;
};

TEST_F(DVDWriterTest, WritesAnImageAndReportsIntoTheJobsDeviceRecord) {
  toolSays(
      "1048576/4194304 (25.0%) @1.0x, remaining 0:03\n"
      "4194304/4194304 (100.0%) @1.0x, remaining 0:00\n",
      0);
  DVDWriter(job_, replies_).write();

  EXPECT_EQ(runs(), "-Z /dev/sr9=" + image_ + "\n");
  const std::string lines = replies_.received();
  for (const char* line :
       {"HINT growisofs started\n", "MKISOFS 1048576/4194304 (25.0%) @1.0x, remaining 0:03\n",
        "HINT percentDone 25.000000\n", "HINT percentDone 100.000000\n"}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line << lines;
  }
  EXPECT_EQ(writer_.state.load(), DeviceSlot::kWriting);
  EXPECT_EQ(writer_.percentDone.load(), 100);
  const DeviceJob reported = writer_.job();
  EXPECT_EQ(reported.bytesDone, 4194304);
  EXPECT_EQ(reported.bytesTotal, 4194304);
}

TEST_F(DVDWriterTest, TheRecordSaysFixatingOnceTheToolFlushesTheDrivesCache) {
  toolSays(
      "4194304/4194304 (100.0%) @1.0x, remaining 0:00\n"
      "builtin_dd: 2048*2KB out @ average 1.0x1352KBps\n"
      "/dev/sr9: flushing cache\n",
      0);
  DVDWriter(job_, replies_).write();
  EXPECT_EQ(writer_.state.load(), DeviceSlot::kFixating);
  EXPECT_EQ(writer_.job().bytesDone, -1);
  EXPECT_EQ(replies_.received().find("HINT fixating"), std::string::npos);  // lines as before
}

TEST(GrowisofsOutputFixating, TheLinesThatFinishTheMedium) {
  struct Case {
    const char* line;
    bool fixating;
  };
  for (const Case& c :
       {Case{"/dev/sr0: flushing cache", true}, Case{"/dev/sr0: closing track", true},
        Case{"/dev/sr0: closing session", true}, Case{"/dev/sr0: closing disc", true},
        Case{"/dev/sr0: reloading tray", false},
        Case{"/dev/sr0: flushing cache now and then", false},
        Case{"1048576/4194304 (25.0%) @1.0x, remaining 0:03", false}}) {
    EXPECT_EQ(GrowisofsOutput::fixatingLine(c.line), c.fixating) << c.line;
  }
}

TEST_F(DVDWriterTest, FailuresAreToldApartByTheirKind) {
  struct Case {
    const char* lines;
    int result;
    const char* message;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"", 1, "growisofs failed", ErrorKind::kDVDWriterFailed},
      {"", 2, "(none)", ErrorKind::kUnspecified},  // a warning of a tool that finished
      {":-( unable to open64(\"/dev/sr9\",O_RDONLY): No medium found\n", 0,
       "unable to open /dev/sr9", ErrorKind::kDeviceUnavailable},
      {":-[ SENSE KEY=3h/ASC=0Ch/ACQ=00h]: write failed\n", 0,
       ":-[ SENSE KEY=3h/ASC=0Ch/ACQ=00h]: write failed", ErrorKind::kMediumError},
  };
  for (const Case& c : cases) {
    toolSays(c.lines, c.result);
    const Thrown thrown = thrownBy([&] { DVDWriter(job_, replies_).write(); });
    EXPECT_EQ(thrown.message, c.message) << c.lines << c.result;
    EXPECT_EQ(thrown.kind, c.kind) << c.lines << c.result;
  }
}

TEST_F(DVDWriterTest, ADeviceThatCouldNotBeOpenedIsTriedOnceMore) {
  toolSays(":-( unable to open64(\"/dev/sr9\",O_RDONLY): Device or resource busy\n", 0);
  scratch.write("say-again", "4194304/4194304 (100.0%) @1.0x, remaining 0:00\n");
  EXPECT_EQ(thrownBy([&] { DVDWriter(job_, replies_).writeSession(); }).message, "(none)");
  const std::string expected = "-Z /dev/sr9=" + image_ + "\n";
  EXPECT_EQ(runs(), expected + expected);
  EXPECT_EQ(writer_.percentDone.load(), 100);
}

TEST_F(DVDWriterTest, OtherFailuresAreNotTriedAgainWithoutBlankTOC) {
  toolSays(":-[ SENSE KEY=3h/ASC=0Ch/ACQ=00h]: write failed\n", 0);
  EXPECT_EQ(thrownBy([&] { DVDWriter(job_, replies_).writeSession(); }).kind,
            ErrorKind::kMediumError);
  EXPECT_EQ(runs(), "-Z /dev/sr9=" + image_ + "\n");
}

}  // namespace
}  // namespace emberd
