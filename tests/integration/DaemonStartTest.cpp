// Starting the daemon: its command line, configuration errors and the connection limit.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"

namespace emberd {
namespace {

using test_support::DaemonProcess;
using test_support::DaemonTest;
using test_support::DaemonTree;
using test_support::ProtocolClient;
using test_support::Reply;

TEST(DaemonCommandLineTest, AnyOtherArgumentPrintsUsageAndStartsNothing) {
  const std::vector<std::vector<std::string>> commandLines = {
      {"-fg"}, {"--FG"}, {"--fg", "--verbose"}, {"start"}};
  for (const auto& arguments : commandLines) {
    DaemonTree tree;
    tree.writeConfig(test_support::freePort(), {});
    DaemonProcess daemon(tree);
    EXPECT_EQ(daemon.runToEnd(arguments), 0) << arguments[0];
    EXPECT_FALSE(std::filesystem::exists(tree.pidFile)) << arguments[0];
    std::string output = [&] {
      std::ifstream file(tree.output);
      return std::string(std::istreambuf_iterator<char>(file), {});
    }();
    EXPECT_NE(output.find("Usage: "), std::string::npos) << arguments[0];
    EXPECT_NE(output.find("\t--fg\t\tdo not go to the background\n"), std::string::npos);
    EXPECT_NE(output.find("\t--stdout\twrite the log to stdout\n"), std::string::npos);
  }
}

TEST(DaemonCommandLineTest, StartsWithoutPidFileInMissingDirectory) {
  DaemonTree tree;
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
  std::vector<std::string> extraConfig() const override {
    return {"spoolDir=" + (tree.root / "no-such-spool").string()};
  }
};

TEST_F(ConfigurationErrorTest, GreetingEndsInConfigurationErrorAndCloses) {
  Reply greeting;
  ProtocolClient client = connect(&greeting);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_TRUE(greeting.has("HINT DVDplusRWSupport"));  // the greeting lines still come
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
  ASSERT_TRUE(waitForLogCount("Server::~Server terminated", 2));
  // The refused and the departed clients no longer count.
  ProtocolClient fourth = connectOk();
  EXPECT_EQ(fourth.command("noop").final, "OK ");
}

}  // namespace
}  // namespace emberd
