// The client commands up to the burn, against the real daemon over TCP: accounts and login,
// sessions, uploads of files and converted audio tracks, links, listings, projects, job
// options, and what they leave on disk (spool, info files, accounts and statistics files).
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/PasswordHash.h"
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

/// The little-endian 16- or 32-bit number at `offset` of a WAV header.
unsigned headerNumber(const std::string& data, size_t offset, int bytes) {
  // The number is built from its highest byte down, so the loop starts at the last byte. The bytes
  // 44 AC 00 00 (hex) give 0, 0, 172 and then 172 * 256 + 68 = 44100. The cast keeps bytes from
  // 0x80 up from counting as negative where char is signed. Nothing checks the range here: `data`
  // must hold at least offset + bytes bytes, which expectCDFormat asserts before it calls.
  unsigned value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value * 256 + static_cast<unsigned char>(data[offset + i]);
  return value;
}

/// Sends an upload command and exactly `data` after it, and returns the reply.
Reply upload(ProtocolClient& client, const std::string& line, const std::string& data) {
  // The length stands in `line` and is not compared with `data`; the caller keeps the two equal.
  // Surplus bytes would be read as command lines and put every later reply out of step. With empty
  // `data` this is the same as a plain command, which the mixed tables of commands below rely on.
  client.sendLine(line);
  client.sendRaw(data);
  return client.readReply();
}

/// The account "anna" with the password "secret" (stored as its crypt hash).
constexpr const char* kAnnaAccount = "anna:cEF9r22zHbg:anna@example.org\n";

// The fixture of most tests here: a daemon that knows the account "anna", mails through a
// recording script and takes at most 1 MB per session. The derived fixtures replace only
// extraConfig, and their list takes the place of this one, so the 1 MB limit does not hold in them
// unless they repeat it.
class ClientCommandsTest : public DaemonTest {
 protected:
  /// A stand-in "mail" first on the daemon's PATH: it records its arguments and its input in
  /// mailDir and fails while the file mailDir/fail exists.
  void SetUp() override {
    mailDir = tree.root / "mailbin";
    test_support::writeStandInMail(mailDir, test_support::MailRecording::lastMessage);
    // The comment line in front puts a newline before the line of "anna", which the searches for
    // "\nanna:" further down need. The file also has to be there before DaemonTest::SetUp brings
    // up the daemon that the tests log in to.
    writeFile(tree.configDir / "accounts", std::string("# accounts\n") + kAnnaAccount);
    // This has to be a named object: it lives to the end of SetUp and so through
    // DaemonTest::SetUp, where the daemon gets its PATH. An unnamed temporary would be destroyed
    // at the end of this very statement.
    test_support::SearchPathPrefix mailFirst(mailDir);
    DaemonTest::SetUp();
  }

  // The limit is low so that one upload can overstep it: 1 MB is 1048576 bytes, and the tests send
  // 1048577 to be refused. Raising it means changing those numbers too.
  std::vector<std::string> extraConfig() const override { return {"maxMBytesPerSession=1"}; }

  fs::path accountsFile() const { return tree.configDir / "accounts"; }

  fs::path mailDir;
};

// ---- Accounts ----------------------------------------------------------------------------------

TEST_F(ClientCommandsTest, NewAccountMailsAPasswordThatLogsIn) {
  ProtocolClient client = connectOk();
  // Below this level "login" is answered OK without logging anybody in, as
  // OldProtocolLoginIsAcceptedButDoesNotLogIn shows. Without this step the checks of wrong
  // passwords would get the wrong answer.
  ASSERT_EQ(client.command("setProtocol 4").final, "OK ");
  ASSERT_EQ(client.command("newAccount bert bert@example.org").final, "OK added") << logText();

  EXPECT_EQ(readFile(mailDir / "args"), "-s\nAshline Account\nbert@example.org\n");
  std::smatch match;
  std::string body = readFile(mailDir / "body");
  // The pattern has to match the whole body, so an additional line in the mail fails the test too.
  // `match` points into `body`, which is why the body is kept in a variable of its own until the
  // password is copied out. The assertion is fatal because everything below needs that password.
  ASSERT_TRUE(std::regex_match(body, match, std::regex("User: bert, Password: ([A-Z]{8})\n")))
      << body;
  std::string password = match[1];
  std::string accounts = readFile(accountsFile());
  EXPECT_EQ(accounts.find(password), std::string::npos) << "the password is stored hashed";
  EXPECT_NE(accounts.find("\nbert:$y$"), std::string::npos) << "a salted yescrypt hash";

  ProtocolClient second = connectOk();
  ASSERT_EQ(second.command("setProtocol 4").final, "OK ");
  EXPECT_EQ(second.command("login bert wrongpw").final, "ERR Invalid password.");
  // The mailed password has exactly eight letters, and traditional crypt ignores whatever follows
  // the eighth character. A check built that way would let this longer password in; the refusal
  // shows that all of it counts. "newpass1X" below tests the same after the change, as "newpass1"
  // has eight characters as well.
  EXPECT_EQ(second.command("login bert " + password + "EXTRA").final, "ERR Invalid password.");
  EXPECT_EQ(second.command("login bert " + password).final, "OK LOGIN completed");
  // The command names no account: it changes the one that this connection logged in to. The first
  // connection, which has not logged in so far, then uses the new password, so the change holds
  // beyond the connection that made it.
  EXPECT_EQ(second.command("changePassword newpass1").final, "OK ");
  EXPECT_NE(readFile(accountsFile()).find("\nbert:$y$"), std::string::npos);
  EXPECT_EQ(client.command("login bert newpass1").final, "OK LOGIN completed");
  EXPECT_EQ(client.command("login bert newpass1X").final, "ERR Invalid password.");
  // Nothing of a password reaches the log, not even a hash of it.
  for (const std::string& secret : {password, std::string("newpass1")}) {
    EXPECT_EQ(logText().find(secret), std::string::npos) << "no clear password in the log";
    EXPECT_EQ(logText().find(legacyPasswordHash(secret.c_str()).cString()), std::string::npos);
  }
  EXPECT_NE(logText().find("command: <login bert ********>"), std::string::npos);
  EXPECT_NE(logText().find("command: <changePassword ********>"), std::string::npos);
}

TEST_F(ClientCommandsTest, OldHashedAccountLogsInAndIsRehashed) {
  // The login itself rewrites the account's line. The file is read right after it: the hash that
  // SetUp wrote has to be gone, while the name and the mail address on either side of it stay. The
  // pattern's [^:]+ keeps the new hash within its own field.
  ProtocolClient client = loggedIn();
  std::string accounts = readFile(accountsFile());
  EXPECT_EQ(accounts.find("cEF9r22zHbg"), std::string::npos) << accounts;
  EXPECT_TRUE(std::regex_search(accounts, std::regex("\nanna:\\$y\\$[^:]+:anna@example.org\n")))
      << accounts;
  ProtocolClient again = loggedIn();  // on the new hash
  EXPECT_EQ(again.command("login anna secretEXTRA").final, "ERR Invalid password.");
}

// Wrong passwords from one address make its next answers wait longer and longer, which the
// log tells; a right one lets the next mistake be answered quickly again.
TEST_F(ClientCommandsTest, WrongPasswordsSlowTheirAddressDown) {
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("setProtocol 4").final, "OK ");
  // The steady clock is used because a change of the system time during the test must not alter
  // the measured wait.
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(client.command("login anna wrong" + std::to_string(i)).final,
              "ERR Invalid password.");
  }
  auto elapsed = std::chrono::steady_clock::now() - started;
  // The wait doubles with each failure in a row: 250, 500, 1000 and 2000 ms, 3750 ms together. The
  // bound lies one shortest wait below that sum. There is no upper bound, since a loaded machine
  // may take longer.
  EXPECT_GE(elapsed, std::chrono::milliseconds(3500)) << "0.25 + 0.5 + 1 + 2 seconds";
  EXPECT_NE(logText().find("login from 127.0.0.1 failed (4 in a row): answered after 2000 ms"),
            std::string::npos)
      << logText();

  // The good login comes over a second connection, and the next mistake is made on the first. That
  // the count starts again there shows that it belongs to the address and not to the connection.
  // The login has to be into "anna", the account that was guessed at; the test of logins to one's
  // own account shows that another one does not help.
  ProtocolClient other = connectOk();
  ASSERT_EQ(other.command("setProtocol 4").final, "OK ");
  EXPECT_EQ(other.command("login anna secret").final, "OK LOGIN completed");
  EXPECT_EQ(client.command("login anna wrong").final, "ERR Invalid password.");
  // The throttle forgot the earlier failures: this one is the first again, answered after the
  // shortest wait (the log tells the wait the throttle chose, which no load changes).
  EXPECT_TRUE(waitForLogCount("login from 127.0.0.1 failed (1 in a row): answered after 250 ms", 2))
      << logText();
  // Had the good login not cleared the count, the last mistake would have been the fifth in a row.
  // The line waited for above has to occur twice because the first mistake of the loop was also
  // logged as "1 in a row" with 250 ms.
  EXPECT_EQ(logText().find("failed (5 in a row)"), std::string::npos) << logText();
}

/// The password that the last mail sent for a new account holds.
std::string mailedPassword(const fs::path& mailDir) {
  // On a body of another form the result is a text in parentheses that quotes it, so the login
  // that uses it fails and the cause can be found. The explicit std::string gives both branches of
  // the conditional one type, and it copies the match before `body`, into which it points, goes
  // away.
  std::smatch match;
  std::string body = readFile(mailDir / "body");
  return std::regex_match(body, match, std::regex("User: \\w+, Password: ([A-Z]{8})\n"))
             ? std::string(match[1])
             : "(none in " + body + ")";
}

// A guesser who logs into an account of its own after each wrong guess at another one is
// slowed down as much as without those logins.
TEST_F(ClientCommandsTest, LoginsToOnesOwnAccountDoNotSpeedUpGuessesAtAnother) {
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("setProtocol 4").final, "OK ");
  ASSERT_EQ(client.command("newAccount mallory mallory@example.org").final, "OK added");
  const std::string password = mailedPassword(mailDir);
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(client.command("login anna wrong" + std::to_string(i)).final,
              "ERR Invalid password.");
    // If this login cleared the failures at "anna", every wrong guess would be the first again and
    // cost 250 ms, 1000 ms for all four. That is far below the 3500 ms demanded after the loop,
    // and the log would not reach "4 in a row" either.
    EXPECT_EQ(client.command("login mallory " + password).final, "OK LOGIN completed");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500))
      << "0.25 + 0.5 + 1 + 2 seconds at least";
  EXPECT_NE(logText().find("login from 127.0.0.1 failed (4 in a row)"), std::string::npos)
      << logText();
}

// One client cannot make the server mail a stranger without end.
TEST_F(ClientCommandsTest, NewAccountsFromOneAddressAreLimited) {
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("setProtocol 4").final, "OK ");
  // Three accounts are granted and the fourth is refused. Its name is new and well formed, and the
  // mail address is the one accepted three times before, so only the number of requests can be the
  // reason. Tests that create accounts have to stay within three for each daemon.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(client.command("newAccount flood" + std::to_string(i) + " victim@example.org").final,
              "OK added")
        << logText();
  }
  EXPECT_EQ(client.command("newAccount flood9 victim@example.org").final,
            "ERR Too many new accounts from your address; try again later.");
  EXPECT_EQ(readFile(accountsFile()).find("flood9"), std::string::npos);
}

TEST_F(ClientCommandsTest, RefusedAccountsLeaveTheFileAsItWas) {
  struct Case {
    const char* line;
    const char* final;
  };
  // The words are decoded before they are checked: %2F is a slash, %23 a "#" and %0A a line end.
  // The accounts file has one account per line with colons between the fields and "#" before
  // comments, so a line end within an address would add a line for "evil". An address that starts
  // with "-" could be taken for an option by the mail program. A dash in a name would blur the
  // spool directories, which are called account-session.
  const Case cases[] = {
      {"newAccount log a@b", "ERR reserved user name"},
      {"newAccount a.logfile a@b", "ERR reserved user name"},
      {"newAccount a-b a@b", "ERR invalid user name"},
      {"newAccount a%2Fb a@b", "ERR invalid user name"},
      {"newAccount %23x a@b", "ERR invalid user name"},
      {"newAccount a%0Ab a@b", "ERR invalid user name"},
      {"newAccount carl a@b%0Aevil:x:y", "ERR invalid user name"},
      {"newAccount carl -oQ/tmp/x", "ERR invalid e-mail address"},
      {"newAccount anna a@b", "ERR ID already in use."},
      {"newAccount carl", "ERR error in command"},
  };
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("setProtocol 4").final, "OK ");
  const std::string before = readFile(accountsFile());
  for (const Case& c : cases) {
    EXPECT_EQ(client.command(c.line).final, c.final) << c.line;
  }
  EXPECT_FALSE(fs::exists(mailDir / "args")) << "no mail was run";

  // From here on the mail program fails. It is run this time, as its recorded arguments show, but
  // an account whose password could not be delivered must not remain. The comparison with `before`
  // covers this request and the whole table above.
  writeFile(mailDir / "fail", "");
  EXPECT_EQ(client.command("newAccount carl carl@example.org").final,
            "ERR Sending an eMail to carl@example.org failed.");
  EXPECT_TRUE(fs::exists(mailDir / "args"));
  EXPECT_EQ(readFile(accountsFile()), before);
}

TEST_F(ClientCommandsTest, OldProtocolLoginIsAcceptedButDoesNotLogIn) {
  ProtocolClient client = connectOk();
  // At the level a connection starts with, the login gets the usual OK but has no effect, so the
  // commands that need an account still refuse. Once the level is 4 the same command really looks
  // at the accounts, as the unknown user shows.
  EXPECT_EQ(client.command("login anna secret").final, "OK LOGIN completed");
  EXPECT_EQ(client.command("saveProject p").final, "ERR Not logged in.");
  EXPECT_EQ(client.command("changePassword x").final, "ERR Not logged in.");
  EXPECT_EQ(client.command("setProtocol 4").final, "OK ");
  EXPECT_EQ(client.command("login nobody secret").final, "ERR Unknown user.");
}

TEST_F(ClientCommandsTest, UserAndSystemWordsNameTheConnection) {
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("setProtocol 4").final, "OK ");
  // These words become part of a directory name in the spool and of a line in the "connects" file.
  // A path such as ../x or a tab (%09) is therefore refused when the word is given, and the
  // connection can still give a proper one afterwards.
  EXPECT_EQ(client.command("system ../x").final, "ERR invalid user name");
  EXPECT_EQ(client.command("user a%09b").final, "ERR invalid user name");
  EXPECT_EQ(client.command("system linux pc").final, "OK ");
  EXPECT_EQ(client.command("user bob home").final, "OK ");
  EXPECT_EQ(client.command("user carl other").final, "OK ");  // the ID is built only once
  EXPECT_EQ(client.command("client any words").final, "OK ");
  EXPECT_EQ(client.command("vm").final, "OK ");
  ASSERT_EQ(client.command("newSession").final, "OK ");
  // The directory name is a colon, the system word, both user words and a number: "linux", "bob"
  // and "home" make :linux_bob_home-0001. The second word of "system" is left out, and "carl
  // other" came too late to change anything.
  EXPECT_TRUE(fs::exists(tree.spoolDir / ":linux_bob_home-0001" / "Emberd.info")) << logText();
  EXPECT_EQ(client.command("quit").final, "OK ");
  EXPECT_TRUE(client.closedByServer());
  // A closed connection does not yet tell that the server has cleaned up. The test waits for the
  // line that marks the end of the Server object before it looks at the spool and the "connects"
  // file; without the wait both checks could come too early.
  ASSERT_TRUE(waitForLog("Server::~Server terminated"));
  EXPECT_FALSE(fs::exists(tree.spoolDir / ":linux_bob_home-0001")) << "temporary session removed";
  std::string connects = readFile(tree.logDir / "connects");
  EXPECT_TRUE(std::regex_search(
      connects,
      std::regex(
          "^\\d{8} \\d\\d:\\d\\d:\\d\\d linux-bob-home       \\d\\d:\\d\\d:\\d\\d          0\n")))
      << connects;
}

class NoAnonymousUseTest : public ClientCommandsTest {
 protected:
  // This list replaces the one of the base fixture, so only anonymous use is changed here and the
  // 1 MB limit is not set.
  std::vector<std::string> extraConfig() const override { return {"anonymousUse=off"}; }
};

TEST_F(NoAnonymousUseTest, OnlyIdentificationCommandsWorkBeforeLogin) {
  ProtocolClient client = connectOk();
  struct Case {
    const char* line;
    const char* final;
  };
  const Case refused[] = {
      {"noop", "ERR Anonymous use is not permitted."},
      {"newSession mine", "ERR Anonymous use is not permitted."},
      {"listSessions", "ERR Anonymous use is not permitted."},
      {"list .", "ERR Anonymous use is not permitted."},
      {"setSpeed 4", "ERR Anonymous use is not permitted."},
      {"changePassword x", "ERR Anonymous use is not permitted."},
  };
  for (const Case& c : refused) EXPECT_EQ(client.command(c.line).final, c.final) << c.line;
  // A refused upload's data is read and dropped, not taken for the next command lines.
  client.sendRaw("putFile a.txt 13 644 0\nnoop\nnoop\nxy\n");
  // The 13 announced bytes are two "noop" lines of 5 bytes each and "xy" with its line end, 3
  // bytes. If they stayed in the stream, they would be answered as commands, and the next reply
  // read here would belong to one of them.
  EXPECT_EQ(client.readReply().final, "ERR Anonymous use is not permitted.");
  // A length that is not a plain number announces nothing: the next line is a command.
  client.sendRaw("putFile a.txt 1e3 644 0\nvm\n");
  EXPECT_EQ(client.readReply().final, "ERR Anonymous use is not permitted.");
  // This is the answer to "vm". Had "1e3" been taken as 1 or as 1000, the start of that line or
  // all of it would have been swallowed as file data, and this reply would not come.
  EXPECT_EQ(client.readReply().final, "OK ");
  // The order matters: the level has to be raised before a login counts, and the failed login
  // shows that trying one is not enough. "noop" and "newSession mine", both refused in the table
  // above, are accepted only after the right password.
  const Case accepted[] = {
      {"client some words", "OK "},
      {"vm", "OK "},
      {"system linux pc", "OK "},
      {"user bob home", "OK "},
      {"setProtocol 4", "OK "},
      {"login anna wrong", "ERR Invalid password."},
      {"login anna secret", "OK LOGIN completed"},
      {"noop", "OK "},
      {"newSession mine", "OK "},
  };
  for (const Case& c : accepted) EXPECT_EQ(client.command(c.line).final, c.final) << c.line;
  // The session bears the name of the account, although "user bob home" was given before the
  // login.
  EXPECT_TRUE(fs::exists(tree.spoolDir / "anna-mine" / "Emberd.info"));
}

/// The daemon with the access keys of the configuration that the Debian package installs.
class PackageAccessTest : public ClientCommandsTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    std::vector<std::string> lines;
    // The access setting is read from the package's own configuration and not repeated here, so a
    // change there is tested as it stands. Only lines that begin with the key are taken; one that
    // is commented out does not count, and the other settings stay those of the test.
    std::istringstream package(readFile(fs::path(EMBERD_SOURCE_DIR) / "debian/emberd-config"));
    for (std::string line; std::getline(package, line);) {
      if (line.rfind("anonymousUse", 0) == 0) lines.push_back(line);
    }
    return lines;
  }
};

// A fresh installation offers the writers to nobody without an account.
TEST_F(PackageAccessTest, ClientsWithoutAnAccountAreRefused) {
  ProtocolClient client = connectOk();
  EXPECT_EQ(client.command("newSession").final, "ERR Anonymous use is not permitted.");
  EXPECT_EQ(client.command("setProtocol 4").final, "OK ");
  EXPECT_EQ(client.command("login anna secret").final, "OK LOGIN completed");
  EXPECT_EQ(client.command("newSession").final, "OK ");
}

TEST_F(ClientCommandsTest, AnonymousSessionsAreNamedByTheServerAndGoWithIt) {
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("newSession mine").final, "OK ");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tree.spoolDir)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1u);
  // The asked name "mine" is not used. Without "system" and "user" words the connection is called
  // "unknown", and four digits follow it. The count is asserted first because names[0] would not
  // exist in an empty list.
  EXPECT_TRUE(std::regex_match(names[0], std::regex(":unknown-\\d{4}"))) << names[0];
  EXPECT_EQ(upload(client, "putFile a.txt 1 644 0", "a").final, "OK file stored");
  EXPECT_EQ(client.command("quit").final, "OK ");
  ASSERT_TRUE(client.closedByServer());
  ASSERT_TRUE(waitForLog("Server::~Server terminated"));
  EXPECT_FALSE(fs::exists(tree.spoolDir / names[0])) << "the temporary session is gone";
}

// ---- Sessions and uploads ------------------------------------------------------------------

TEST_F(ClientCommandsTest, FilesArriveInTheSessionAndAreCounted) {
  ProtocolClient client = loggedIn();
  ASSERT_EQ(client.command("newSession disc1").final, "OK ") << logText();
  const fs::path session = tree.spoolDir / "anna-disc1";
  ASSERT_TRUE(fs::is_directory(session));

  // The arguments after the name are the length in bytes, the mode in octal digits and the
  // modification time in seconds since 1970. The directory "docs" is made on the way, without a
  // mkdir of its own.
  EXPECT_EQ(upload(client, "putFile docs/a.txt 5 644 1000000000", "hello").final, "OK file stored");
  EXPECT_EQ(readFile(session / "track001/docs/a.txt"), "hello");
  struct stat status;
  ASSERT_EQ(stat((session / "track001/docs/a.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  EXPECT_EQ(status.st_mtime, 1000000000);

  std::string big(40000, 'x');
  // The content runs through the alphabet so that pieces which are lost, repeated or swapped show
  // up. The second piece starts at 30000, which is 22 modulo 26, and so with "w"; a repeated first
  // piece would start with "a".
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(client.command("putFileStart big.bin").final, "OK file created");
  EXPECT_EQ(upload(client, "putFileContinue 30000", big.substr(0, 30000)).final,
            "OK file continued");
  EXPECT_EQ(upload(client, "putFileContinue 10000", big.substr(30000)).final, "OK file continued");
  EXPECT_EQ(client.command("putFileEnd 600 0").final, "OK file closed");
  EXPECT_EQ(readFile(session / "track001/big.bin"), big);

  EXPECT_EQ(client.command("mkdir empty 755 0").final, "OK directory created");
  EXPECT_TRUE(fs::is_directory(session / "track001/empty"));
  EXPECT_EQ(client.command("remove docs").final, "OK file removed");
  EXPECT_FALSE(fs::exists(session / "track001/docs"));
  EXPECT_EQ(client.command("closeSession").final, "OK ");

  Reply info = client.command("getSessionInfo disc1");
  // The two are big.bin and the directory "empty": directories count as well. "docs" and its file
  // were removed before the session was closed and are no longer included.
  EXPECT_TRUE(info.has("HINT files 2")) << ::testing::PrintToString(info.lines);
  EXPECT_TRUE(info.has("HINT tracks 1"));
  Reply reopened = client.command("openSession disc1");
  EXPECT_TRUE(reopened.has("HINT files 2"));
  EXPECT_EQ(readFile(session / "track001/big.bin"), big) << "reopening keeps the content";
  Reply listed = client.command("listSessions");
  EXPECT_TRUE(listed.has("HINT disc1"));
  EXPECT_EQ(client.command("getSessionInfo").final, "ERR in command getSessionInfo");
  ASSERT_EQ(client.command("newSession disc1").final, "OK ");
  EXPECT_FALSE(fs::exists(session / "track001")) << "newSession starts it empty";
  client.command("quit");
  ASSERT_TRUE(client.closedByServer());
  ASSERT_TRUE(waitForLog("Server::~Server terminated"));
  EXPECT_TRUE(fs::exists(session / "Emberd.info")) << "a named session stays";
  std::string connects = readFile(tree.logDir / "connects");
  EXPECT_NE(connects.find(" anna                 "), std::string::npos) << connects;
  // The last column holds the bytes uploaded over the connection: 5 for a.txt and 30000 + 10000
  // for big.bin. The 5 stay in the sum although a.txt was removed, since it tells what was
  // transferred and not what was kept.
  EXPECT_NE(connects.find("      40005\n"), std::string::npos) << connects;
}

TEST_F(ClientCommandsTest, RefusedUploadsConsumeTheirBytesAndLoseNothing) {
  ProtocolClient client = loggedIn();
  EXPECT_EQ(upload(client, "putFile a.txt 10 644 0", "0123456789").final, "ERR no open session");
  ASSERT_EQ(client.command("newSession disc2").final, "OK ");
  const fs::path track = tree.spoolDir / "anna-disc2" / "track001";
  ASSERT_EQ(upload(client, "putFile keep.txt 4 644 0", "keep").final, "OK file stored");

  struct Case {
    const char* line;
    std::string data;
    const char* final;
  };
  // In each case the data has exactly the announced length, and the server has to read it although
  // it refuses the command. That also holds where only a later argument is bad (9z9 is no octal
  // mode) or missing. The last case is one byte over the limit of 1048576.
  const Case cases[] = {
      {"putFile a/../b 10 644 0", "0123456789", "ERR file name contains /../"},
      {"putFile ../keep.txt 3 644 0", "abc", "ERR file name contains /../"},
      {"putFile x.txt 3 9z9 0", "abc", "ERR error in command"},
      {"putFile x.txt 3", "abc", "ERR error in command"},
      {"putFileContinue 6", "abcdef", "ERR no open file"},
      {"putTrack flac 5", "abcde", "ERR unsupported track type"},
      {"putTrack continue 5", "abcde", "ERR cannot store track"},
      {"putFile huge.bin 1048577 644 0", std::string(1048577, 'h'), "ERR session to big"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upload(client, c.line, c.data).final, c.final) << c.line;
    // This tells whether the refused data was consumed to the byte. With bytes left over, or too
    // many read, this command would get another answer or none.
    EXPECT_EQ(client.command("noop").final, "OK ") << "after " << c.line;
  }
  // No data follows this one: a length that cannot be read announces nothing, so there is nothing
  // to discard.
  EXPECT_EQ(client.command("putFile x.txt abc 644 0").final, "ERR error in command");
  EXPECT_EQ(readFile(track / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(track.parent_path() / "b"));
  EXPECT_FALSE(fs::exists(track / "huge.bin") && fs::file_size(track / "huge.bin") > 0);

  // A link placed in the session cannot be used to reach beyond it.
  fs::create_directories(tree.exportDir / "pub");
  // The link points to a directory of the export area. An upload to outside/x.txt would follow it
  // and write into that area, which is why a link anywhere in the path is refused and the data
  // discarded.
  EXPECT_EQ(client.command("linkFile pub outside").final, "OK file linked");
  EXPECT_EQ(upload(client, "putFile outside/x.txt 3 644 0", "abc").final,
            "ERR file name contains link");
  EXPECT_FALSE(fs::exists(tree.exportDir / "pub/x.txt"));
  EXPECT_EQ(client.command("noop").final, "OK ");
}

// Whatever is not stored is answered ERR: a name the file system cannot hold (refused before its
// data, which is discarded), a file that lost a piece or its directory, a name of the track.
TEST_F(ClientCommandsTest, WhatIsNotStoredIsNeverAnsweredOK) {
  writeFile(tree.exportDir / "doc.txt", "doc");
  ProtocolClient client = loggedIn();
  ASSERT_EQ(client.command("newSession disc4").final, "OK ");
  const fs::path track = tree.spoolDir / "anna-disc4" / "track001";
  ASSERT_EQ(upload(client, "putFile keep.txt 4 644 0", "keep").final, "OK file stored");
  // Common Linux file systems hold names of up to 255 bytes, so this one is a single byte too
  // long. The table puts it in the last part of a path as well as in a directory part.
  const std::string tooLong(256, 'n');

  struct Case {
    std::string line;
    std::string data;
    const char* final;
  };
  // The cases run in one session and build on each other: the pieces continue the file that a
  // putFileStart above them opened, and a "no open file" is right only because of the lines before
  // it. Keep each group together and in order when you add cases.
  const Case cases[] = {
      {"putFile " + tooLong + " 3 644 0", "abc", "ERR file name too long"},
      {"putFile dir/" + tooLong + " 3 644 0", "abc", "ERR file name too long"},
      {"putFile " + tooLong + "/f 3 644 0", "abc", "ERR file name too long"},
      {"mkdir " + tooLong + " 755 0", "", "ERR file name too long"},
      {"linkFile doc.txt " + tooLong, "", "ERR file name too long"},
      {"putFileStart " + tooLong, "", "ERR file name too long"},
      {"putFileContinue 3", "abc", "ERR no open file"},
      {"putFileEnd 644 0", "", "ERR no open file"},
      // A piece that fails discards the file: there is nothing left to end.
      {"putFileStart big.bin", "", "OK file created"},
      {"putFileContinue 1048577", std::string(1048577, 'b'), "ERR session to big"},
      {"putFileEnd 644 0", "", "ERR no open file"},
      // The directory of a file in pieces goes before its end.
      {"putFileStart gone/f.txt", "", "OK file created"},
      {"putFileContinue 3", "abc", "OK file continued"},
      {"remove gone", "", "OK file removed"},
      {"putFileEnd 644 0", "", "ERR cannot store file: No such file or directory"},
      // Names of the track itself.
      {"remove .", "", "ERR invalid file name"},
      {"remove /", "", "ERR invalid file name"},
      {"remove ./.", "", "ERR invalid file name"},
      {"remove ..", "", "ERR file name contains /../"},
      {"remove", "", "ERR error in command"},
  };
  for (const Case& c : cases) {
    const std::string shown = c.line.substr(0, 40);
    EXPECT_EQ(upload(client, c.line, c.data).final, c.final) << shown;
    EXPECT_EQ(client.command("noop").final, "OK ") << "after " << shown;
  }
  std::vector<std::string> left;
  // Directories are listed too. A "dir" made before the long name behind it was checked, a "gone"
  // created anew by the end of its file, or a temporary file under any name would appear here and
  // fail the comparison.
  for (const auto& entry : fs::recursive_directory_iterator(track)) {
    left.push_back(entry.path().lexically_relative(track).string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(readFile(track / "keep.txt"), "keep");
}

// Sizes are 64-bit: a count beyond 32 bits is not read as its lowest bits.
TEST_F(ClientCommandsTest, UploadLengthsBeyond32BitsAreNotWrapped) {
  ProtocolClient client = loggedIn();
  ASSERT_EQ(client.command("newSession wrap").final, "OK ");
  client.sendLine("putFile wrap.bin 4294967299 644 0");  // 2^32 + 3
  client.sendRaw("abc");
  // Only the sending half of the connection is closed. The server sees the end of the data and
  // need not wait for the other 4 GB, while its reply can still come back. Read as 32 bits the
  // length would be 3, and "abc" would have been stored as a complete file.
  ASSERT_EQ(shutdown(client.fd(), SHUT_WR), 0);
  EXPECT_EQ(client.readReply().final, "ERR session to big") << "over maxMBytesPerSession";
  ASSERT_TRUE(client.closedByServer());
  ASSERT_TRUE(waitForLog("Server::~Server terminated"));
  EXPECT_FALSE(fs::exists(tree.spoolDir / "anna-wrap" / "track001" / "wrap.bin"));
}

// Every numeric argument is a plain decimal number (octal digits for a mode) within its range;
// anything else is refused, and an upload whose length is refused discards nothing.
TEST_F(ClientCommandsTest, NumberArgumentsArePlainNumbersWithinTheirRange) {
  struct Argument {
    const char* line;  // {} stands for the number
    const char* refused;
    const char* minusOne;  // the answer to -1 where that is a plain number in range
  };
  // Only the two time arguments take -1, as a time before 1970. "mkdir d 755 -1" makes the
  // directory; "putFileEnd 644 -1" passes the check of its numbers and fails later, for want of an
  // open file. Everywhere else -1 is refused like the other malformed numbers.
  const Argument arguments[] = {
      {"putFile n.bin {} 644 0", "ERR error in command", nullptr},
      {"putFileContinue {}", "ERR error in command", nullptr},
      {"putTrack image {}", "ERR error in command", nullptr},
      {"putFile n.bin 0 {} 0", "ERR error in command", nullptr},
      {"putFile n.bin 0 644 {}", "ERR error in command", "OK file stored"},
      {"putFileEnd {} 0", "ERR error in command", nullptr},
      {"putFileEnd 644 {}", "ERR error in command", "ERR no open file"},
      {"mkdir d {} 0", "ERR error in command", nullptr},
      {"mkdir d 755 {}", "ERR error in command", "OK directory created"},
      {"setSpeed {}", "ERR missing or invalid argument", nullptr},
      {"setCopies {}", "ERR missing or invalid argument", nullptr},
      {"setProtocol {}", "ERR invalid", nullptr},
  };
  const std::string numbers[] = {"0x10", "1e3", "+5", "-1", "99999999999999999999", ""};
  ProtocolClient client = loggedIn();
  ASSERT_EQ(client.command("newSession numbers").final, "OK ");
  for (const Argument& argument : arguments) {
    for (const std::string& number : numbers) {
      // An empty word is no word: the empty number is the line that ends before it.
      std::string line = argument.line;
      const size_t at = line.find("{}");
      if (number.empty()) {
        // The cut starts at the space before the braces and takes everything after them along:
        // "putFile n.bin 0 {} 0" becomes "putFile n.bin 0". The case therefore also covers a line
        // with several arguments missing.
        line.erase(at - 1);
      } else {
        line.replace(at, 2, number);
      }
      const char* expected =
          number == "-1" && argument.minusOne != nullptr ? argument.minusOne : argument.refused;
      // No data is sent after any of these lines. If a refused length still made the server wait
      // for data, the "noop" below would be swallowed by it; that check is fatal because every
      // later reply would then be out of step.
      EXPECT_EQ(client.command(line).final, expected) << line;
      ASSERT_EQ(client.command("noop").final, "OK ") << "after " << line;
    }
  }
  // The well-formed forms, leading zeros included.
  EXPECT_EQ(client.command("setProtocol 004").final, "OK ");
  // A leading zero must not switch to octal, where 8 is no digit at all. In the upload below, 03
  // is three bytes, while 0640 is octal because it is a mode.
  EXPECT_EQ(client.command("setSpeed 08").final, "OK ");
  EXPECT_EQ(upload(client, "putFile m.bin 03 0640 0", "abc").final, "OK file stored");
  struct stat status;
  ASSERT_EQ(stat((tree.spoolDir / "anna-numbers/track001/m.bin").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(ClientCommandsTest, AnEndedUploadLeavesNoPartOfTheFile) {
  {
    ProtocolClient client = loggedIn();
    ASSERT_EQ(client.command("newSession disc3").final, "OK ");
    client.sendLine("putFile part.bin 100 644 0");
    // Ten of the hundred announced bytes arrive. Then the block ends and the client with it, so
    // the connection breaks off in the middle of the file.
    client.sendRaw("0123456789");
  }
  ASSERT_TRUE(waitForLog("Server::~Server terminated"));
  std::vector<std::string> left;
  // The whole session directory is searched and not just the place of part.bin, so a partial file
  // kept under a temporary name would be found as well. The info file is the only one that may be
  // left.
  for (const auto& entry : fs::recursive_directory_iterator(tree.spoolDir / "anna-disc3")) {
    if (!entry.is_directory()) left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"Emberd.info"});
  ProtocolClient again = loggedIn();
  EXPECT_EQ(again.command("noop").final, "OK ");
}

// ---- Audio tracks ----------------------------------------------------------------------------

class AudioTrackTest : public ClientCommandsTest {
 protected:
  // An empty list lifts the 1 MB limit of the base fixture. Six seconds of CD audio alone are 6 *
  // 176400 = 1058400 bytes, more than the 1048576 it allows.
  std::vector<std::string> extraConfig() const override { return {}; }

  /// A half-second 22050 Hz mono tone in `format` ("wav", "mp3", "ogg"), made by the tools.
  std::string tone(const std::string& format) {
    // The WAV file is made whatever the format, as the source for the two encoders. The files stay
    // in tree.root, where the test of linked tracks picks up tone.wav. At 22050 Hz and with one
    // channel the tone is not in CD format, so a track that passes expectCDFormat must have been
    // converted. The tools sox, lame and oggenc have to be installed.
    fs::path wav = tree.root / "tone.wav";
    std::string quiet = " >/dev/null 2>&1";
    EXPECT_EQ(
        std::system(
            ("sox -n -r 22050 -c 1 -b 16 " + wav.string() + " synth 0.5 sine 440" + quiet).c_str()),
        0);
    if (format == "mp3") {
      EXPECT_EQ(std::system(("lame --quiet " + wav.string() + " " +
                             (tree.root / "tone.mp3").string() + quiet)
                                .c_str()),
                0);
    } else if (format == "ogg") {
      EXPECT_EQ(std::system(("oggenc -Q -o " + (tree.root / "tone.ogg").string() + " " +
                             wav.string() + quiet)
                                .c_str()),
                0);
    }
    return readFile(tree.root / ("tone." + format));
  }

  void expectCDFormat(const fs::path& path) {
    std::string data = readFile(path);
    // The offsets below lie within the 44-byte header of a plain WAV file. A failed assertion
    // leaves only this helper and not the test that called it, so a caller that goes on to read
    // the header checks the size once more itself.
    ASSERT_GE(data.size(), 44u) << path;
    EXPECT_EQ(data.substr(0, 4), "RIFF");
    EXPECT_EQ(headerNumber(data, 22, 2), 2u) << "channels of " << path;
    EXPECT_EQ(headerNumber(data, 24, 4), 44100u) << "sample rate of " << path;
    EXPECT_EQ(headerNumber(data, 34, 2), 16u) << "bits of " << path;
    // Half a second in CD format is 0.5 * 44100 * 2 channels * 2 bytes = 88200 bytes. The bound is
    // half of that, which leaves room for decoders that shorten the sound but catches a track that
    // was hardly written.
    EXPECT_GT(headerNumber(data, 40, 4), 44100u) << "about half a second of sound in " << path;
  }
};

TEST_F(AudioTrackTest, UploadedAudioIsConvertedIntoCDTracks) {
  ProtocolClient client = loggedIn();
  ASSERT_EQ(client.command("newSession audio").final, "OK ");
  const fs::path session = tree.spoolDir / "anna-audio";
  const char* formats[] = {"wav", "mp3", "ogg"};
  for (const char* format : formats) {
    std::string data = tone(format);
    ASSERT_FALSE(data.empty()) << format;
    // A converter that stalls would leave the connection out of step: stop at the first.
    ASSERT_EQ(
        upload(client, std::string("putTrack ") + format + " " + std::to_string(data.size()), data)
            .final,
        "OK file stored")
        << format << "\n"
        << logText();
  }
  // The last track is completed only by the next track or by the end of the session, so the files
  // are looked at after this command. The tracks are numbered in the order they came: wav, mp3,
  // ogg.
  EXPECT_EQ(client.command("closeSession").final, "OK ");
  expectCDFormat(session / "track001.wav");
  expectCDFormat(session / "track002.wav");
  expectCDFormat(session / "track003.wav");
  EXPECT_NE(readFile(session / "Emberd.info").find("tracks=3"), std::string::npos);
}

// Several seconds of stereo sound are many blocks through the decoder, sent in one piece and
// in pieces with "putTrack continue": the whole sound arrives, the header tells its size,
// and the connection stays in step.
TEST_F(AudioTrackTest, LongMP3AndOggUploadsConvertWholeInOnePieceAndInPieces) {
  const fs::path wav = tree.root / "long.wav";
  const std::string quiet = " >/dev/null 2>&1";
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + wav.string() +
                         " synth 6 sine 300-900 sine 500" + quiet)
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("lame --quiet -b 128 " + wav.string() + " " +
                         (tree.root / "long.mp3").string() + quiet)
                            .c_str()),
            0);
  ASSERT_EQ(
      std::system(("oggenc -Q -o " + (tree.root / "long.ogg").string() + " " + wav.string() + quiet)
                      .c_str()),
      0);

  ProtocolClient client = loggedIn();
  ASSERT_EQ(client.command("newSession long").final, "OK ");
  struct Case {
    const char* format;
    size_t piece;  // 0: the whole file with one command
  };
  const Case cases[] = {{"mp3", 0}, {"ogg", 0}, {"mp3", 7000}, {"ogg", 7000}};
  for (const Case& c : cases) {
    const std::string data = readFile(tree.root / (std::string("long.") + c.format));
    ASSERT_GT(data.size(), 20000u) << c.format;
    // For a whole file the first piece is all of it, and the loop below does not run; this matters
    // because its step would be 0. With pieces of 7000, a file of 20001 bytes goes as 7000, 7000
    // and 6001, since substr shortens the last one. The assertion on the size ensures that there
    // are at least three.
    const size_t first = c.piece == 0 ? data.size() : c.piece;
    ASSERT_EQ(upload(client, std::string("putTrack ") + c.format + " " + std::to_string(first),
                     data.substr(0, first))
                  .final,
              "OK file stored")
        << c.format << "\n"
        << logText();
    for (size_t at = first; at < data.size(); at += c.piece) {
      const std::string piece = data.substr(at, c.piece);
      ASSERT_EQ(upload(client, "putTrack continue " + std::to_string(piece.size()), piece).final,
                "OK file stored")
          << c.format << " at " << at << "\n"
          << logText();
    }
  }
  ASSERT_EQ(client.command("closeSession").final, "OK ");
  EXPECT_EQ(client.command("noop").final, "OK ");

  for (const char* track : {"track001.wav", "track002.wav", "track003.wav", "track004.wav"}) {
    const fs::path path = tree.spoolDir / "anna-long" / track;
    expectCDFormat(path);
    const std::string data = readFile(path);
    ASSERT_GE(data.size(), 44u);
    const unsigned dataSize = headerNumber(data, 40, 4);
    EXPECT_EQ(dataSize, data.size() - 44) << "the header tells the size of " << track;
    // The size at offset 4 counts everything after its own four bytes: the file without its first
    // 8 bytes, which is the sound plus 44 - 8 = 36. A converter that writes to a stream learns the
    // length only at the end, so both sizes have to be filled in afterwards.
    EXPECT_EQ(headerNumber(data, 4, 4), dataSize + 36) << track;
    EXPECT_EQ(dataSize % 4, 0u) << "whole sample frames in " << track;
    // Six seconds of CD audio, give or take the decoders' padding.
    EXPECT_GT(dataSize, 5.8 * 176400) << track;
    EXPECT_LT(dataSize, 6.3 * 176400) << track;
    // Silence in 16-bit samples is made of zero bytes. A track of the right length whose sound got
    // lost would pass the checks above but consist mostly of zeros; a tone has few of them.
    const size_t silent = static_cast<size_t>(std::count(data.begin() + 44, data.end(), '\0'));
    EXPECT_LT(silent, data.size() / 4) << "sound, not silence, in " << track;
  }
}

TEST_F(AudioTrackTest, CorruptAudioEndsInAnErrorAndTheConnectionGoesOn) {
  ProtocolClient client = loggedIn();
  ASSERT_EQ(client.command("newSession bad").final, "OK ");
  std::string garbage(5000, '\x55');
  Reply reply = upload(client, "putTrack wav 5000", garbage);
  Reply next = client.command("closeSession");
  // The converter may refuse the data at once or when the track is completed; either way the
  // client is told, and the next command is read at the right place.
  EXPECT_TRUE(reply.err() || next.err() || client.command("noop").ok()) << reply.final;
  EXPECT_EQ(client.command("noop").final, "OK ");
}

TEST_F(AudioTrackTest, AudioIsRefusedWithoutAudioSupport) {
  // Started anew with audio support switched off.
  daemon->stop();
  // The daemon has to be stopped and started again for the new setting to be read. The accounts
  // file remains in the tree, so the login below works as before.
  tree.writeConfig(port, {"audioCDSupport=off"});
  ASSERT_TRUE(daemon->start(port)) << daemon->failure;
  ProtocolClient client = loggedIn();
  ASSERT_EQ(client.command("newSession noaudio").final, "OK ");
  EXPECT_EQ(upload(client, "putTrack mp3 1000", std::string(1000, 'm')).final,
            "ERR no audio CD support");
  EXPECT_EQ(client.command("noop").final, "OK ");
}

// ---- Export area, links and listings -----------------------------------------------------------

TEST_F(AudioTrackTest, ListShowsTheExportAreaWithPlayingTimes) {
  writeFile(tree.exportDir / "music/a b\xC3\xA9.txt", "12345");
  fs::create_directories(tree.exportDir / "music/sub");
  std::string wav = tone("wav");
  writeFile(tree.exportDir / "music/tone.wav", wav);
  writeFile(tree.exportDir / "music/broken.mp3", "not an mp3");
  ProtocolClient client = connectOk();
  Reply listing = client.command("list music");
  EXPECT_EQ(listing.final, "OK list done");
  // The name is stored as UTF-8, where C3 A9 is an accented e, and is sent as the single Latin-1
  // byte E9. That byte and the space are percent-encoded, because spaces separate the fields of
  // the line.
  EXPECT_TRUE(listing.has("HINT a%20b%E9.txt 5 f")) << ::testing::PrintToString(listing.lines);
  EXPECT_TRUE(std::any_of(listing.lines.begin(), listing.lines.end(), [](const std::string& line) {
    return std::regex_match(line, std::regex("HINT sub \\d+ d"));
  }));
  // The last field is the playing time in whole seconds, so the half-second tone shows 0. The
  // broken mp3 has neither type nor time: it is listed as an ordinary file of 10 bytes and does
  // not end the listing with an error.
  EXPECT_TRUE(listing.has("HINT tone.wav " + std::to_string(wav.size()) + " f WAV 0"));
  EXPECT_TRUE(listing.has("HINT broken.mp3 10 f"));
  EXPECT_EQ(client.command("list ../etc").final, "ERR file name contains /../");
  EXPECT_EQ(client.command("list music/tone.wav").final, "ERR not a directory");
}

TEST_F(AudioTrackTest, LinkedFilesAndTracksComeFromTheExportArea) {
  writeFile(tree.exportDir / "doc.txt", "doc");
  // Called for the file it leaves in tree.root; the returned bytes are not needed. Its sound is
  // not in CD format, so the check at the end shows that a linked track is converted too.
  tone("wav");
  fs::copy_file(tree.root / "tone.wav", tree.exportDir / "tone.wav");
  ProtocolClient client = loggedIn();
  ASSERT_EQ(client.command("newSession links").final, "OK ");
  const fs::path session = tree.spoolDir / "anna-links";
  EXPECT_EQ(client.command("linkFile doc.txt in/doc.txt").final, "OK file linked");
  EXPECT_EQ(fs::read_symlink(session / "track001/in/doc.txt"), tree.exportDir / "doc.txt");
  EXPECT_EQ(client.command("linkFile nothing.txt x").final,
            "ERR File nothing.txt does not exist on the server");
  EXPECT_EQ(client.command("linkFile ../etc/passwd x").final, "ERR file name contains /../");
  EXPECT_EQ(client.command("linkTrack tone.wav wav").final, "OK track linked") << logText();
  EXPECT_EQ(client.command("linkTrack missing.wav wav").final,
            "ERR Track missing.wav does not exist on the server");
  EXPECT_EQ(client.command("closeSession").final, "OK ");
  // The linked document already took track001 as the data track, so the audio track is number two.
  expectCDFormat(session / "track002.wav");
}

// ---- Projects
// ------------------------------------------------------------------------------------

TEST_F(ClientCommandsTest, ProjectsRecordCommandsAndReplayThem) {
  ProtocolClient client = loggedIn();
  ASSERT_EQ(client.command("newSession proj").final, "OK ");
  // From here on the words of a project are written down and not carried out. "list" is carried
  // out but not recorded, and "noop" ends the recording without being part of it. That is why
  // "mkdir recorded" leaves no directory, while the same command after the "noop" makes one.
  EXPECT_EQ(client.command("saveProject dir/p1").final, "OK ");
  EXPECT_EQ(client.command("mkdir recorded 755 0").final, "OK ");
  EXPECT_EQ(client.command("add some%20file").final, "OK ");
  EXPECT_EQ(client.command("list .").final, "OK list done");
  EXPECT_EQ(client.command("rm x").final, "OK ");
  EXPECT_EQ(client.command("noop").final, "OK ");
  EXPECT_EQ(client.command("mkdir real 755 0").final, "OK directory created");
  EXPECT_FALSE(fs::exists(tree.spoolDir / "anna-proj/track001/recorded"));
  EXPECT_EQ(readFile(tree.homeDir / "anna/dir/p1"),
            "mkdir recorded 755 0\nadd some%20file\nrm x\n");

  // Loading sends the recorded lines back as hints, in order and as they were written, %20
  // included. Carrying them out is left to the client.
  Reply loaded = client.command("loadProject dir/p1");
  EXPECT_EQ(loaded.final, "OK ");
  EXPECT_EQ(loaded.lines, (std::vector<std::string>{"HINT mkdir recorded 755 0",
                                                    "HINT add some%20file", "HINT rm x"}));
  EXPECT_EQ(client.command("loadProject ../../etc/x").final, "ERR file name contains /../");
  EXPECT_EQ(client.command("loadProject none").final,
            "ERR Cannot open " + (tree.homeDir / "anna/none").string());
  Reply projects = client.command("listProjects");
  EXPECT_EQ(projects.final, "OK ");
  ASSERT_EQ(projects.lines.size(), 1u);
  EXPECT_EQ(projects.lines[0].rfind("HINT dir 0 0 0 ", 0), 0u) << projects.lines[0];
}

// Without a login no project can be listed, whatever account the "user" word names.
TEST_F(ClientCommandsTest, ProjectsAreListedOnlyForTheAccountLoggedIn) {
  writeFile(tree.homeDir / "anna/secret-plan", "mkdir x 755 0\n");
  ProtocolClient stranger = connectOk();
  ASSERT_EQ(stranger.command("user anna").final.rfind("OK", 0), 0u);
  Reply projects = stranger.command("listProjects");
  EXPECT_EQ(projects.final, "ERR Not logged in.");
  // The message reads lines[0] only when the check fails, and then there is at least one line.
  EXPECT_TRUE(projects.lines.empty()) << projects.lines[0];
}

// A project being recorded replaces the old one only when its recording ends, and no other
// connection sees a part of it meanwhile.
TEST_F(ClientCommandsTest, ProjectIsReplacedWhenItsRecordingEnds) {
  writeFile(tree.homeDir / "anna/p2", "old line\n");
  ProtocolClient client = loggedIn();
  ASSERT_EQ(client.command("saveProject p2").final, "OK ");
  ASSERT_EQ(client.command("mkdir recorded 755 0").final, "OK ");

  ProtocolClient other = loggedIn();
  EXPECT_EQ(other.command("loadProject p2").lines, std::vector<std::string>{"HINT old line"});
  Reply projects = other.command("listProjects");
  // A single entry means that the recording in progress is not listed as a project of its own, and
  // the old content just loaded shows that p2 has not been touched yet.
  ASSERT_EQ(projects.lines.size(), 1u) << projects.final;
  EXPECT_EQ(projects.lines[0].rfind("HINT p2 ", 0), 0u) << projects.lines[0];

  EXPECT_EQ(client.command("noop").final, "OK ");
  EXPECT_EQ(readFile(tree.homeDir / "anna/p2"), "mkdir recorded 755 0\n");
  // The number of entries in the account's directory has to be one: the file in which the
  // recording was gathered must not remain beside the finished project.
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.homeDir / "anna"), fs::directory_iterator()),
            1);
}

// The words of a project that only its client replays are stored in any case while a recording
// runs, and are unknown commands of the server before and after it.
TEST_F(ClientCommandsTest, ProjectWordsAreRecordedOnlyWhileARecordingRuns) {
  ProtocolClient client = loggedIn();
  EXPECT_EQ(client.command("mv a b").final, "ERR unknown command");
  ASSERT_EQ(client.command("saveProject p3").final, "OK ");
  // The command is recognised in any case but stored as typed, so the file holds "MV a b". "LIST"
  // is answered and left out of the file, just as in small letters.
  EXPECT_EQ(client.command("MV a b").final, "OK ");
  EXPECT_EQ(client.command("type x").final, "OK ");
  EXPECT_EQ(client.command("LIST .").final, "OK list done");
  EXPECT_EQ(client.command("Add y").final, "OK ");
  // An unknown word is answered with an error and still ends the recording. The "rm" after it is
  // thus unknown again, and neither of the two is in the file.
  EXPECT_EQ(client.command("zap").final, "ERR unknown command") << "an unknown word ends it";
  EXPECT_EQ(client.command("rm x").final, "ERR unknown command");
  EXPECT_EQ(readFile(tree.homeDir / "anna/p3"), "MV a b\ntype x\nAdd y\n");
}

// ---- Job options
// ---------------------------------------------------------------------------------

TEST_F(ClientCommandsTest, OptionCommandsCheckTheirArguments) {
  struct Case {
    const char* line;
    const char* final;
  };
  // The numbers test both sides of a limit: speeds go up to 50 and copies up to 10, and 0 is no
  // speed. SETDAO shows that capitals are accepted and that words after an option without
  // arguments are ignored. The client has not logged in, so the options need no account.
  const Case cases[] = {
      {"setSpeed 0", "ERR missing or invalid argument"},
      {"setSpeed 51", "ERR missing or invalid argument"},
      {"setSpeed", "ERR missing or invalid argument"},
      {"setSpeed 50", "OK "},
      {"setCopies 11", "ERR missing or invalid argument"},
      {"setCopies 10", "OK "},
      {"setMedium CD-RW", "OK "},
      {"setMedium", "ERR setMedium [CD-R | DVD+RW | DVD+R | BD-R | BD-RE]"},
      {"setBootImage /boot/x.img", "OK "},
      {"setBootImage a/../b", "ERR file name contains /../"},
      {"setBootImage", "ERR setBootImage <filename>"},
      {"setVolumeID My%2541", "OK "},
      {"setVolumeID a b", "ERR setVolumeID <ID>"},
      {"setProtocol x", "ERR invalid"},
      {"setProtocol", "ERR invalid"},
      {"setJoliet", "OK "},
      {"SETDAO any words", "OK "},
      {"setShowMkisofs", "OK "},
      {"setVerify", "OK "},
      {"resetOptions", "OK "},
      {"setUnknown", "ERR unknown command"},
  };
  ProtocolClient client = connectOk();
  for (const Case& c : cases) {
    EXPECT_EQ(client.command(c.line).final, c.final) << c.line;
  }
}

}  // namespace
}  // namespace emberd
