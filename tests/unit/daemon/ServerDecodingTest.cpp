// Argument decoding, file name checks and reply lines of the protocol handler, on a real
// socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "config/Config.h"
#include "daemon/DVDplusRW.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

using test_support::messageOf;

// Gives each test a handler on one end of a socket pair; the test reads the replies from the other
// end.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    handler = std::make_unique<DVDplusRW>(fds[0]);
  }
  void TearDown() override {
    handler.reset();
    close(fds[0]);
    close(fds[1]);
    // decoded() callers switch this global setting, so it is put back for the tests that follow.
    config.set("useUTF8", "off");
  }
  /// What the handler has sent so far.
  std::string sent() {
    char buffer[16384];
    // Closing the sending side lets read return 0 when nothing was sent, where it would otherwise
    // block. The handler can send nothing after this, so a test calls sent() once, after its last
    // reply.
    shutdown(fds[0], SHUT_WR);
    ssize_t n = read(fds[1], buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, n) : "";
  }
  std::string decoded(const char* argument, int protocol) {
    handler->job().options().protocol = protocol;
    // decodeArgument rewrites the text in place, so the literal is first copied to a writable
    // buffer.
    char text[1024];
    snprintf(text, sizeof text, "%s", argument);
    handler->decodeArgument(text);
    return text;
  }

  int fds[2] = {-1, -1};
  std::unique_ptr<DVDplusRW> handler;
};

TEST_F(ServerTest, DecodesArgumentsByProtocolVersion) {
  struct Case {
    const char* argument;
    int protocol;
    bool useUTF8;
    const char* decoded;
  };
  // The protocol picks the escapes: 1 turns a backslash and underscore into a space, 3 drops a
  // backslash and keeps the character after it, 4 decodes percent escapes. A bad escape becomes
  // one underscore up to its first wrong digit, so "%zz1" gives "_z1"; one cut off by the end
  // vanishes. Decoding happens once: "%2541" gives "%41". "%00" gives an underscore, as a zero
  // byte would end the text.
  const Case cases[] = {
      {"My\\_Disc", 1, false, "My Disc"},
      {"a\\b\\\\c\\", 3, false, "ab\\c"},
      {"My%20Disc", 4, false, "My Disc"},
      {"%u00e9", 4, false, "\xE9"},
      {"%u00E9", 4, true, "\xC3\xA9"},
      {"%u20ac", 4, false, "_"},
      {"%u20ac", 4, true, "\xE2\x82\xAC"},
      {"%00x", 4, false, "_x"},
      {"%zz1", 4, false, "_z1"},
      {"%uzzzz", 4, false, "_zzz"},
      {"ab%", 4, false, "ab"},
      {"ab%u", 4, false, "ab"},
      {"My%2541", 4, false, "My%41"},
      {"My%20Disc", 1, false, "My%20Disc"},
  };
  for (const Case& c : cases) {
    config.set("useUTF8", c.useUTF8 ? "on" : "off");
    EXPECT_EQ(decoded(c.argument, c.protocol), c.decoded)
        << c.argument << " protocol " << c.protocol << " useUTF8 " << c.useUTF8;
  }
}

TEST_F(ServerTest, RefusesOnlyComponentsThatAreExactlyTwoDots) {
  struct Case {
    const char* name;
    bool refused;
  };
  const Case cases[] = {
      {"a/../b", true}, {"../a", true},   {"..", true},       {"a/..", true},
      {"..a/b", false}, {"a/b..", false}, {"a/.../b", false}, {"a/./b", false},
  };
  for (const Case& c : cases) {
    // An empty message stands for a call that threw nothing.
    EXPECT_EQ(messageOf([&] { Server::checkFileName(c.name); }),
              c.refused ? "file name contains /../" : "")
        << c.name;
  }
}

TEST_F(ServerTest, RepliesAreSentAsTextAndCutAtTheFirstLineFeed) {
  // Three commands are open, and each ok or err closes one. The HINT line closes none, so "last"
  // still finds a command to answer; the fourth answer finds none and is dropped, leaving the
  // count at 0 and not below.
  for (int i = 0; i < 3; ++i) handler->replies().openCommand();
  handler->replies().ok("%s", "");
  handler->replies().err("%s", "100%s sure\nhidden");
  handler->replies().sendLine("HINT", "%s", "");
  handler->replies().sendLine("CDRECORD", "%s", "filtered while not forwarded");
  handler->replies().toClient("INFO", emptyString + "two\nlines");
  handler->replies().ok("%s", "last");
  handler->replies().ok("%s", "no command open");
  // "%s" inside the error text arrives unchanged because it is an argument and not a format. The
  // CDRECORD and INFO lines leave no trace.
  EXPECT_EQ(sent(), "OK \nERR 100%s sure\nHINT \nOK last\n");
  EXPECT_EQ(handler->replies().openCommands(), 0);
}

TEST_F(ServerTest, DetachedConnectionSendsNothing) {
  handler->replies().openCommand();
  // The command is still open here, so it is the detached state that suppresses the OK.
  handler->replies().setDetached(true);
  handler->replies().sendLine("INFO", "%s", "x");
  handler->replies().ok("%s", "done");
  EXPECT_EQ(sent(), "");
}

}  // namespace
}  // namespace emberd
