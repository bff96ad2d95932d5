// Sessions of clients without an account against the real daemon: no such client reaches the
// session of another, neither while both are connected nor after a kill -9 and a restart, and
// the sessions that a crash left go at the next start while those of accounts stay.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/TestFiles.h"
#include "support/WebClient.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::DaemonTest;
using test_support::httpGet;
using test_support::HTTPReply;
using test_support::ProtocolClient;
using test_support::Reply;
using test_support::writeFile;

/// An account with the password "secret" (its crypt hash).
constexpr const char* kAnnaAccount = "anna:cEF9r22zHbg:anna@example.org\n";

class AnonymousSessionsTest : public DaemonTest {
 protected:
  void SetUp() override {
    writeFile(tree.configDir / "accounts", kAnnaAccount);
    DaemonTest::SetUp();
  }

  std::vector<std::string> extraConfig() const override { return {"maxOpenSessions=4"}; }

  /// The IDs that listSessions answers.
  static std::vector<std::string> listed(ProtocolClient& client) {
    Reply reply = client.command("listSessions");
    EXPECT_TRUE(reply.ok()) << reply.final;
    std::vector<std::string> ids;
    for (const std::string& line : reply.lines) {
      if (line.rfind("HINT ", 0) == 0) ids.push_back(line.substr(5));
    }
    return ids;
  }

  /// The session directories of the spool whose names begin with `prefix`.
  std::set<std::string> sessionsStartingWith(const std::string& prefix) const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(tree.spoolDir)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0 && fs::exists(entry.path() / "Emberd.info")) {
        names.insert(name);
      }
    }
    return names;
  }

  int spoolSessionsInStatus() const {
    HTTPReply reply = httpGet(port, "/status.json");
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return json::parse(reply.body)["spool"]["sessions"].get<int>();
  }
};

TEST_F(AnonymousSessionsTest, ConnectedClientsWithoutAccountsSeeOnlyTheirOwnSession) {
  ProtocolClient first = connectOk();
  ASSERT_EQ(first.command("newSession").final, "OK ");
  ASSERT_EQ(putFile(first, "private.txt", "first's").final, "OK file stored");
  ProtocolClient second = connectOk();
  ASSERT_EQ(second.command("newSession").final, "OK ");

  const std::vector<std::string> firsts = listed(first);
  const std::vector<std::string> seconds = listed(second);
  ASSERT_EQ(firsts.size(), 1u);
  ASSERT_EQ(seconds.size(), 1u);
  EXPECT_NE(firsts[0], seconds[0]);
  EXPECT_EQ(sessionsStartingWith(":unknown-").size(), 2u);

  // The first client's ID, which the second may know or guess, tells it nothing. A closed
  // session stays its owner's and comes back with its files.
  ASSERT_EQ(first.command("closeSession").final, "OK ");
  Reply info = second.command("getSessionInfo " + firsts[0]);
  EXPECT_TRUE(info.has("HINT files 0")) << ::testing::PrintToString(info.lines);
  EXPECT_TRUE(info.has("HINT tracks 0"));
  info = first.command("getSessionInfo " + firsts[0]);
  EXPECT_TRUE(info.has("HINT files 1")) << ::testing::PrintToString(info.lines);
  EXPECT_EQ(listed(first), firsts);
  EXPECT_TRUE(first.command("openSession").has("HINT files 1"));
  EXPECT_EQ(listed(second), seconds);
}

TEST_F(AnonymousSessionsTest, ASessionThatACrashLeftGoesAtTheStartAndIsHandedToNoOne) {
  {
    ProtocolClient closed = connectOk();
    ASSERT_EQ(closed.command("newSession").final, "OK ");
    ASSERT_EQ(putFile(closed, "left.txt", "closed one").final, "OK file stored");
    ASSERT_EQ(closed.command("closeSession").final, "OK ");
    ProtocolClient open = connectOk();
    ASSERT_EQ(open.command("newSession").final, "OK ");
    ASSERT_EQ(putFile(open, "secret.txt", "open one").final, "OK file stored");
    ProtocolClient named = loggedIn();
    ASSERT_EQ(named.command("newSession disc").final, "OK ");
    ASSERT_EQ(putFile(named, "kept.txt", "anna's").final, "OK file stored");
    ProtocolClient unnamed = loggedIn();
    ASSERT_EQ(unnamed.command("newSession").final, "OK ");
    ASSERT_EQ(putFile(unnamed, "kept.txt", "anna's too").final, "OK file stored");
    ASSERT_EQ(sessionsStartingWith(":").size(), 2u);
    ASSERT_EQ(daemon->stop(SIGKILL), 128 + SIGKILL);
  }
  const std::set<std::string> left = sessionsStartingWith(":");
  const std::set<std::string> annas = sessionsStartingWith("anna-");
  ASSERT_EQ(annas.size(), 2u);

  ASSERT_TRUE(daemon->start(port)) << daemon->failure;
  ASSERT_TRUE(waitForLogCount("sessionsTotal=", 2)) << logText();
  for (const std::string& name : left) {
    EXPECT_FALSE(fs::exists(tree.spoolDir / name)) << name << " outlived the crash\n" << logText();
  }
  EXPECT_EQ(sessionsStartingWith("anna-"), annas) << "the account keeps its sessions";
  EXPECT_EQ(spoolSessionsInStatus(), 2);

  // The clients after the restart get sessions of their own, empty, under names never used.
  for (int n = 0; n < 3; ++n) {
    ProtocolClient next = connectOk();
    Reply opened = next.command("openSession");
    ASSERT_TRUE(opened.ok()) << opened.final;
    EXPECT_TRUE(opened.has("HINT files 0")) << n << " got another's files";
    const std::vector<std::string> ids = listed(next);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(left.count(":unknown-" + ids[0]), 0u) << ids[0] << " came again";
  }

  ProtocolClient anna = loggedIn();
  EXPECT_TRUE(anna.command("openSession disc").has("HINT files 1"));
  EXPECT_EQ(listed(anna).size(), 2u);
}

TEST_F(AnonymousSessionsTest, ALoginTakesAnOwnSessionIDFreeForTheAccount) {
  // The next ID-less session gets the number after this one's.
  std::vector<std::string> probed;
  {
    ProtocolClient probe = connectOk();
    ASSERT_EQ(probe.command("newSession").final, "OK ");
    probed = listed(probe);
    ASSERT_EQ(probed.size(), 1u);
  }
  char next[32];
  snprintf(next, sizeof next, "%04d", std::stoi(probed[0]) + 1);
  // The account holds a session under that number already.
  {
    ProtocolClient anna = loggedIn();
    ASSERT_EQ(anna.command(std::string("newSession ") + next).final, "OK ") << logText();
    ASSERT_EQ(putFile(anna, "annas.txt", "anna's").final, "OK file stored") << logText();
  }
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("setProtocol 4").final, "OK ");
  ASSERT_EQ(client.command("newSession").final, "OK ");
  ASSERT_EQ(listed(client), std::vector<std::string>{next});
  ASSERT_EQ(client.command("login anna secret").final, "OK LOGIN completed");
  ASSERT_EQ(client.command("newSession").final, "OK ");
  // A fresh session under the number the client took while anonymous would have emptied the
  // account's session of that number.
  const std::vector<std::string> annas = listed(client);
  EXPECT_EQ(annas.size(), 2u) << ::testing::PrintToString(annas) << logText();
  EXPECT_TRUE(client.command(std::string("openSession ") + next).has("HINT files 1"));
}

}  // namespace
}  // namespace emberd
