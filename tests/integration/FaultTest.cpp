// Faults that need no drive, against the real daemon: damaged files that the daemon reads
// (session info files in the spool, lines of the accounts file) and a client that goes away in
// the middle of an upload. The daemon must go on serving, keep what arrived, count it, and give
// the connection's place and its session slot back.
#include <sys/socket.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/SearchPathPrefix.h"
#include "support/StandInMail.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using test_support::DaemonTest;
using test_support::ProtocolClient;
using test_support::readFile;
using test_support::Reply;
using test_support::writeFile;

/// Accounts with the password "secret" (its crypt hash).
constexpr const char* kAnnaAccount = "anna:cEF9r22zHbg:anna@example.org\n";
constexpr const char* kCarlAccount = "carl:cEF9r22zHbg:carl@example.org";

/// A daemon whose configuration directory holds `accountsText` as its accounts file and whose
/// spool already holds the session directories written by prepareSpool(), and with a stand-in
/// "mail" program first on its PATH that accepts every message.
class FaultTest : public DaemonTest {
 protected:
  void SetUp() override {
    writeFile(tree.configDir / "accounts", accountsText());
    prepareSpool();
    mailDir = tree.root / "mailbin";
    test_support::writeStandInMail(mailDir, test_support::MailRecording::lastMessage);
    test_support::SearchPathPrefix mailFirst(mailDir);
    DaemonTest::SetUp();
  }

  virtual std::string accountsText() const { return std::string("# accounts\n") + kAnnaAccount; }
  virtual void prepareSpool() {}

  /// The counters that getSessionInfo reports, as "files tracks".
  static std::string sessionInfo(ProtocolClient& client, const std::string& id) {
    Reply reply = client.command("getSessionInfo " + id);
    EXPECT_TRUE(reply.ok()) << reply.final;
    std::string files, tracks;
    for (const std::string& line : reply.lines) {
      if (line.rfind("HINT files ", 0) == 0) files = line.substr(11);
      if (line.rfind("HINT tracks ", 0) == 0) tracks = line.substr(12);
    }
    return files + " " + tracks;
  }

  fs::path mailDir;
};

// ---- Corrupt session info files ------------------------------------------------------------

class CorruptInfoFileTest : public FaultTest {
 protected:
  struct Case {
    const char* id;
    std::string content;
    const char* counters;  // what getSessionInfo reports, "files tracks"
  };

  static std::vector<Case> cases() {
    std::string binary;
    for (int i = 0; i < 600; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
    return {
        {"binary", binary, "0 0"},
        {"empty", "", "0 0"},
        {"overflow", "sizeInKBytes=99999999999999999999\nfiles=-3\ntracks=abc\n", "0 0"},
        {"nolinefeed", "files=4\ntracks=2", "4 2"},
        {"longline", "files=2\n" + std::string(5000, 'x') + "\nTRACKS = 1\t \n", "2 1"},
        {"nul", std::string("files=7\0garbage\ntracks=1\n", 25), "7 1"},
    };
  }

  void prepareSpool() override {
    for (const Case& c : cases()) {
      writeFile(tree.spoolDir / ("anna-" + std::string(c.id)) / "Emberd.info", c.content);
    }
  }
};

TEST_F(CorruptInfoFileTest, CountersOfADamagedInfoFileReadAsZeroAndTheFileIsRewritten) {
  ProtocolClient client = loggedIn();
  Reply listed = client.command("listSessions");
  for (const Case& c : cases()) {
    EXPECT_EQ(sessionInfo(client, c.id), c.counters) << c.id;
    EXPECT_TRUE(listed.has(std::string("HINT ") + c.id)) << c.id;
  }

  // A damaged session opens, takes files and leaves a sound info file behind.
  Reply opened = client.command("openSession overflow");
  ASSERT_TRUE(opened.ok()) << opened.final << "\n" << logText();
  EXPECT_TRUE(opened.has("HINT files 0"));
  client.sendLine("putFile a.txt 5 644 0");
  client.sendRaw("hello");
  EXPECT_EQ(client.readReply().final, "OK file stored");
  EXPECT_EQ(client.command("closeSession").final, "OK ");
  std::string rewritten = readFile(tree.spoolDir / "anna-overflow" / "Emberd.info");
  EXPECT_TRUE(std::regex_match(rewritten, std::regex("sizeInKBytes=[0-9]+\nfiles=1\ntracks=1\n")))
      << rewritten;
  EXPECT_EQ(sessionInfo(client, "overflow"), "1 1");
  EXPECT_EQ(client.command("noop").final, "OK ");
}

// ---- Corrupt accounts lines ----------------------------------------------------------------

class CorruptAccountsTest : public FaultTest {
 protected:
  std::string accountsText() const override {
    return std::string("# accounts\n") +
           "no colons at all\n"
           "::\n"
           "bob:onlytwofields\n"
           ":cEF9r22zHbg:nobody@example.org\n"
           "eve::eve@example.org\n"
           "\x01\xff\xfe:\x80:\x7f\n" +
           std::string(3000, 'z') + "\n" + "\n" + kAnnaAccount +
           kCarlAccount;  // the last line has no line feed
  }
};

TEST_F(CorruptAccountsTest, DamagedLinesAreSkippedAndTheGoodOnesStillLogIn) {
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("setProtocol 4").final, "OK ");
  // A new account after a last line without line feed starts a line of its own and leaves
  // the account before it intact.
  ASSERT_EQ(client.command("newAccount dora dora@example.org").final, "OK added") << logText();
  std::string accounts = readFile(tree.configDir / "accounts");
  EXPECT_NE(accounts.find(std::string(kCarlAccount) + "\ndora:"), std::string::npos) << accounts;
  std::smatch match;
  std::string body = readFile(mailDir / "body");
  ASSERT_TRUE(std::regex_search(body, match, std::regex("Password: ([A-Z]+)"))) << body;

  struct Case {
    const char* line;
    const char* final;
  };
  const Case cases[] = {
      {"login bob onlytwofields", "ERR Unknown user."},
      {"login eve secret", "ERR Unknown user."},
      {"login nobody secret", "ERR Unknown user."},
      {"login anna wrong", "ERR Invalid password."},
      {"login anna secret", "OK LOGIN completed"},
      {"login carl secret", "OK LOGIN completed"},
  };
  for (const Case& c : cases) EXPECT_EQ(client.command(c.line).final, c.final) << c.line;
  ProtocolClient second = connectOk();
  ASSERT_EQ(second.command("setProtocol 4").final, "OK ");
  EXPECT_EQ(second.command("login carl secret").final, "OK LOGIN completed");
  EXPECT_EQ(second.command("login dora " + match[1].str()).final, "OK LOGIN completed");
  // The logins rehashed the old lines in place; the damaged lines are as they were.
  accounts = readFile(tree.configDir / "accounts");
  EXPECT_TRUE(std::regex_search(accounts, std::regex("\n:cEF9r22zHbg:nobody@example.org\n"
                                                     "eve::eve@example.org\n")))
      << accounts;
  EXPECT_TRUE(std::regex_search(accounts, std::regex("\ncarl:\\$y\\$[^:\n]+:carl@example.org\n"
                                                     "dora:\\$y\\$[^:\n]+:dora@example.org\n$")))
      << accounts;
}

// ---- A client that disconnects in the middle of an upload ----------------------------------

class DisconnectTest : public FaultTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    return {"maxOpenConnections=1", "maxOpenSessions=1"};
  }
};

TEST_F(DisconnectTest, UploadCutOffLeavesNoPartOfTheFileAndFreesTheConnection) {
  const std::string received(50000, 'p');
  {
    ProtocolClient client = loggedIn();
    ASSERT_EQ(client.command("newSession disc").final, "OK ");
    client.sendLine("putFile whole.txt 5 644 0");
    client.sendRaw("hello");
    ASSERT_EQ(client.readReply().final, "OK file stored");
    client.sendLine("putFile part.bin 100000 644 0");
    client.sendRaw(received);
    shutdown(client.fd(), SHUT_RDWR);  // gone, 50000 bytes short
  }
  ASSERT_TRUE(waitForLog("Server::~Server terminated")) << logText();

  // The place of the connection is free again: the limit of one lets the next client in.
  ProtocolClient next = loggedIn();
  const fs::path session = tree.spoolDir / "anna-disc";
  EXPECT_EQ(readFile(session / "track001/whole.txt"), "hello");
  EXPECT_FALSE(fs::exists(session / "track001/part.bin")) << "what was cut off is gone";
  EXPECT_FALSE(fs::exists(session / ".unfinished-upload")) << "and left no temporary";

  // The info file matches what is on disk: one whole file in one track, and its kilobyte.
  std::string info = readFile(session / "Emberd.info");
  EXPECT_EQ(info, "sizeInKBytes=1\nfiles=1\ntracks=1\n");
  EXPECT_EQ(sessionInfo(next, "disc"), "1 1");

  // The session slot is free too: with one slot, the session opens without waiting.
  Reply opened = next.command("openSession disc");
  EXPECT_TRUE(opened.ok()) << opened.final;
  EXPECT_TRUE(opened.has("HINT files 1"));
  EXPECT_EQ(next.command("quit").final, "OK ");
  ASSERT_TRUE(next.closedByServer());

  // The connects statistics hold the cut-off connection with every byte it announced.
  ASSERT_TRUE(waitForLogCount("Server::~Server terminated", 2)) << logText();
  std::string connects = readFile(tree.logDir / "connects");
  EXPECT_NE(connects.find(" 100005\n"), std::string::npos) << connects;
}

}  // namespace
}  // namespace emberd
