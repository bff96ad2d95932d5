// The job options of a connection: their defaults after reset, which follow the announced
// protocol version, and the "set..." commands run through the real dispatcher on a socket
// pair, with their replies.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "config/Config.h"
#include "daemon/DVDplusRW.h"
#include "foundation/Exception.h"

namespace emberd {
namespace {

// Runs command lines through a handler's dispatcher and checks both the reply and the option field
// that the command should have changed or left alone. The fixture pins the global configuration
// values that bound the options, gives the handler one end of a socket pair and reads the replies
// from the other. run() turns a reply on the socket and a thrown Exception into one string, so a
// test can compare either outcome the same way. The configuration is shared by the whole process,
// so TearDown puts back the values that SetUp saved.
class JobOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Filled by position, so the order here must match the members of Saved. verify is saved
    // although SetUp does not set it, because one of the tests changes it.
    saved = {config.anonymousUse, config.verify,    config.defaultSpeed,
             config.maxSpeed,     config.maxCopies, config.writerIsDVDplusRW[0]};
    config.anonymousUse = true;
    config.defaultSpeed = 4;
    config.maxSpeed = 8;
    config.maxCopies = 1;
    config.writerIsDVDplusRW[0] = false;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    handler = std::make_unique<DVDplusRW>(fds[0]);
  }
  void TearDown() override {
    // The handler goes first, while the descriptor it was given is still open.
    handler.reset();
    close(fds[0]);
    close(fds[1]);
    config.anonymousUse = saved.anonymousUse;
    config.verify = saved.verify;
    config.defaultSpeed = saved.defaultSpeed;
    config.maxSpeed = saved.maxSpeed;
    config.maxCopies = saved.maxCopies;
    config.writerIsDVDplusRW[0] = saved.writerIsDVDplusRW;
  }

  /// Runs one command line as the command loop does and returns its final reply line.
  std::string run(const char* line) {
    // dispatch() gets a writable copy of the line, cut to kLineSize - 1 characters if it is
    // longer.
    char buffer[Server::kLineSize];
    snprintf(buffer, sizeof buffer, "%s", line);
    try {
      handler->dispatch(buffer);
    } catch (Exception* e) {
      // The exception is thrown as a pointer, so the catcher has to free it. Nothing is read from
      // the socket on this path.
      std::unique_ptr<Exception> owned(e);
      return std::string("ERR ") + owned->message.cString();
    }
    char reply[4096];
    // MSG_DONTWAIT makes a command that sent no reply yield an empty string instead of blocking
    // the test.
    ssize_t n = recv(fds[1], reply, sizeof reply - 1, MSG_DONTWAIT);
    std::string text = n > 0 ? std::string(reply, n) : "";
    // The closing newline has to go before the search, or the last line would come out empty:
    // "a\nOK \n" becomes "a\nOK " and yields "OK ".
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t lastLine = text.rfind('\n');
    return lastLine == std::string::npos ? text : text.substr(lastLine + 1);
  }

  struct Saved {
    bool anonymousUse;
    bool verify;
    int defaultSpeed;
    int maxSpeed;
    int maxCopies;
    bool writerIsDVDplusRW;
  } saved{};
  // If socketpair() fails, TearDown still runs; closing -1 then merely fails and touches no other
  // descriptor.
  int fds[2] = {-1, -1};
  std::unique_ptr<DVDplusRW> handler;
};

TEST_F(JobOptionsTest, ResetRestoresTheDefaultsOfTheProtocolVersion) {
  for (int protocol : {1, 2, 4}) {
    JobOptions options;
    options.protocol = protocol;
    // Each field gets a value other than its default, so that a reset which skips one of them
    // shows.
    options.volumeID.emplace("disc");
    options.bootImage.emplace("boot/x.img");
    options.copies = 3;
    options.DAO = options.verify = options.medium = 1;
    options.speed = 40;
    options.reset(config.defaultSpeed, false);
    // Only protocol 1 has these three switched on after a reset; 2 and 4 both start with them off.
    const int firstProtocol = protocol == 1 ? 1 : 0;
    EXPECT_EQ(options.closeCD, firstProtocol) << protocol;
    EXPECT_EQ(options.Joliet, firstProtocol) << protocol;
    EXPECT_EQ(options.RockRidge, firstProtocol) << protocol;
    EXPECT_EQ(options.protocol, protocol);
    EXPECT_EQ(options.copies, 1);
    EXPECT_EQ(options.DAO + options.verify + options.medium, 0);
    EXPECT_EQ(options.speed, config.defaultSpeed);
    EXPECT_FALSE(options.bootImage.has_value());
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(options.volumeID.has_value()) << "the volume ID outlives a reset";
    EXPECT_STREQ(options.volumeID->cString(), "disc");
  }
}

TEST_F(JobOptionsTest, NumbersOutsideTheirRangeAreRefusedAndKeepTheField) {
  struct Case {
    const char* line;
    const char* reply;
    int speed;
    int copies;
  };
  // The rows run in order on one handler, so speed and copies are the state left by all rows so
  // far. "setSpeed 0" is refused and still shows the 6 of the row before it. 51 is refused
  // outright, while 50 is accepted but stored as 8, the maxSpeed of SetUp. Two copies fail because
  // maxCopies is 1.
  const Case cases[] = {
      {"setSpeed 6", "OK ", 6, 1},
      {"setSpeed 0", "ERR missing or invalid argument", 6, 1},
      {"setSpeed 51", "ERR missing or invalid argument", 6, 1},
      {"setSpeed x", "ERR missing or invalid argument", 6, 1},
      {"setSpeed 50", "OK ", 8, 1},  // no more than maxSpeed
      {"setCopies 2", "ERR missing or invalid argument", 8, 1},
      {"setCopies 0", "ERR missing or invalid argument", 8, 1},
      {"setCopies 1", "OK ", 8, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.line), c.reply) << c.line;
    EXPECT_EQ(handler->job().options().speed, c.speed) << c.line;
    EXPECT_EQ(handler->job().options().copies, c.copies) << c.line;
  }
}

TEST_F(JobOptionsTest, ProtocolFourAndResetSwitchTheImageExtensionsOffAndForwardToolOutput) {
  // Tool output is forwarded as soon as the protocol is set, but the option defaults follow the
  // new version only at the next resetOptions.
  EXPECT_EQ(run("setProtocol 4"), "OK ");
  EXPECT_TRUE(handler->replies().forwardsCdrecord());
  EXPECT_TRUE(handler->replies().forwardsMkisofs());
  EXPECT_EQ(handler->job().options().Joliet, 1) << "nothing changes before the reset";
  EXPECT_EQ(run("resetOptions"), "OK ");
  EXPECT_EQ(handler->job().options().closeCD + handler->job().options().Joliet +
                handler->job().options().RockRidge,
            0);
  EXPECT_EQ(run("setJoliet"), "OK ");
  // Command names match in either case, and this command ignores the words after it, whereas
  // setProtocol below refuses a surplus one.
  EXPECT_EQ(run("SETCLOSECD any words"), "OK ");
  EXPECT_EQ(handler->job().options().Joliet + handler->job().options().closeCD, 2);
  EXPECT_EQ(run("setProtocol 4 5"), "ERR invalid");
}

TEST_F(JobOptionsTest, TextOptionsAreCheckedDecodedAndCut) {
  EXPECT_EQ(run("setBootImage /boot/x.img"), "OK ");
  // The leading slash is dropped, which leaves a relative path.
  EXPECT_STREQ(handler->job().options().bootImage->cString(), "boot/x.img");
  const std::string longID = "setVolumeID " + std::string(40, 'v');
  EXPECT_EQ(run(longID.c_str()), "OK ");
  // 40 characters go in and the first 32 are kept; the command still answers OK instead of
  // refusing the long name.
  EXPECT_EQ(std::string(handler->job().options().volumeID->cString()), std::string(32, 'v'));
  EXPECT_EQ(run("setProtocol 4"), "OK ");
  EXPECT_EQ(run("setVolumeID My%2541"), "OK ");
  // The first pass turns %25 into "%", which leaves "My%41"; the second turns %41 into "A".
  EXPECT_STREQ(handler->job().options().volumeID->cString(), "MyA") << "decoded twice";
}

TEST_F(JobOptionsTest, DefectManagementIsOnUntilSwitchedOffAndAgainAfterAReset) {
  EXPECT_EQ(handler->job().options().defectManagement, 1);
  // The argument is matched without regard to case: "OFF" works here and "off" further down.
  EXPECT_EQ(run("setDefectManagement OFF"), "OK ");
  EXPECT_EQ(handler->job().options().defectManagement, 0);
  // Any word other than on or off is answered with the usage text. The field is 0 at this point,
  // so the check below would notice a fallback to the default of 1.
  EXPECT_EQ(run("setDefectManagement sometimes"), "ERR setDefectManagement [on | off]");
  EXPECT_EQ(handler->job().options().defectManagement, 0) << "a refused word changes nothing";
  EXPECT_EQ(run("resetOptions"), "OK ");
  EXPECT_EQ(handler->job().options().defectManagement, 1);
  EXPECT_EQ(run("setDefectManagement off"), "OK ");
  EXPECT_EQ(run("setDefectManagement on"), "OK ");
  EXPECT_EQ(handler->job().options().defectManagement, 1);
}

TEST_F(JobOptionsTest, MediumAndVerificationFollowTheConfiguration) {
  // The fixture does not save the writer's name, so this test keeps it and puts it back in its
  // last line. The name may be null, which is read as an empty text here.
  const std::string writer = config.writerNames[0] ? config.writerNames[0]->cString() : "";
  replaceText(config.writerNames[0], "SIM CD-R");
  EXPECT_EQ(run("setMedium CD-RW"), "OK ");
  // CD-RW has no value of its own here; it is stored as kCDR.
  EXPECT_EQ(handler->job().options().medium, JobOptions::kCDR);
  EXPECT_EQ(run("setMedium dvd+rw"), "ERR SIM CD-R does not seem to be a DVD+RW writer");
  EXPECT_EQ(handler->job().options().medium, JobOptions::kCDR);
  // This one flag admits the BD media as well as the DVD ones, as the refusal of BD-R shows once
  // it is cleared again.
  config.writerIsDVDplusRW[0] = true;
  EXPECT_EQ(run("setMedium DVD+R"), "OK ");
  EXPECT_EQ(handler->job().options().medium, JobOptions::kDVDplusR);
  EXPECT_EQ(run("setMedium bd-r"), "OK ");
  EXPECT_EQ(handler->job().options().medium, JobOptions::kBDR);
  EXPECT_EQ(run("setMedium BD-RE"), "OK ");
  EXPECT_EQ(handler->job().options().medium, JobOptions::kBDRE);
  config.writerIsDVDplusRW[0] = false;
  EXPECT_EQ(run("setMedium BD-R"), "ERR SIM CD-R does not seem to be a DVD+RW writer");
  // Still the BD-RE of the last accepted command, since a refusal leaves the medium alone.
  EXPECT_EQ(handler->job().options().medium, JobOptions::kBDRE);
  config.writerIsDVDplusRW[0] = true;

  // setVerify depends on the configuration at the moment of the command, so the same handler
  // refuses it first and accepts it after the switch.
  config.verify = false;
  EXPECT_EQ(run("setVerify"), "ERR not supported");
  EXPECT_EQ(handler->job().options().verify, 0);
  config.verify = true;
  EXPECT_EQ(run("setVerify"), "OK ");
  EXPECT_EQ(handler->job().options().verify, 1);
  replaceText(config.writerNames[0], writer.c_str());
}

}  // namespace
}  // namespace emberd
