// Where the daemon listens: the address of listenAddress for the client and the status port,
// and a client port that another program holds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/Polling.h"

namespace emberd {
namespace {

using test_support::canConnect;
using test_support::DaemonProcess;
using test_support::DaemonTree;

/// Polls until `host` accepts connections on `port` (bounded); the status port is bound by a
/// thread of its own after the client port.
bool waitUntilListening(int port, const std::string& host) {
  return test_support::eventually([&] { return canConnect(port, host); });  // polling the port
}

TEST(ListenAddressTest, PortsListenOnTheConfiguredAddressOnly) {
  const struct {
    const char* listenAddress;  // "" : the key is not set
    bool onFirst;               // reachable on 127.0.0.1
    bool onSecond;              // reachable on 127.0.0.2
  } cases[] = {
      {"", true, true},
      {"127.0.0.1", true, false},
      {"127.0.0.2", false, true},
  };
  for (const auto& c : cases) {
    DaemonTree tree;
    int port = test_support::freePort();
    int statusPort = test_support::freePort();
    std::vector<std::string> lines = {"statusPortNo=" + std::to_string(statusPort)};
    if (*c.listenAddress != '\0') lines.push_back(std::string("listenAddress=") + c.listenAddress);
    tree.writeConfig(port, lines);
    DaemonProcess daemon(tree);
    const std::string reachable = c.onFirst ? "127.0.0.1" : "127.0.0.2";
    ASSERT_TRUE(daemon.start(port, {"--fg", "--stdout"}, reachable)) << daemon.failure;
    ASSERT_TRUE(waitUntilListening(statusPort, reachable)) << c.listenAddress;
    for (int listening : {port, statusPort}) {
      EXPECT_EQ(canConnect(listening, "127.0.0.1"), c.onFirst) << c.listenAddress << listening;
      EXPECT_EQ(canConnect(listening, "127.0.0.2"), c.onSecond) << c.listenAddress << listening;
    }
  }
}

/// A listening socket on 127.0.0.1:`port`, closed when the object goes or by release().
class PortHolder {
 public:
  explicit PortHolder(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             listen(fd_, 1) == 0;
  }
  ~PortHolder() { release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool bound() const { return bound_; }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool bound_ = false;
};

class HeldPortTest : public test_support::DaemonTest {
 protected:
  void SetUp() override {}  // the daemon starts in the test, while the port is held
};

TEST_F(HeldPortTest, EveryFailedBindIsLoggedUntilThePortIsFree) {
  port = test_support::freePort();
  tree.writeConfig(port, {});
  PortHolder holder(port);
  ASSERT_TRUE(holder.bound());
  daemon = std::make_unique<DaemonProcess>(tree);
  daemon->launch();
  const std::string attempt =
      "cannot bind socket to port " + std::to_string(port) + ": Address already in use (attempt ";
  ASSERT_TRUE(waitForLog(attempt + "2 of 600, trying again in a second)")) << logText();
  EXPECT_TRUE(waitForLog(attempt + "1 of 600, trying again in a second)")) << logText();
  holder.release();
  EXPECT_TRUE(waitUntilListening(port, "127.0.0.1")) << logText();
  EXPECT_TRUE(waitForLog("*** Emberd ")) << "the daemon went on starting:\n" << logText();
}

}  // namespace
}  // namespace emberd
