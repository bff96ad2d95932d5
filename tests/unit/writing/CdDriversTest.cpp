// The CD tool drivers of the protocol handler run against the drive simulator: a handler on a
// socket pair with an open session, the configuration pointing at the simulated tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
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

namespace fs = std::filesystem;

std::string toolsDirectory() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
  return fs::path(path).parent_path().string();
}

using test_support::messageOf;

/// The configuration items and fields these tests change, restored afterwards.
struct SavedConfig {
  std::string cdrecord = config.getActiveValue("cdrecordPath").cString();
  std::string mkisofs = config.getActiveValue("mkisofsPath").cString();
  std::string cdrdao = config.getActiveValue("cdrdaoPath").cString();
  int writers = config.nWriters;
  int readers = config.nCDROMs;
  bool onTheFly = config.imageOnTheFly;
  int logLevel = config.logLevel;
  int openSessions = config.maxOpenSessions;
  void restore() const {
    config.setActiveValue("cdrecordPath", cdrecord.c_str());
    config.setActiveValue("mkisofsPath", mkisofs.c_str());
    config.setActiveValue("cdrdaoPath", cdrdao.c_str());
    config.nWriters = writers;
    config.nCDROMs = readers;
    config.imageOnTheFly = onTheFly;
    config.logLevel = logLevel;
    config.maxOpenSessions = openSessions;
  }
};

/// One simulated reader (0,0,0 = /dev/scd0) and writer (1,0,0 = /dev/scd1), a handler whose
/// client is the other end of a socket pair, and a session with one data track.
class CdDriversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_ = toolsDirectory();
    simDir_ = scratch.file("sim");
    setenv("EMBERD_SIM_DIR", simDir_.c_str(), 1);
    unsetenv("EMBERD_SIM_RATE");
    ASSERT_EQ(sim("init " + simDir_ + " --writers 1 --readers 1"), 0);

    config.setActiveValue("cdrecordPath", (tools_ + "/cdrecord-dummy").c_str());
    config.setActiveValue("mkisofsPath", (tools_ + "/mkisofs-sim").c_str());
    config.setActiveValue("cdrdaoPath", (tools_ + "/cdrdao-sim").c_str());
    config.nWriters = 1;
    config.nCDROMs = 1;
    config.imageOnTheFly = true;
    config.logLevel = 1;
    config.maxOpenSessions = 2;
    replaceText(config.CDwriters[0], "1,0,0");
    replaceText(config.writerRawDevices[0], "/dev/scd1");
    replaceText(config.CDROMs[0], "0,0,0");
    replaceText(config.readerRawDevices[0], "/dev/scd0");
    replaceText(config.imageFiles[0], scratch.file("spool/cdimage0.iso").c_str());
    replaceText(config.spoolDir, scratch.file("spool").c_str());
    replaceText(config.logDir, scratch.file("log").c_str());
    replaceText(config.defaultFilesDir, scratch.file("no-default-files").c_str());
    replaceText(config.setSchedulerPath, (tools_ + "/setScheduler").c_str());
    replaceText(config.mkisofsArgs, "");
    replaceText(config.cdrecordArgs, "");
    makeDirectories(scratch.file("spool").c_str());

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    server_ = std::make_unique<Server>(fds_[0]);
    server_->writerNo = 0;
    server_->readerNo = 0;
    server_->userID.assign("anna");
    server_->showCdrecord = true;
    server_->options.closeCD = 1;
    store_ = std::make_unique<Store>(conversion_, writers_);
    server_->session = store_->createSession(*server_, "anna", "drivers", true);
    addFile("first.txt", "the first session\n");
  }
  void TearDown() override {
    server_->session.reset();
    server_.reset();
    store_.reset();
    close(fds_[0]);
    close(fds_[1]);
    writerSlots.release(0);
    saved_.restore();
  }

  int sim(const std::string& arguments) const {
    return system((tools_ + "/drivesim " + arguments + " >/dev/null 2>&1").c_str());
  }
  std::string writerState() const { return readFile(simDir_ + "/drive1.state"); }
  void addFile(const std::string& name, const std::string& text) {
    std::string track = server_->session->dir().cString() + std::string("/track001");
    makeDirectories(track.c_str());
    std::ofstream(track + "/" + name) << text;
  }
  /// What the client has received since the last call.
  std::string received() {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) text.append(buffer, got);
    return text;
  }
  /// Builds (or measures) the image and writes it, as the session job does for one copy.
  void writeSession() {
    server().run_mkisofs();
    server().run_cdrecord();
  }
  /// A new medium was detected: what the tools said about the last one is forgotten.
  void newMedium() { server().discInfo = DiscInfo{}; }
  Server& server() { return *server_; }

  ScratchDirectory scratch;
  std::string tools_;
  std::string simDir_;

 private:
  SavedConfig saved_;
  int fds_[2] = {-1, -1};
  AudioConversion conversion_;
  WriterSlotActivity writers_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Server> server_;
};

TEST_F(CdDriversTest, MediumCheckOpensTheTrayOfAnEmptyWriter) {
  EXPECT_TRUE(server().noDisc(true));
  EXPECT_NE(writerState().find("tray=open"), std::string::npos);

  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  EXPECT_FALSE(server().noDisc(false));
  server().eject();
  EXPECT_NE(writerState().find("tray=open"), std::string::npos);
  server().load();
  EXPECT_NE(writerState().find("tray=closed"), std::string::npos);
}

TEST_F(CdDriversTest, InspectsABlankRewritableMedium) {
  ASSERT_EQ(sim("insert 1,0,0 cd-rw"), 0);
  server().readATIP();
  EXPECT_EQ(server().discInfo.erasable, 1);
  EXPECT_EQ(server().discInfo.manufacturerIndex, 3);
  server().readTOC();
  EXPECT_EQ(server().discInfo.blank, 1);
  server().readMultiSessionInfo();
  EXPECT_EQ(server().discInfo.lastSessionStart, 0);
  EXPECT_EQ(server().discInfo.nextSessionStart, 0);
  EXPECT_NE(received().find("HINT msinfo 0 0\n"), std::string::npos);
}

TEST_F(CdDriversTest, WritesTwoSessionsOnTheFlyAndTheSecondImportsTheFirst) {
  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  server().options.closeCD = 0;
  writeSession();
  EXPECT_GT(server().discInfo.imageBlocks, 0);
  std::string first = received();
  EXPECT_NE(first.find("HINT capacity 719698 719698 "), std::string::npos) << first;
  EXPECT_NE(first.find("HINT Track 01: "), std::string::npos);
  EXPECT_NE(first.find("HINT fixating\n"), std::string::npos);
  EXPECT_EQ(first.find("CD was closed"), std::string::npos);
  EXPECT_EQ(writerSlots[0].state.load(), DeviceSlot::kFixating);

  newMedium();
  server().readTOC();
  EXPECT_EQ(server().discInfo.blank, 0);
  addFile("second.txt", "the second session\n");
  writeSession();
  std::string second = received();
  EXPECT_NE(second.find("HINT msinfo 0 23824\n"), std::string::npos) << second;  // 512 + 11400
  EXPECT_NE(writerState().find("track=2 data"), std::string::npos) << writerState();

  std::string listing = scratch.file("listing");
  system(("isoinfo -f -i " + simDir_ + "/drive1.img > " + listing).c_str());
  std::string files = readFile(listing);
  EXPECT_NE(files.find("FIRST.TXT"), std::string::npos) << files;
  EXPECT_NE(files.find("SECOND.TXT"), std::string::npos) << files;
}

TEST_F(CdDriversTest, WritesFromTheImageFileAndClosesTheMedium) {
  config.imageOnTheFly = false;
  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  writeSession();
  EXPECT_GT(server().discInfo.imageKB, 0);
  EXPECT_GT(fs::file_size(scratch.file("spool/cdimage0.iso")), 0u);
  std::string lines = received();
  EXPECT_NE(lines.find("HINT KByte "), std::string::npos);
  EXPECT_NE(lines.find("HINT CD was closed\n"), std::string::npos);
  EXPECT_NE(writerState().find("closed=yes"), std::string::npos);

  // A closed medium takes no further session.
  newMedium();
  EXPECT_EQ(messageOf([&] { server().run_cdrecord(); }), "can't read first writable address");
}

TEST_F(CdDriversTest, AMediumWithoutRoomForAnotherSessionIsWrittenClosed) {
  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  std::string state = writerState();
  state.replace(state.find("capacity=359849"), 15, "capacity=11400");
  std::ofstream(simDir_ + "/drive1.state") << state;
  server().options.closeCD = 0;
  writeSession();
  EXPECT_EQ(server().options.closeCD, 1);
  EXPECT_NE(received().find("HINT CD was closed\n"), std::string::npos);
}

TEST_F(CdDriversTest, ImageBuilderFailureIsReported) {
  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  config.setActiveValue("mkisofsPath", scratch.file("no-such-mkisofs").c_str());
  EXPECT_EQ(messageOf([&] { server().run_mkisofs(); }), "can't make CD-image");
}

TEST_F(CdDriversTest, ImageBuilderLinesGiveProgressAndTheImageSize) {
  // On the fly the measuring run's messages come on the error channel.
  const std::string arguments = scratch.file("mkisofs.args");
  config.setActiveValue(
      "mkisofsPath",
      scratch
          .script("mkisofs", "echo \"$@\" > " + arguments +
                                 "\n{ echo 'Total extents scheduled to be written = 300'\n"
                                 "  echo ' 45.67% done, estimate finish Mon Dec 21 10:00:00 2026'\n"
                                 "  echo '12345 extents written (24 MB)'; } >&2")
          .c_str());
  server().showMkisofs = true;
  server().discInfo.lastSessionStart = 0;
  server().discInfo.nextSessionStart = 0;
  server().run_mkisofs();

  const std::string lines = received();
  for (const char* line : {"MKISOFS  45.67% done, estimate finish Mon Dec 21 10:00:00 2026\n",
                           "HINT percentDone 45.670000\n", "HINT KByte 24690\n",
                           "MKISOFS 12345 extents written (24 MB)\n"}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line << lines;
  }
  EXPECT_EQ(server().discInfo.imageBlocks, 300);
  EXPECT_EQ(server().discInfo.imageKB, 24690);
  EXPECT_EQ(writerSlots[0].percentDone.load(), 45);
  EXPECT_EQ(writerSlots[0].state.load(), DeviceSlot::kMakingImage);
  const std::string commandLine = readFile(arguments);
  EXPECT_EQ(commandLine.rfind("-print-size ", 0), 0u) << commandLine;
  EXPECT_EQ(commandLine.find(" -o "), std::string::npos) << commandLine;
}

TEST_F(CdDriversTest, BlanksRewritableMediaOnly) {
  ASSERT_EQ(sim("insert 1,0,0 cd-rw"), 0);
  server().run_cdrecordBlank("fast");
  EXPECT_NE(received().find("HINT percentDone 100.000000\n"), std::string::npos);
  EXPECT_EQ(writerSlots[0].percentDone.load(), 100);

  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  newMedium();
  EXPECT_EQ(messageOf([&] { server().run_cdrecordBlank("fast"); }),
            "cannot write medium - incompatible format");
}

TEST_F(CdDriversTest, CopiesWithEitherToolAndAFailedCopyFails) {
  std::string master = scratch.file("master.iso");
  ASSERT_EQ(system(("genisoimage -quiet -o " + master + " " + server().session->dir().cString() +
                    "/track001")
                       .c_str()),
            0);
  ASSERT_EQ(sim("insert 0,0,0 cd-rom " + master), 0);

  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  server().run_cdrdaoCopy();
  EXPECT_EQ(server().discInfo.firstTrackData, 1);
  EXPECT_NE(writerState().find("track=1 data"), std::string::npos);
  // The copying tool refuses a medium that is not blank.
  EXPECT_EQ(messageOf([&] { server().run_cdrdaoCopy(); }), "cdrdao failed");

  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  newMedium();
  received();
  server().run_cdrecordCopy();
  EXPECT_NE(received().find("HINT CD was closed\n"), std::string::npos);
  EXPECT_NE(writerState().find("track=1 data"), std::string::npos);
}

TEST_F(CdDriversTest, ToolOutputGoesToPerRunFilesAtHighLogLevels) {
  config.logLevel = 9;
  ASSERT_EQ(sim("insert 1,0,0 cd-r"), 0);
  server().readATIP();
  server().readTOC();
  // Named after the connection's start and numbered from 1 in the user's directory.
  struct tm local {};
  localtime_r(&server().connectTime, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  for (const char* run : {".001", ".002"}) {
    std::string file = scratch.file("log/anna/") + stamp + run;
    EXPECT_TRUE(fs::exists(file)) << file;
  }
  EXPECT_NE(readFile(scratch.file("log/anna/") + stamp + ".001").find("Is not erasable"),
            std::string::npos);
}

}  // namespace
}  // namespace emberd
