// Starting the daemon: its command line, configuration errors and the connection limit.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/BuildConstants.h"
#include "support/DaemonFixture.h"
#include "support/RunProgram.h"

namespace emberd {
namespace {

using test_support::DaemonProcess;
using test_support::DaemonTest;
using test_support::DaemonTree;
using test_support::ProgramRun;
using test_support::ProtocolClient;
using test_support::Reply;

/// Which of the daemon's output streams a run collects.
enum class Stream { standardOutput, standardError };

/// Runs the daemon to its end with `arguments` on `tree`'s configuration and collects one of
/// its streams alone (the shell sends the other to /dev/null).
ProgramRun runDaemon(const DaemonTree& tree, const std::vector<std::string>& arguments,
                     Stream collected) {
  // The order of the two redirections matters. With "2>&1 >/dev/null" standard error first takes
  // over the place where standard output went, and only then is standard output discarded; the
  // other way round both would end in /dev/null.
  std::string redirection = collected == Stream::standardOutput ? "2>/dev/null" : "2>&1 >/dev/null";
  // After "sh -c script" the next word becomes $0 and the rest $@, so the daemon's path and each
  // argument reach it as separate words, without quoting them into the script. The exec replaces
  // the shell, and the status collected is the daemon's own.
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" " + redirection,
                                   std::string(EMBERD_BIN_DIR) + "/Emberd"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Constructing a std::string from a null pointer is undefined, hence the fallback for an unset
  // PATH. The build's directory goes in front of it, so programs built there are found before
  // installed ones of the same name.
  std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
  return test_support::runProgram(argv, {{"EmberdConfig", tree.configFile.string()},
                                         {"pidFile", tree.pidFile.string()},
                                         {"PATH", std::string(EMBERD_BIN_DIR) + ":" + path},
                                         {"EMBERD_SIM_DIR", tree.simDir.string()}});
}

// Options match exactly, in dashes and in case, and a valid --fg does not rescue an unknown
// --verbose beside it. Each command line runs three times: once through DaemonProcess for the
// status, then once for each output stream.
TEST(DaemonCommandLineTest, AnyOtherArgumentPrintsUsageOnStandardErrorAndStartsNothing) {
  const std::vector<std::vector<std::string>> commandLines = {
      {"-fg"}, {"--FG"}, {"--fg", "--verbose"}, {"start"}, {"--bogus"}};
  for (const auto& arguments : commandLines) {
    // A new tree for each command line keeps a pid file left by one case from failing the next.
    DaemonTree tree;
    tree.writeConfig(test_support::freePort(), {});
    DaemonProcess daemon(tree);
    EXPECT_EQ(daemon.runToEnd(arguments), 2) << arguments[0];
    EXPECT_FALSE(std::filesystem::exists(tree.pidFile)) << arguments[0];
    ProgramRun errors = runDaemon(tree, arguments, Stream::standardError);
    EXPECT_EQ(errors.status, 2) << arguments[0];
    EXPECT_NE(errors.output.find("Usage: "), std::string::npos) << arguments[0];
    EXPECT_NE(errors.output.find("\t--fg\t\tdo not go to the background\n"), std::string::npos);
    EXPECT_NE(errors.output.find("\t--stdout\twrite the log to stdout\n"), std::string::npos);
    EXPECT_EQ(runDaemon(tree, arguments, Stream::standardOutput).output, "") << arguments[0];
  }
}

TEST(DaemonCommandLineTest, VersionPrintsTheProductAndVersionAndStartsNothing) {
  DaemonTree tree;
  tree.writeConfig(test_support::freePort(), {});
  ProgramRun version = runDaemon(tree, {"--version"}, Stream::standardOutput);
  EXPECT_EQ(version.status, 0);
  // The whole output is compared, so a further line on standard output, such as a log line, would
  // fail here.
  EXPECT_EQ(version.output, std::string(kProductName) + " " + kVersion + "\n");
  EXPECT_FALSE(std::filesystem::exists(tree.pidFile));
}

TEST(DaemonCommandLineTest, HelpPrintsTheUsageOnStandardOutput) {
  DaemonTree tree;
  tree.writeConfig(test_support::freePort(), {});
  ProgramRun help = runDaemon(tree, {"--help"}, Stream::standardOutput);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("\t--check-config\t"), std::string::npos) << help.output;
}

TEST(DaemonCommandLineTest, CheckConfigPrintsEveryErrorAndFails) {
  DaemonTree tree;
  tree.writeConfig(test_support::freePort(),
                   {"foo=1", "maxCopies=5x", "logDir=" + (tree.root / "no-log").string()});
  ProgramRun check = runDaemon(tree, {"--check-config"}, Stream::standardError);
  EXPECT_EQ(check.status, 1) << check.output;
  const std::string file = tree.configFile.string();
  // The check must go on after its first error: all three are looked for in one run, and the
  // closing count has to agree.
  for (const std::string& error :
       {"error in " + file + ": line 13: \"foo=1\": unknown symbol\n",
        "error in " + file + ": line 14: \"maxCopies=5x\": invalid integer value\n",
        "logDir " + (tree.root / "no-log").string() + " does not exist\n", file + ": 3 errors\n"}) {
    EXPECT_NE(check.output.find(error), std::string::npos) << error << "\nin:\n" << check.output;
  }
  EXPECT_FALSE(std::filesystem::exists(tree.pidFile));
}

// What a start refuses, the check refuses too: a TLS port without its key (which stops the
// start), a negative number where none is allowed, and values that do not fit together.
TEST(DaemonCommandLineTest, CheckConfigRefusesWhatTheStartRefuses) {
  // The first of the lines also labels a failure, so a case needs at least one.
  struct Case {
    std::vector<std::string> lines;
    std::string error;
  };
  // Each case holds exactly one mistake, since the loop also expects the singular ": 1 error". The
  // last one sets only defaultSpeed; the 8 it is measured against comes from outside the case.
  const Case cases[] = {
      {{"tlsPortNo=" + std::to_string(test_support::freePort()), "tlsCertificate=/etc/hosts"},
       "needs tlsCertificate and tlsKey\n"},
      {{"maxSpeed=-3"}, ": line 13: \"maxSpeed=-3\": invalid value\n"},
      {{"defaultSpeed=12"}, "defaultSpeed 12 is above maxSpeed 8\n"},
  };
  for (const Case& c : cases) {
    DaemonTree tree;
    tree.writeConfig(test_support::freePort(), c.lines);
    ProgramRun check = runDaemon(tree, {"--check-config"}, Stream::standardError);
    EXPECT_EQ(check.status, 1) << c.lines[0] << "\n" << check.output;
    EXPECT_NE(check.output.find(c.error), std::string::npos) << c.error << "in:\n" << check.output;
    EXPECT_NE(check.output.find(": 1 error\n"), std::string::npos) << check.output;
  }
}

// This is the first case of the check above given to a real start, which must end by itself with
// the same status 1.
TEST(DaemonCommandLineTest, WithoutItsTlsKeyTheDaemonDoesNotStart) {
  DaemonTree tree;
  tree.writeConfig(
      test_support::freePort(),
      {"tlsPortNo=" + std::to_string(test_support::freePort()), "tlsCertificate=/etc/hosts"});
  DaemonProcess daemon(tree);
  EXPECT_EQ(daemon.runToEnd({"--fg"}), 1);
}

TEST(DaemonCommandLineTest, CheckConfigOfAGoodFileSucceeds) {
  DaemonTree tree;
  tree.writeConfig(test_support::freePort(), {});
  ProgramRun check = runDaemon(tree, {"--check-config"}, Stream::standardOutput);
  // The second run, for standard error, happens only when the expectation fails, because its
  // message is not evaluated otherwise.
  EXPECT_EQ(check.status, 0) << runDaemon(tree, {"--check-config"}, Stream::standardError).output;
  EXPECT_EQ(check.output, tree.configFile.string() + ": no errors\n");
}

TEST(DaemonCommandLineTest, StartsWithoutPidFileInMissingDirectory) {
  DaemonTree tree;
  // Nothing creates the directory "missing", so the pid file cannot be written; the daemon must
  // serve clients all the same.
  tree.pidFile = tree.root / "missing" / "Emberd.pid";
  int port = test_support::freePort();
  tree.writeConfig(port, {});
  DaemonProcess daemon(tree);
  ASSERT_TRUE(daemon.start(port)) << daemon.failure;
  ProtocolClient client(port);
  EXPECT_EQ(client.startProtocol().final, "OK connected");
  EXPECT_FALSE(std::filesystem::exists(tree.pidFile));
}

// A daemon stopped while it is still starting may leave a tool of its checks behind that has
// been forked but has not yet executed, and so still holds the listening socket. A restart on
// the same port then needs stop() to return only once that socket is gone too.
TEST(DaemonRestartTest, StoppedWhileStartingItLeavesThePortFreeForTheNext) {
  DaemonTree tree;
  int port = test_support::freePort();
  tree.writeConfig(port, {});
  DaemonProcess daemon(tree);
  // Whether a stop meets such a tool is a matter of timing, so one round would prove little. The
  // port is tested straight after stop(), without polling, since a wait would hide a socket that
  // outlives it.
  for (int round = 1; round <= 10; ++round) {
    ASSERT_TRUE(daemon.start(port)) << daemon.failure;
    daemon.stop();
    EXPECT_TRUE(test_support::portIsFree(port)) << "round " << round;
  }
  ASSERT_TRUE(daemon.start(port)) << daemon.failure;
  ProtocolClient client(port);
  EXPECT_EQ(client.startProtocol().final, "OK connected");
}

class ConfigurationErrorTest : public DaemonTest {
 protected:
  // A missing spool directory does not keep the daemon from starting; the error reaches the client
  // in its greeting.
  std::vector<std::string> extraConfig() const override {
    return {"spoolDir=" + (tree.root / "no-such-spool").string()};
  }
};

TEST_F(ConfigurationErrorTest, GreetingEndsInConfigurationErrorAndCloses) {
  Reply greeting;
  ProtocolClient client = connect(&greeting);
  // gethostname need not terminate a name it cuts short. The zeroed array and the size of one less
  // keep the last byte 0.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_TRUE(greeting.has("HINT DVDplusRWSupport"));  // the greeting lines still come
  // The address in the error carries the port this client connected to, so the details are served
  // on the same port as the protocol.
  EXPECT_EQ(greeting.final, "ERR server configuration error - see http://" + std::string(host) +
                                ":" + std::to_string(port) + "/ for details");
  EXPECT_TRUE(client.closedByServer());
  EXPECT_TRUE(waitForLog("configuration error: spoolDir"));
}

class ConnectionLimitTest : public DaemonTest {
 protected:
  std::vector<std::string> extraConfig() const override { return {"maxOpenConnections=2"}; }
};

TEST_F(ConnectionLimitTest, ClientBeyondTheLimitIsRefusedAndTheCountGoesBack) {
  ProtocolClient first = connectOk();
  ProtocolClient second = connectOk();
  Reply refused;
  ProtocolClient third = connect(&refused);
  EXPECT_EQ(refused.final, "ERR 2 users (the maximum) are already connected");
  EXPECT_TRUE(third.closedByServer());

  EXPECT_EQ(first.command("quit").final, "OK ");
  EXPECT_TRUE(first.closedByServer());
  // The handlers end in their own time, so connecting at once could still meet the old count. The
  // second client stays connected: if either the refused or the departed one were still counted,
  // that would make 2 and the fourth would be refused.
  ASSERT_TRUE(waitForLogCount("Server::~Server terminated", 2));
  // The refused and the departed clients no longer count.
  ProtocolClient fourth = connectOk();
  EXPECT_EQ(fourth.command("noop").final, "OK ");
}

}  // namespace
}  // namespace emberd
