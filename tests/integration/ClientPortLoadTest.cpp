// The client port under many clients at once: web clients beside protocol clients, clients
// that send their request in pieces or do not read their answer, a client that stays silent,
// and the connection limit, against the real daemon.
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/TestFiles.h"
#include "support/WebClient.h"

namespace emberd {
namespace {

using test_support::DaemonTest;
using test_support::httpGet;
using test_support::HTTPReply;
using test_support::ProtocolClient;
using test_support::Reply;

constexpr int kMaxConnections = 4;

class ClientPortLoadTest : public DaemonTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    return {"maxOpenConnections=" + std::to_string(kMaxConnections)};
  }
  void SetUp() override {
    DaemonTest::SetUp();
    test_support::installWebroot(tree);
    test_support::writeFile(tree.configDir / "plain.txt", "plain text");
  }

  /// `count` requests of each kind, answered as they always are.
  void expectWebAnswers(int count) {
    for (int i = 0; i < count; ++i) {
      HTTPReply page = httpGet(port, "/status.html");
      EXPECT_EQ(page.status, 200);
      EXPECT_NE(page.body.find("</html>"), std::string::npos) << page.raw;
      HTTPReply file = httpGet(port, "/plain.txt");
      EXPECT_EQ(file.status, 200);
      EXPECT_EQ(file.body, "plain text");
      EXPECT_EQ(httpGet(port, "/missing.html").status, 404);
    }
  }
};

TEST_F(ClientPortLoadTest, ManyWebClientsBesideProtocolClientsAreAllServed) {
  std::vector<std::future<void>> clients;
  for (int i = 0; i < 24; ++i) {
    clients.push_back(std::async(std::launch::async, [this] { expectWebAnswers(10); }));
  }
  std::atomic<int> noops{0};
  for (int i = 0; i < kMaxConnections; ++i) {
    clients.push_back(std::async(std::launch::async, [this, &noops] {
      ProtocolClient client(port);
      EXPECT_EQ(client.startProtocol().final, "OK connected");
      for (int n = 0; n < 20; ++n) {
        if (client.command("noop").final == "OK ") ++noops;
      }
    }));
  }
  for (auto& client : clients) client.get();
  EXPECT_EQ(noops, kMaxConnections * 20);
}

// Protocol clients that come and go, each the one a loop finds for a connection thread, beside
// web clients: every one is greeted (or told the limit is reached) and every page answered.
TEST_F(ClientPortLoadTest, ProtocolClientsComingAndGoingBesideWebClientsAreAllGreeted) {
  const std::string refusal =
      "ERR " + std::to_string(kMaxConnections) + " users (the maximum) are already connected";
  std::vector<std::future<void>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::async(std::launch::async, [this] { expectWebAnswers(5); }));
  }
  std::atomic<int> greeted{0};
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::async(std::launch::async, [this, &greeted, &refusal] {
      for (int n = 0; n < 10; ++n) {
        ProtocolClient client(port);
        const std::string greeting = client.startProtocol().final;
        EXPECT_TRUE(greeting == "OK connected" || greeting == refusal) << greeting;
        if (greeting == "OK connected") {
          EXPECT_EQ(client.command("quit").final, "OK ");
        }
        ++greeted;
      }
    }));
  }
  for (auto& client : clients) client.get();
  EXPECT_EQ(greeted, 16 * 10);
}

// More clients held by connection threads than there are loops (each kept by the thread that
// found it): the loops go on answering others.
TEST_F(ClientPortLoadTest, ClientsHeldByConnectionThreadsHoldUpNoWebAnswer) {
  const int held = 2 * static_cast<int>(std::thread::hardware_concurrency()) + 2;
  std::vector<ProtocolClient> slow;
  for (int i = 0; i < held; ++i) {
    slow.emplace_back(port);
    slow.back().sendRaw("GET /status.html HTTP/1.0\r\nHost: 127.0.0.1\r\n");
  }
  std::vector<std::future<void>> web;
  for (int i = 0; i < 4; ++i) {
    web.push_back(std::async(std::launch::async, [this] { expectWebAnswers(5); }));
  }
  for (auto& client : web) client.get();
  for (ProtocolClient& client : slow) {
    client.sendRaw("\r\n");
    std::optional<std::string> status = client.readLine();
    EXPECT_EQ(status.value_or(""), "HTTP/1.0 200 OK\r");
  }
}

TEST_F(ClientPortLoadTest, TheConnectionLimitHoldsWhileWebClientsComeAndGo) {
  std::vector<ProtocolClient> holders;
  for (int i = 0; i < kMaxConnections; ++i) {
    holders.emplace_back(port);
    ASSERT_EQ(holders.back().startProtocol().final, "OK connected") << logText();
  }
  auto web = std::async(std::launch::async, [this] { expectWebAnswers(20); });
  ProtocolClient refused(port);
  EXPECT_EQ(refused.startProtocol().final,
            "ERR " + std::to_string(kMaxConnections) + " users (the maximum) are already connected")
      << logText();
  web.get();
  for (ProtocolClient& holder : holders) EXPECT_EQ(holder.command("noop").final, "OK ");
}

TEST_F(ClientPortLoadTest, AClientSendingItsRequestInPiecesHoldsUpNoOther) {
  ProtocolClient slow(port);
  slow.sendRaw("GET /status.html HTTP/1.0\r\nHost: 127.0.0.1\r\n");
  expectWebAnswers(10);
  slow.sendRaw("\r\n");
  std::string answer;
  while (std::optional<std::string> line = slow.readLine()) answer += *line + "\n";
  EXPECT_EQ(answer.substr(0, answer.find('\n')), "HTTP/1.0 200 OK\r") << answer;
  EXPECT_NE(answer.find("</html>"), std::string::npos) << answer;
}

// A large answer to a client with a small receive buffer that reads nothing for a while: the
// others are served while the answer is on its way, the answer arrives whole once the client
// reads, and the access line follows it. Neither the client's buffer nor the daemon's send
// buffer holds the whole answer, so its writer waits for the client all that time.
TEST_F(ClientPortLoadTest, AClientNotReadingItsAnswerHoldsUpNoOther) {
  const std::string body = "<html>" + std::string(6 * 1024 * 1024, 'x') + "</html>";
  test_support::writeFile(tree.configDir / "big.html", body);
  ProtocolClient slow(port, 4096);
  slow.sendRaw("GET /big.html HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(slow.inputArrives()) << "the answer has begun to arrive\n" << logText();
  expectWebAnswers(10);
  std::string answer;
  char block[65536];
  for (ssize_t got; (got = recv(slow.fd(), block, sizeof block, 0)) > 0;) {
    answer.append(block, static_cast<size_t>(got));
  }
  ASSERT_GT(answer.size(), body.size());
  EXPECT_EQ(answer.substr(answer.size() - body.size()), body);
  EXPECT_TRUE(waitForLog("\"GET /big.html HTTP/1.0\" 200 " + std::to_string(body.size())))
      << logText();
}

TEST_F(ClientPortLoadTest, ASilentClientIsGreetedAfterTheWaitWhileOthersAreServed) {
  ProtocolClient silent(port);
  expectWebAnswers(5);
  EXPECT_FALSE(silent.readLine(1000).has_value()) << "no greeting before the wait is over";
  Reply greeting = silent.readReply();
  EXPECT_EQ(greeting.final, "OK connected") << logText();
  EXPECT_EQ(silent.command("noop").final, "OK ");
}

class PendingConnectionsTest : public ClientPortLoadTest {
 protected:
  std::vector<std::string> extraConfig() const override { return {"maxOpenConnections=1000"}; }
};

// Connections that have nothing for the daemon to do wait in its loops, not each in a thread:
// silent ones (also once greeted), half-sent requests and greeted protocol clients that say
// nothing cost no thread of their own, and each is served as usual once it speaks.
TEST_F(PendingConnectionsTest, PendingConnectionsHoldNoThreadsAndAreServedWhenTheySpeak) {
  constexpr int kEachKind = 150;
  const int bound = test_support::threadsWithoutConnections();
  std::vector<ProtocolClient> silent, requesting, quiet;
  for (int i = 0; i < kEachKind; ++i) {
    silent.emplace_back(port);
    requesting.emplace_back(port);
    requesting.back().sendRaw("GET /status.html HTTP/1.0\r\nHost: 127.0.0.1\r\n");
    quiet.emplace_back(port);
    ASSERT_EQ(quiet.back().startProtocol().final, "OK connected") << logText();
  }
  for (ProtocolClient& client : silent) {
    ASSERT_EQ(client.readReply().final, "OK connected") << "greeted after the wait";
  }
  EXPECT_LE(test_support::threadsSettleTo(daemon->pid(), bound), bound)
      << "with " << 3 * kEachKind << " pending connections";
  expectWebAnswers(2);
  for (ProtocolClient& client : quiet) ASSERT_EQ(client.command("noop").final, "OK ");
  for (ProtocolClient& client : silent) ASSERT_EQ(client.command("noop").final, "OK ");
  for (ProtocolClient& client : requesting) {
    client.sendRaw("\r\n");
    ASSERT_EQ(client.readLine().value_or(""), "HTTP/1.0 200 OK\r");
  }
}

}  // namespace
}  // namespace emberd
