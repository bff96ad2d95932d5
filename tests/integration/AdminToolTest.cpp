// emberd-admin on the accounts file of a running daemon: the accounts it makes, resets,
// disables and deletes are what the daemon's logins see, and every refusal says why with its
// own exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/RunProgram.h"
#include "support/StandInMail.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using test_support::DaemonTest;
using test_support::ProgramRun;
using test_support::ProtocolClient;
using test_support::readFile;
using test_support::writeFile;

class AdminToolTest : public DaemonTest {
 protected:
  // The accounts file and the mail program are in place before the base class's SetUp, because the
  // daemon is already running when that returns.
  void SetUp() override {
    // Anna's password is "secret", as the last login of the first test shows. Her entry has the
    // old kind of hash, which "list" names "old-hash".
    writeFile(tree.configDir / "accounts", "# accounts\nanna:cEF9r22zHbg:anna@example.org\n");
    mailDir = tree.root / "mailbin";
    test_support::writeStandInMail(mailDir, test_support::MailRecording::lastMessage);
    DaemonTest::SetUp();
  }

  /// Runs emberd-admin on the daemon's configuration, with the stand-in mail first on PATH.
  ProgramRun admin(std::vector<std::string> arguments) {
    // The vector is the function's own copy, so the caller's arguments keep their order. An empty
    // list still gives a valid command line of just the program.
    arguments.insert(arguments.begin(), std::string(EMBERD_BIN_DIR) + "/emberd-admin");
    // getenv gives null when PATH is unset, and a std::string must not be built from null, hence
    // the empty string in its place below.
    const char* path = std::getenv("PATH");
    return test_support::runProgram(
        arguments, {{"EmberdConfig", tree.configFile.string()},
                    {"PATH", mailDir.string() + ":" + (path != nullptr ? path : "")}});
  }

  /// The password in a line "User: ID, Password: P".
  static std::string passwordIn(const std::string& text) {
    std::smatch match;
    // Exactly eight capitals and a line end must follow "Password: ", so a password of nine
    // letters gives no match and the result is empty. Callers assert that it is not empty before
    // they log in with it.
    if (!std::regex_search(text, match, std::regex("Password: ([A-Z]{8})\n"))) return "";
    return match[1];
  }

  std::string login(const std::string& id, const std::string& password) {
    // A new connection for each call, so no earlier login or protocol choice carries over into the
    // answer. The check below is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    ProtocolClient client = connectOk();
    EXPECT_EQ(client.command("setProtocol 4").final, "OK ");
    return client.command("login " + id + " " + password).final;
  }

  fs::path mailDir;
};

TEST_F(AdminToolTest, AddedAccountLogsInThroughTheDaemonUntilDisabledOrDeleted) {
  ProgramRun added = admin({"add", "bert", "bert@example.org"});
  ASSERT_EQ(added.status, 0) << added.output;
  const std::string password = passwordIn(added.output);
  ASSERT_FALSE(password.empty()) << added.output;
  // The line break before the name ties the match to the start of an entry; "$y$" is the prefix of
  // a yescrypt hash, so the new password is not stored in the old form.
  EXPECT_NE(readFile(tree.configDir / "accounts").find("\nbert:$y$"), std::string::npos);
  EXPECT_EQ(login("bert", password), "OK LOGIN completed");

  ProgramRun reset = admin({"reset", "bert"});
  ASSERT_EQ(reset.status, 0) << reset.output;
  const std::string newPassword = passwordIn(reset.output);
  EXPECT_NE(newPassword, password);
  // The old password has to fail before the new one is tried: a reset that merely added a password
  // would pass the second login alone.
  EXPECT_EQ(login("bert", password), "ERR Invalid password.");
  EXPECT_EQ(login("bert", newPassword), "OK LOGIN completed");

  ASSERT_EQ(admin({"disable", "bert"}).status, 0);
  // Uses the valid password, so the refusal can come from the disabling alone and not from a
  // mismatch.
  EXPECT_EQ(login("bert", newPassword), "ERR Account disabled.");
  ProgramRun listed = admin({"list"});
  EXPECT_EQ(listed.status, 0) << listed.output;
  // The column widths may vary, but the two lines must follow each other directly, with anna
  // first.
  EXPECT_TRUE(std::regex_search(listed.output, std::regex("anna +old-hash +anna@example.org\n"
                                                          "bert +disabled +bert@example.org\n")))
      << listed.output;

  ASSERT_EQ(admin({"delete", "bert"}).status, 0);
  EXPECT_EQ(login("bert", newPassword), "ERR Unknown user.");
  EXPECT_EQ(login("anna", "secret"), "OK LOGIN completed") << "the other account is untouched";
}

TEST_F(AdminToolTest, MailedPasswordIsNotPrinted) {
  ProgramRun added = admin({"add", "carl", "carl@example.org", "--mail"});
  ASSERT_EQ(added.status, 0) << added.output;
  EXPECT_EQ(readFile(mailDir / "args"), "-s\nAshline Account\ncarl@example.org\n");
  const std::string password = passwordIn(readFile(mailDir / "body"));
  ASSERT_FALSE(password.empty());
  EXPECT_EQ(added.output.find(password), std::string::npos) << added.output;
  EXPECT_EQ(login("carl", password), "OK LOGIN completed");

  const std::string before = readFile(tree.configDir / "accounts");
  // An empty file is enough, as its presence counts. The new name dora keeps "ID already in use"
  // from being the reason of the failure.
  writeFile(mailDir / "fail", "");
  ProgramRun failed = admin({"add", "dora", "dora@example.org", "--mail"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.output, "emberd-admin: Sending an eMail to dora@example.org failed.\n");
  EXPECT_EQ(readFile(tree.configDir / "accounts"), before) << "no account without its mail";
}

TEST_F(AdminToolTest, RefusalsSayWhyWithTheirExitStatus) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;  // the first line of the output
  };
  // Status 1 stands for a request that was understood but refused, 2 for a command line that is
  // wrong in itself. "-oQ" in the place of the address is taken as an option and so never becomes
  // an argument of the mail program.
  const Case cases[] = {
      {{"add", "anna", "a@b"}, 1, "emberd-admin: ID already in use."},
      {{"add", "log", "a@b"}, 1, "emberd-admin: reserved user name"},
      {{"add", "a-b", "a@b"}, 1, "emberd-admin: invalid user name"},
      {{"add", "carl", "-oQ"}, 2, "emberd-admin: unknown option -oQ"},
      {{"reset", "nobody"}, 1, "emberd-admin: no account nobody"},
      {{"delete", "nobody"}, 1, "emberd-admin: no account nobody"},
      {{"disable", "nobody"}, 1, "emberd-admin: no account nobody"},
      {{"add", "carl"}, 2, "usage: emberd-admin [--config FILE] COMMAND"},
      {{"list", "--mail"}, 2, "usage: emberd-admin [--config FILE] COMMAND"},
      {{"rename", "anna"}, 2, "usage: emberd-admin [--config FILE] COMMAND"},
      {{}, 2, "usage: emberd-admin [--config FILE] COMMAND"},
      {{"--config", (tree.root / "none" / "config").string(), "list"},
       1,
       "emberd-admin: Cannot open "},
  };
  const std::string before = readFile(tree.configDir / "accounts");
  for (const Case& c : cases) {
    ProgramRun run = admin(c.arguments);
    // The case without arguments has no element 0 to show.
    std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(run.status, c.status) << shown << ": " << run.output;
    // Searching backwards from position 0 can match at the start only, so this is a test for a
    // prefix.
    EXPECT_EQ(run.output.rfind(c.message, 0), 0u) << shown << ": " << run.output;
  }
  EXPECT_EQ(readFile(tree.configDir / "accounts"), before);
}

TEST_F(AdminToolTest, SettingsAreSetAndShownBesideTheUntouchedAccountsFile) {
  const std::string accountsBefore = readFile(tree.configDir / "accounts");
  ProgramRun set = admin({"set", "anna", "admin=on", "priority=7", "discs_per_day=10"});
  ASSERT_EQ(set.status, 0) << set.output;
  ASSERT_EQ(admin({"set", "--anonymous", "copies_per_job=1", "notify=off"}).status, 0);
  EXPECT_EQ(readFile(tree.configDir / "accounts"), accountsBefore);

  ProgramRun shown = admin({"show", "anna"});
  EXPECT_EQ(shown.status, 0) << shown.output;
  // Anna's copies_per_job stays 0 although the anonymous value was just set to 1: the two sets of
  // settings are separate. The keys not set show their defaults.
  EXPECT_EQ(shown.output,
            "admin=on\npriority=7\nmax_priority=9\ndiscs_per_day=10\ndiscs_per_month=0\n"
            "copies_per_job=0\nmb_per_session=0\nnotify=off\n"
            "discs today: 0\ndiscs this month: 0\n");
  ProgramRun anonymous = admin({"show", "--anonymous"});
  EXPECT_EQ(anonymous.status, 0) << anonymous.output;
  // The leading line break keeps "max_priority=" from matching.
  EXPECT_NE(anonymous.output.find("\npriority=5\n"), std::string::npos) << anonymous.output;
  EXPECT_NE(anonymous.output.find("\ncopies_per_job=1\n"), std::string::npos) << anonymous.output;

  // A deleted account takes its settings along: a new one of the same name starts afresh.
  ASSERT_EQ(admin({"delete", "anna"}).status, 0);
  ASSERT_EQ(admin({"add", "anna", "anna@example.org"}).status, 0);
  EXPECT_EQ(admin({"show", "anna"}).output.rfind("admin=off\npriority=5\n", 0), 0u);
}

TEST_F(AdminToolTest, WrongSettingsAreRefusedAndNoneOfTheirWordsApplied) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;  // the first line of the output
  };
  // The first case puts a valid word before a wrong one; the priority of 5 at the end shows that
  // the valid word was not applied either. The max_priority case is refused because of its
  // relation to the default priority 5, not for its own range.
  const Case cases[] = {
      {{"set", "anna", "priority=3", "colour=red"}, 1, "emberd-admin: unknown key colour\n"},
      {{"set", "anna", "admin=yes"}, 1, "emberd-admin: bad value yes for admin: on or off\n"},
      {{"set", "anna", "priority=12"},
       1,
       "emberd-admin: bad value 12 for priority: a whole number from 0 to 9\n"},
      {{"set", "anna", "max_priority=4"}, 1, "emberd-admin: priority 5 is above max_priority 4\n"},
      {{"set", "--anonymous", "admin=on"},
       1,
       "emberd-admin: admin is for accounts: anonymous use cannot administer the station\n"},
      {{"set", "nobody", "priority=3"}, 1, "emberd-admin: no account nobody\n"},
      {{"show", "nobody"}, 1, "emberd-admin: no account nobody\n"},
      {{"set", "anna"}, 2, "usage: emberd-admin [--config FILE] COMMAND"},
      {{"show"}, 2, "usage: emberd-admin [--config FILE] COMMAND"},
      {{"show", "anna", "--anonymous"}, 2, "usage: emberd-admin [--config FILE] COMMAND"},
      {{"list", "--anonymous"}, 2, "usage: emberd-admin [--config FILE] COMMAND"},
  };
  for (const Case& c : cases) {
    ProgramRun run = admin(c.arguments);
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    EXPECT_EQ(run.status, c.status) << shown << ": " << run.output;
    EXPECT_EQ(run.output.rfind(c.message, 0), 0u) << shown << ": " << run.output;
  }
  EXPECT_EQ(admin({"show", "anna"}).output.rfind("admin=off\npriority=5\nmax_priority=9\n", 0), 0u);
}

// As root, the administrator's rewrites leave the files to the daemon's user.
TEST_F(AdminToolTest, RewriteKeepsTheFileOwnerAndModeAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  const fs::path accounts = tree.configDir / "accounts";
  ASSERT_EQ(chown(accounts.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(accounts.c_str(), 0640), 0);
  // Disabling rewrites the accounts file; a new file made by root without further care would
  // belong to root.
  ASSERT_EQ(admin({"disable", "anna"}).status, 0);
  struct stat status;
  ASSERT_EQ(stat(accounts.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
  EXPECT_EQ(status.st_mode & 0777, 0640u);

  // The settings file it makes is the daemon's user's too, readable by it alone.
  ASSERT_EQ(admin({"set", "anna", "priority=3"}).status, 0);
  // The first "set" creates the settings file and the second rewrites it, so the check covers both
  // ways.
  ASSERT_EQ(admin({"set", "anna", "notify=on"}).status, 0);
  ASSERT_EQ(stat((tree.configDir / "accounts.settings").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace emberd
