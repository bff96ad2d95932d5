// The bounds a hostile or careless client meets: dumps of unknown lines, idle connections,
// silent holders of sessions (between commands and in the middle of an upload's data),
// connections per address and the descriptor limit, against the real daemon.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/Polling.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using test_support::DaemonTest;
using test_support::ProtocolClient;
using test_support::Reply;

// ---- Dumps of unknown command lines ----------------------------------------------------------

class LineDumpLimitTest : public DaemonTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    return {"logLevel=1", "maxLineDumpsPerConnection=20", "maxLineDumps=30"};
  }

  /// The process-wide counters of the dump files ("pid<thread>.<counter>").
  std::set<int> dumpCounters() const {
    std::set<int> counters;
    for (const auto& entry : fs::directory_iterator(tree.logDir / "lineStr")) {
      std::string name = entry.path().filename().string();
      counters.insert(std::stoi(name.substr(name.rfind('.') + 1)));
    }
    return counters;
  }

  /// Sends `count` unknown lines at once, pipelined, and reads every answer.
  void sendUnknownLines(ProtocolClient& client, int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "x\n";
    auto sending = std::async(std::launch::async, [&client, &lines] { client.sendRaw(lines); });
    for (int i = 0; i < count; ++i) {
      Reply reply = client.readReply();
      ASSERT_EQ(reply.final, "ERR unknown command") << "line " << i;
    }
    sending.get();
  }
};

TEST_F(LineDumpLimitTest, AFloodOfUnknownLinesLeavesTheConfiguredNumberOfDumps) {
  {
    ProtocolClient client = connectOk();
    sendUnknownLines(client, 100000);
    EXPECT_EQ(client.command("quit").final, "OK ");
  }
  ASSERT_TRUE(
      waitForLog("saveLineStr(): 99980 unknown command lines not dumped (at most 20 per "
                 "connection)"))
      << logText();
  std::set<int> first = dumpCounters();
  EXPECT_EQ(first.size(), 20u);

  // The second connection's dumps fit the total only by removing the oldest of the first.
  ProtocolClient second = connectOk();
  sendUnknownLines(second, 20);
  EXPECT_EQ(second.command("noop").final, "OK ");
  std::set<int> expected;
  for (int counter = 10; counter < 40; ++counter) expected.insert(counter);
  EXPECT_EQ(dumpCounters(), expected);
}

class NoLineDumpsTest : public DaemonTest {
 protected:
  std::vector<std::string> extraConfig() const override { return {"maxLineDumps=0"}; }
};

TEST_F(NoLineDumpsTest, ZeroDumpsNothingAndCountsTheLine) {
  {
    ProtocolClient client = connectOk();
    EXPECT_EQ(client.command("zap").final, "ERR unknown command");
    EXPECT_EQ(client.command("quit").final, "OK ");
  }
  ASSERT_TRUE(waitForLog("saveLineStr(): 1 unknown command lines not dumped")) << logText();
  EXPECT_FALSE(fs::exists(tree.logDir / "lineStr") && !fs::is_empty(tree.logDir / "lineStr"));
}

// ---- Idle connections ------------------------------------------------------------------------

constexpr const char* kIdleError = "ERR connection closed: idle for more than 1 seconds";

class IdleTimeoutTest : public DaemonTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    return {"idleTimeout=1", "maxOpenConnections=2"};
  }
};

TEST_F(IdleTimeoutTest, IdleConnectionsAreClosedAndANewClientGetsIn) {
  ProtocolClient first = connectOk();
  ProtocolClient second = connectOk();
  Reply refused;
  ProtocolClient third = connect(&refused);
  EXPECT_EQ(refused.final, "ERR 2 users (the maximum) are already connected");
  for (ProtocolClient* idle : {&first, &second}) {
    EXPECT_EQ(idle->readReply().final, kIdleError);
    EXPECT_TRUE(idle->closedByServer());
  }
  // The closed connections' slots come free as their handlers end (identical log lines of
  // handlers ending in the same second merge into a repeat count, so the log is not counted).
  const auto deadline = std::chrono::steady_clock::now() + test_support::kPatience;
  Reply greeting;
  std::optional<ProtocolClient> later;
  do {
    later.emplace(connect(&greeting));
  } while (greeting.final != "OK connected" && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(greeting.final, "OK connected") << logText();
  EXPECT_EQ(later->command("noop").final, "OK ");
}

TEST_F(IdleTimeoutTest, ALineTrickledInIsCutAtTheLimitInAll) {
  ProtocolClient client = connectOk();
  auto start = std::chrono::steady_clock::now();
  std::optional<std::string> answer;
  // A byte every 200 ms, never a whole line, for a minute or more: each byte must not restart
  // the limit of one second. Cut within half of that, the line was cut at the limit in all.
  for (int i = 0; i < 300 && !answer; ++i) {
    client.sendRaw("n");
    answer = client.readLine(200);
  }
  EXPECT_EQ(answer.value_or("(none)"), kIdleError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(IdleTimeoutTest, AConnectionWithAnOpenSessionIsNotIdle) {
  ProtocolClient holder = connectOk();
  ASSERT_EQ(holder.command("newSession").final, "OK ");
  // Connected after the holder's last command: once it is closed as idle, the holder has been
  // silent for longer than the limit too.
  ProtocolClient idle = connectOk();
  EXPECT_EQ(idle.readReply().final, kIdleError);
  EXPECT_EQ(holder.command("noop").final, "OK ");
}

// ---- Silent holders of sessions and queue places -------------------------------------------

class SessionIdleTimeoutTest : public DaemonTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    return {"sessionIdleTimeout=1", "maxOpenSessions=1"};
  }
};

TEST_F(SessionIdleTimeoutTest, ASilentHolderOfASessionIsClosedAndItsSlotComesFree) {
  ProtocolClient holder = connectOk();
  ASSERT_EQ(holder.command("newSession").final, "OK ");
  EXPECT_EQ(holder.readReply().final, kIdleError);
  EXPECT_TRUE(holder.closedByServer());
  // The connection is closed once its handler, and with it the session's slot, is gone.
  ProtocolClient next = connectOk();
  EXPECT_EQ(next.command("newSession").final, "OK ") << logText();
}

TEST_F(SessionIdleTimeoutTest, ASilentClientInTheSessionQueueLosesItsPlaceAndConnection) {
  ProtocolClient holder = connectOk();
  ASSERT_EQ(holder.command("newSession").final, "OK ");
  ProtocolClient waiter = connectOk();
  waiter.sendLine("newSession");
  std::optional<std::string> line = waiter.readLine();
  ASSERT_EQ(line.value_or("(none)"), "HINT rank 1");
  // The holder keeps talking and keeps its session; the waiter says nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    ASSERT_EQ(holder.command("noop").final, "OK ");
    line = waiter.readLine(100);
  } while (!line && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(line.value_or("(none)"), kIdleError);
  EXPECT_TRUE(waiter.closedByServer());
  EXPECT_EQ(holder.command("noop").final, "OK ");
}

TEST_F(SessionIdleTimeoutTest, SilenceInTheMiddleOfAnUploadClosesTheConnectionAndFreesTheSlot) {
  struct Case {
    const char* opening;  // what comes before the upload, or null
    const char* upload;
  };
  for (const Case& upload :
       {Case{nullptr, "putFile x 100 644 0"}, Case{"putFileStart y", "putFileContinue 100"},
        Case{nullptr, "putTrack iso 100"}}) {
    SCOPED_TRACE(upload.upload);
    ProtocolClient holder = connectOk();
    ASSERT_EQ(holder.command("newSession").final, "OK ");
    if (upload.opening) {
      ASSERT_TRUE(holder.command(upload.opening).ok());
    }
    holder.sendLine(upload.upload);
    holder.sendRaw("0123456789");
    EXPECT_EQ(holder.readReply().final, kIdleError) << logText();
    EXPECT_TRUE(holder.closedByServer());
    ProtocolClient next = connectOk();
    EXPECT_EQ(next.command("newSession").final, "OK ") << logText();
    ASSERT_EQ(next.command("quit").final, "OK ");
  }
}

/// An account with the password "secret" (its crypt hash).
constexpr const char* kAnnaAccount = "anna:cEF9r22zHbg:anna@example.org\n";

class AccountSessionIdleTimeoutTest : public SessionIdleTimeoutTest {
 protected:
  void SetUp() override {
    test_support::writeFile(tree.configDir / "accounts", kAnnaAccount);
    SessionIdleTimeoutTest::SetUp();
  }
};

TEST_F(AccountSessionIdleTimeoutTest, ASessionClosedInTheMiddleOfAnUploadIsKept) {
  {
    ProtocolClient silent = loggedIn();
    ASSERT_EQ(silent.command("newSession disc").final, "OK ");
    ASSERT_EQ(putFile(silent, "kept.txt", "stored whole").final, "OK file stored");
    silent.sendLine("putFile lost.txt 100 644 0");
    silent.sendRaw("0123456789");
    EXPECT_EQ(silent.readReply().final, kIdleError) << logText();
    EXPECT_TRUE(silent.closedByServer());
  }
  ProtocolClient again = loggedIn();
  Reply opened = again.command("openSession disc");
  EXPECT_TRUE(opened.has("HINT files 1")) << ::testing::PrintToString(opened.lines) << logText();
}

// ---- Connections from one address ------------------------------------------------------------

class PeerConnectionLimitTest : public DaemonTest {
 protected:
  std::vector<std::string> extraConfig() const override { return {"maxConnectionsPerPeer=2"}; }
};

TEST_F(PeerConnectionLimitTest, OneConnectionTooManyIsRefusedUntilAnotherEnds) {
  std::optional<ProtocolClient> first(connectOk());
  ProtocolClient second = connectOk();
  Reply refused;
  ProtocolClient third = connect(&refused);
  EXPECT_EQ(refused.final, "ERR 2 connections (the maximum) from your address are already open");
  EXPECT_TRUE(third.closedByServer());
  EXPECT_EQ(first->command("quit").final, "OK ");
  first.reset();
  // The ended connections count until their handlers are gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  Reply greeting;
  std::optional<ProtocolClient> later;
  do {
    later.emplace(connect(&greeting));
  } while (greeting.final != "OK connected" && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(greeting.final, "OK connected") << logText();
  EXPECT_EQ(later->command("noop").final, "OK ");
  EXPECT_EQ(second.command("noop").final, "OK ");
}

// ---- The descriptor limit --------------------------------------------------------------------

/// The daemon starts under a soft limit below the hard one, as a login shell would give it.
class DescriptorLimitTest : public DaemonTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original_), 0);
    rlimit lowered = original_;
    lowered.rlim_cur = std::min<rlim_t>(original_.rlim_max / 2, 512);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    DaemonTest::SetUp();
    setrlimit(RLIMIT_NOFILE, &original_);
  }

  rlimit original_{};
};

TEST_F(DescriptorLimitTest, TheDaemonRaisesItsSoftLimitToTheHardOne) {
  ASSERT_TRUE(waitForLog("waiting for request...")) << logText();
  rlimit limit{};
  ASSERT_EQ(prlimit(daemon->pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, original_.rlim_max);
}

/// Table full at every step of a protocol connection's start (accept, the web server's writer,
/// the handler's duplicate, ...): each refused client costs only its own connection.
TEST_F(DescriptorLimitTest, ProtocolClientsBeyondAFullTableCostOnlyTheirConnections) {
  ASSERT_TRUE(waitForLog("waiting for request...")) << logText();
  int open = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(daemon->pid()) + "/fd")) {
    ++open;
  }
  rlimit raised{};
  ASSERT_EQ(prlimit(daemon->pid(), RLIMIT_NOFILE, nullptr, &raised), 0);
  for (int spare = 1; spare <= 6; ++spare) {
    rlimit tight = raised;
    tight.rlim_cur = static_cast<rlim_t>(open + spare);
    ASSERT_EQ(prlimit(daemon->pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
    std::vector<std::future<void>> clients;
    for (int i = 0; i < 8; ++i) {
      clients.push_back(std::async(std::launch::async, [this] {
        try {
          ProtocolClient client(port);
          if (client.startProtocol().ok()) client.command("noop");
        } catch (const std::exception&) {
          // Refused or cut off: what a full table does to a client.
        }
      }));
    }
    for (auto& client : clients) client.get();
    ASSERT_EQ(prlimit(daemon->pid(), RLIMIT_NOFILE, &raised, nullptr), 0);
    ProtocolClient client = connectOk();
    EXPECT_EQ(client.command("noop").final, "OK ") << "spare descriptors: " << spare;
  }
  EXPECT_TRUE(daemon->running()) << logText();
}

}  // namespace
}  // namespace emberd
