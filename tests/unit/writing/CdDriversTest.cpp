// The CD tool drivers run against the drive simulator: a job with an open session whose lines
// are recorded, its settings pointing at the simulated tools, its writer reporting into a
// device record of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "WritingTestSupport.h"
#include "config/Config.h"
#include "daemon/AudioConversion.h"
#include "daemon/WriterSlotActivity.h"
#include "foundation/Exception.h"
#include "store/Session.h"
#include "store/Store.h"
#include "support/ThrownMessage.h"
#include "writing/CdBlanker.h"
#include "writing/CdCopier.h"
#include "writing/CdWriter.h"
#include "writing/DeviceSlot.h"
#include "writing/ImageBuilder.h"
#include "writing/MediumQueries.h"
#include "writing/WritingJob.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;

// Finds the directory of the running test binary, where the simulated tools are expected too.
// readlink adds no terminator, so one byte is kept free for it; on failure the length is -1 and
// the path becomes empty.
std::string toolsDirectory() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
  return fs::path(path).parent_path().string();
}

using test_support::messageOf;

/// The configuration fields these tests change (for the store and the tool output files),
/// restored afterwards.
struct SavedConfig {
  // The initialisers copy the values when the fixture is constructed, which happens before SetUp
  // changes them.
  int logLevel = config.logLevel;
  int openSessions = config.maxOpenSessions;
  void restore() const {
    config.logLevel = logLevel;
    config.maxOpenSessions = openSessions;
  }
};

/// One simulated reader (0,0,0 = /dev/scd0) and writer (1,0,0 = /dev/scd1), a handler whose
/// lines are recorded, and a session with one data track.
class CdDriversTest : public ::testing::Test {
 protected:
  // The order matters: the simulator directory is exported and initialised first, then the
  // settings and configuration are redirected, and only then is the store built and a session
  // opened. The first file comes last because its path is taken from that session.
  void SetUp() override {
    tools_ = toolsDirectory();
    simDir_ = scratch.file("sim");
    // Passed through the environment, so that the tools started as child processes work on the
    // same simulated drives as this test.
    setenv("EMBERD_SIM_DIR", simDir_.c_str(), 1);
    // Drops a value inherited from the caller's shell, which would otherwise reach the tools.
    unsetenv("EMBERD_SIM_RATE");
    ASSERT_EQ(sim("init " + simDir_ + " --writers 1 --readers 1"), 0);

    WritingSettings& settings = job_.settings();
    settings.cdrecordPath = tools_ + "/cdrecord-dummy";
    settings.mkisofsPath = tools_ + "/mkisofs-sim";
    settings.cdrdaoPath = tools_ + "/cdrdao-sim";
    settings.writers = {{"1,0,0", "/dev/scd1", scratch.file("spool/cdimage0.iso"), std::nullopt}};
    settings.readers = {{"0,0,0", "/dev/scd0"}};
    settings.imageOnTheFly = true;
    settings.logDir = scratch.file("log");
    settings.defaultFilesDir = scratch.file("no-default-files");
    settings.schedulerPath = tools_ + "/setScheduler";
    config.logLevel = 1;
    config.maxOpenSessions = 2;
    replaceText(config.spoolDir, scratch.file("spool").c_str());
    makeDirectories(scratch.file("spool").c_str());

    job_.setWriter(0, &writer_);
    // The job gets the addresses of the fixture's own records, which lets a test read the state
    // and percentage that the drivers report.
    job_.setReader(0, &reader_);
    job_.setConnectTime(time(nullptr));
    job_.options().closeCD = 1;
    store_ = std::make_unique<Store>(conversion_, writers_);
    session_ = store_->createSession(client_, "anna", "drivers", true);
    // A plain pointer: session_ remains the owner, so it must stay alive as long as the job uses
    // these tracks.
    tracks_.session = session_.get();
    job_.setTracks(&tracks_);
    addFile("first.txt", "the first session\n");
  }
  // The session goes before the store that created it, and the configuration is restored after
  // both are gone.
  void TearDown() override {
    session_.reset();
    store_.reset();
    saved_.restore();
  }

  // Returns the status of system(), which is 0 on success. The arguments pass through a shell and
  // the output is discarded, so a failure shows up just in this value.
  int sim(const std::string& arguments) const {
    return system((tools_ + "/drivesim " + arguments + " >/dev/null 2>&1").c_str());
  }
  // The writer is drive 1 because the reader at 0,0,0 takes number 0.
  std::string writerState() const { return readFile(simDir_ + "/drive1.state"); }
  // Creates the track directory if needed and adds to it, so files of earlier calls remain in the
  // same track.
  void addFile(const std::string& name, const std::string& text) {
    std::string track = session_->dir().cString() + std::string("/track001");
    makeDirectories(track.c_str());
    std::ofstream(track + "/" + name) << text;
  }
  /// What the client has received since the last call.
  std::string received() { return replies_.received(); }
  // A new object on each call is enough, as its findings are kept in job_.disc() and not in the
  // object.
  MediumQueries queries() { return MediumQueries(job_, replies_, clock_); }
  /// Builds (or measures) the image and writes it, as the session job does for one copy.
  void writeSession() {
    // Has to run before the writer: it sets imageBlocks, which an on-the-fly run passes to the
    // writing tool as the track size.
    ImageBuilder(job_, replies_).build();
    CdWriter(job_, replies_).write();
  }
  /// A new medium was detected: what the tools said about the last one is forgotten.
  void newMedium() { job_.disc() = DiscInfo{}; }

  ScratchDirectory scratch;
  std::string tools_;
  std::string simDir_;

 private:
  SavedConfig saved_;
  AudioConversion conversion_;
  WriterSlotActivity writers_;
  // Held by pointer because it may be built only after SetUp has redirected the configuration.
  std::unique_ptr<Store> store_;

 protected:
  String user_{"anna"};
  WritingJob job_{user_};
  RecordingReplies replies_;
  DeviceSlot writer_;  // the records the job reports into
  DeviceSlot reader_;
  SteppingClock clock_;
  StandInClient client_{clock_};
  SessionTracks tracks_;
  std::unique_ptr<Session> session_;
};

TEST_F(CdDriversTest, MediumCheckOpensTheTrayOfAnEmptyWriter) {
  // Nothing has been inserted yet, so the check reports no disc and leaves the tray open. The
  // effects of all these calls are read from the simulator's state file and not from the job.
  EXPECT_TRUE(queries().noDisc(true));
  EXPECT_NE(writerState().find("tray=open"), std::string::npos);

  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  EXPECT_FALSE(queries().noDisc(false));
  queries().eject();
  EXPECT_NE(writerState().find("tray=open"), std::string::npos);
  queries().load();
  EXPECT_NE(writerState().find("tray=closed"), std::string::npos);
}

TEST_F(CdDriversTest, InspectsABlankRewritableMedium) {
  ASSERT_EQ(sim("insert 1,0,0 cd-rw"), 0);
  queries().readATIP();
  EXPECT_EQ(job_.disc().erasable, 1);
  EXPECT_EQ(job_.disc().manufacturerIndex, 3);
  queries().readTOC();
  EXPECT_EQ(job_.disc().blank, 1);
  queries().readMultiSessionInfo();
  // The pair 0 and 0 marks an empty medium, for which the image options carry no "-C".
  EXPECT_EQ(job_.disc().lastSessionStart, 0);
  EXPECT_EQ(job_.disc().nextSessionStart, 0);
  EXPECT_NE(received().find("HINT msinfo 0 0\n"), std::string::npos);
}

TEST_F(CdDriversTest, WritesTwoSessionsOnTheFlyAndTheSecondImportsTheFirst) {
  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  // Leaves the medium open, without which the second session below could not be added.
  job_.options().closeCD = 0;
  writeSession();
  EXPECT_GT(job_.disc().imageBlocks, 0);
  std::string first = received();
  // 359849 blocks of 2 KB are 719698 KB for both total and current. The pattern ends before the
  // free figure, which is left unchecked.
  EXPECT_NE(first.find("HINT capacity 719698 719698 "), std::string::npos) << first;
  EXPECT_NE(first.find("HINT Track 01: "), std::string::npos);
  EXPECT_NE(first.find("HINT fixating\n"), std::string::npos);
  EXPECT_EQ(first.find("CD was closed"), std::string::npos);
  EXPECT_EQ(writer_.state.load(), DeviceSlot::kFixating);

  newMedium();
  queries().readTOC();
  EXPECT_EQ(job_.disc().blank, 0);
  addFile("second.txt", "the second session\n");
  writeSession();
  std::string second = received();
  // The first image is padded to 512 blocks and the next session starts 11400 further on, at
  // 11912. The hint gives twice that number, 23824.
  EXPECT_NE(second.find("HINT msinfo 0 23824\n"), std::string::npos) << second;  // 512 + 11400
  EXPECT_NE(writerState().find("track=2 data"), std::string::npos) << writerState();

  std::string listing = scratch.file("listing");
  // Without a Rock Ridge or Joliet switch isoinfo prints the plain ISO 9660 names, hence the upper
  // case in the checks below.
  system(("isoinfo -f -i " + simDir_ + "/drive1.img > " + listing).c_str());
  std::string files = readFile(listing);
  EXPECT_NE(files.find("FIRST.TXT"), std::string::npos) << files;
  EXPECT_NE(files.find("SECOND.TXT"), std::string::npos) << files;
}

TEST_F(CdDriversTest, WritesFromTheImageFileAndClosesTheMedium) {
  // Builder and writer now meet at the image path of the writer's settings: build() leaves the
  // file there and write() reads it.
  job_.settings().imageOnTheFly = false;
  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  writeSession();
  EXPECT_GT(job_.disc().imageKB, 0);
  EXPECT_GT(fs::file_size(scratch.file("spool/cdimage0.iso")), 0u);
  std::string lines = received();
  EXPECT_NE(lines.find("HINT KByte "), std::string::npos);
  EXPECT_NE(lines.find("HINT CD was closed\n"), std::string::npos);
  EXPECT_NE(writerState().find("closed=yes"), std::string::npos);

  // A closed medium takes no further session.
  newMedium();
  // Here write() runs without a new build, and the refusal must come as an exception from the
  // writer itself.
  EXPECT_EQ(messageOf([&] { CdWriter(job_, replies_).write(); }),
            "can't read first writable address");
}

TEST_F(CdDriversTest, AMediumWithoutRoomForAnotherSessionIsWrittenClosed) {
  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  std::string state = writerState();
  // 15 is the length of "capacity=359849". A medium of 11400 blocks is just the distance between
  // two sessions, so nothing could follow the first one.
  state.replace(state.find("capacity=359849"), 15, "capacity=11400");
  std::ofstream(simDir_ + "/drive1.state") << state;
  job_.options().closeCD = 0;
  writeSession();
  // The writer changes the job's own option from 0 to 1, so code that looks at the job afterwards
  // sees that the medium was closed.
  EXPECT_EQ(job_.options().closeCD, 1);
  EXPECT_NE(received().find("HINT CD was closed\n"), std::string::npos);
}

TEST_F(CdDriversTest, ImageBuilderFailureIsReported) {
  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  // A path with no program behind it makes the start of the tool fail, which build() must turn
  // into its own message.
  job_.settings().mkisofsPath = scratch.file("no-such-mkisofs");
  EXPECT_EQ(messageOf([&] { ImageBuilder(job_, replies_).build(); }), "can't make CD-image");
}

TEST_F(CdDriversTest, ImageBuilderLinesGiveProgressAndTheImageSize) {
  // On the fly the measuring run's messages come on the error channel.
  const std::string arguments = scratch.file("mkisofs.args");
  // The script saves its arguments in a file for the checks at the end, then sends three typical
  // lines to the error channel.
  job_.settings().mkisofsPath = scratch.script(
      "mkisofs", "echo \"$@\" > " + arguments +
                     "\n{ echo 'Total extents scheduled to be written = 300'\n"
                     "  echo ' 45.67% done, estimate finish Mon Dec 21 10:00:00 2026'\n"
                     "  echo '12345 extents written (24 MB)'; } >&2");
  // No medium is inserted in this test, so the session starts of an empty one are set by hand.
  job_.disc().lastSessionStart = 0;
  job_.disc().nextSessionStart = 0;
  ImageBuilder(job_, replies_).build();

  const std::string lines = received();
  for (const char* line : {"MKISOFS  45.67% done, estimate finish Mon Dec 21 10:00:00 2026\n",
                           "HINT percentDone 45.670000\n", "HINT KByte 24690\n",
                           "MKISOFS 12345 extents written (24 MB)\n"}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line << lines;
  }
  // The two figures differ on purpose of the input: 300 is taken from the "Total extents" line,
  // while 12345 extents written, at 2 KB each, make 24690 KB.
  EXPECT_EQ(job_.disc().imageBlocks, 300);
  EXPECT_EQ(job_.disc().imageKB, 24690);
  // The device record holds whole percents, so 45.67 becomes 45, while the hint to the client
  // keeps the fraction.
  EXPECT_EQ(writer_.percentDone.load(), 45);
  EXPECT_EQ(writer_.state.load(), DeviceSlot::kMakingImage);
  const std::string commandLine = readFile(arguments);
  // rfind with position 0 tests for a prefix. "-print-size" in front and no "-o" show that the run
  // measured the image without storing it.
  EXPECT_EQ(commandLine.rfind("-print-size ", 0), 0u) << commandLine;
  EXPECT_EQ(commandLine.find(" -o "), std::string::npos) << commandLine;
}

TEST_F(CdDriversTest, BlanksRewritableMediaOnly) {
  ASSERT_EQ(sim("insert 1,0,0 cd-rw"), 0);
  CdBlanker(job_, replies_).blank("fast");
  // The time estimate stays at 99 once it is used up, so 100 has to come from the end of the run.
  EXPECT_NE(received().find("HINT percentDone 100.000000\n"), std::string::npos);
  EXPECT_EQ(writer_.percentDone.load(), 100);

  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  // Forgets what was learned about the rewritable medium, so the refusal rests on the new one.
  newMedium();
  EXPECT_EQ(messageOf([&] { CdBlanker(job_, replies_).blank("fast"); }),
            "cannot write medium - incompatible format");
}

TEST_F(CdDriversTest, CopiesWithEitherToolAndAFailedCopyFails) {
  // The master is built from the session's own track and placed in the reader, giving both copying
  // tools a real data disc as source.
  std::string master = scratch.file("master.iso");
  ASSERT_EQ(
      system(("genisoimage -quiet -o " + master + " " + session_->dir().cString() + "/track001")
                 .c_str()),
      0);
  ASSERT_EQ(sim("insert 0,0,0 cd-rom " + master), 0);

  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  CdCopier(job_, replies_).copyWithCdrdao();
  EXPECT_EQ(job_.disc().firstTrackData, 1);
  EXPECT_NE(writerState().find("track=1 data"), std::string::npos);
  // The copying tool refuses a medium that is not blank.
  EXPECT_EQ(messageOf([&] { CdCopier(job_, replies_).copyWithCdrdao(); }), "cdrdao failed");

  // A fresh medium is needed because the first copy has already filled the one in the writer.
  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  newMedium();
  // Discards the lines gathered so far, so the closing message checked below can only stem from
  // this copy.
  received();
  CdCopier(job_, replies_).copyWithCdrecord();
  EXPECT_NE(received().find("HINT CD was closed\n"), std::string::npos);
  EXPECT_NE(writerState().find("track=1 data"), std::string::npos);
}

TEST_F(CdDriversTest, ToolOutputGoesToPerRunFilesAtHighLogLevels) {
  // Overrides the level of 1 from SetUp before any tool is started, so both runs below leave a
  // file.
  config.logLevel = 9;
  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  queries().readATIP();
  queries().readTOC();
  // Named after the connection's start and numbered from 1 in the user's directory.
  struct tm local {};
  const time_t connected = job_.connectTime();
  // The stamp is made from local time, as the file names are, and gives 14 digits from year to
  // second.
  localtime_r(&connected, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  for (const char* run : {".001", ".002"}) {
    std::string file = scratch.file("log/anna/") + stamp + run;
    EXPECT_TRUE(fs::exists(file)) << file;
  }
  // The text belongs to the medium query made first, so it also shows that the numbers follow the
  // order of the runs.
  EXPECT_NE(readFile(scratch.file("log/anna/") + stamp + ".001").find("Is not erasable"),
            std::string::npos);
}

}  // namespace
}  // namespace emberd
