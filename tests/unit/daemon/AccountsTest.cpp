// Tests of the accounts: the password hashes, and finding, checking, adding, changing, disabling
// and removing accounts in the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/Config.h"
#include "daemon/Accounts.h"
#include "daemon/AccountsFileLock.h"
#include "daemon/PasswordHash.h"
#include "foundation/Exception.h"
#include "support/Polling.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

// An action that throws nothing yields the fallback text, which the test of simultaneous creations
// uses to recognise the thread that succeeded.
std::string messageOf(const std::function<void()>& action) {
  return test_support::messageOf(action, "(no exception)");
}

// The tests work on the global accounts object, which finds its file through config.accountsFile.
// SetUp must therefore redirect that path before a test touches an account, and TearDown restores
// it for the tests that follow.
class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("accounts");
    previousPath = config.accountsFile ? config.accountsFile->cString() : "";
    replaceText(config.accountsFile, path.c_str());
  }
  void TearDown() override { replaceText(config.accountsFile, previousPath.c_str()); }

  void writeFile(const std::string& content) {
    // The stream is a temporary, closed at the end of this statement, so the content is in the
    // file before anything reads it. The explicit chmod makes the mode independent of the umask,
    // for the tests that compare it after a rewrite.
    std::ofstream(path) << content;
    chmod(path.c_str(), 0640);
  }
  std::string readFile() const { return test_support::readFile(path); }
  // getByID() takes one size for both buffers, so they must be equally large. An ID that is not
  // found gives two empty strings and no exception.
  std::pair<std::string, std::string> lookUp(const char* id) {
    char hash[128];  // a yescrypt hash has 73 characters
    char email[128];
    accounts.getByID(id, hash, email, sizeof hash);
    return {hash, email};
  }

  test_support::TemporaryDirectory dir{"accounts"};
  std::string path;
  std::string previousPath;
};

TEST(HashPasswordTest, LegacyHashIsTheTraditionalCryptWithTheFixedSaltWithoutTheSalt) {
  struct Case {
    const char* password;
    const char* hash;
  };
  // Each hash has 11 characters: the 13 of a traditional crypt result without the two of the salt.
  // Because that salt is fixed, a password always gives the same hash and the table can hold
  // constants.
  const Case cases[] = {
      {"secret", "cEF9r22zHbg"},    {"secret12", "1.OKJCs0BwM"},
      {"secret123", "1.OKJCs0BwM"},  // only the first 8 characters count
      {"ABCDEFGH", "k/hSRpYnCOE"},  {"", "zFDzhi8MmoU"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(legacyPasswordHash(c.password).cString(), c.hash) << c.password;
    EXPECT_TRUE(isLegacyHash(c.hash)) << c.hash;
    EXPECT_TRUE(passwordMatches(c.password, c.hash)) << c.password;
  }
}

TEST(HashPasswordTest, NewHashesAreSaltedYescryptWhereEveryCharacterCounts) {
  String first = hashPassword("secret12");
  String second = hashPassword("secret12");
  // rfind() with position 0 can match only at the very start, so this is a test for the prefix.
  EXPECT_EQ(std::string(first.cString()).rfind("$y$", 0), 0u) << first.cString();
  EXPECT_STRNE(first.cString(), second.cString()) << "every hash has a salt of its own";
  EXPECT_FALSE(isLegacyHash(first.cString()));
  struct Case {
    const char* password;
    bool matches;
  };
  const Case cases[] = {
      {"secret12", true},
      {"secret12EXTRA", false},
      {"secret1", false},
      {"", false},
  };
  // Both hashes must give the same answers although their texts differ, since each carries the
  // salt needed to check a password against it.
  for (const Case& c : cases) {
    EXPECT_EQ(passwordMatches(c.password, first.cString()), c.matches) << c.password;
    EXPECT_EQ(passwordMatches(c.password, second.cString()), c.matches) << c.password;
  }
  // An exclamation mark in front makes a hash match no password while the hash itself stays in the
  // line. A truncated hash and an empty one match nothing either, not even an empty password.
  const std::string disabled = std::string("!") + first.cString();
  EXPECT_FALSE(passwordMatches("secret12", disabled.c_str()));
  EXPECT_FALSE(passwordMatches("secret12", "$y$broken"));
  EXPECT_FALSE(passwordMatches("", ""));
}

TEST_F(AccountsTest, AddedAccountIsFoundAndChecked) {
  writeFile("# accounts of the writing server\n");
  // add() stores the hash as given, so hashing the password is the caller's task.
  const std::string hash = hashPassword("secret12").cString();
  accounts.add("anna", hash.c_str(), "anna@example.org");
  EXPECT_EQ(lookUp("anna"), std::make_pair(hash, std::string("anna@example.org")));
  // IDs are compared with regard to case, and an unknown one gives empty fields.
  EXPECT_EQ(lookUp("Anna"), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(std::string(accounts.check("anna", "secret12").cString()), hash);
  EXPECT_EQ(messageOf([] { accounts.check("anna", "wrong"); }), "Invalid password.");
  EXPECT_EQ(messageOf([] { accounts.check("anna", "secret12EXTRA"); }), "Invalid password.");
  EXPECT_EQ(messageOf([] { accounts.check("bert", "secret12"); }), "Unknown user.");
  // The duplicate is refused without touching the file, as the comparison of the whole content
  // below shows.
  EXPECT_EQ(messageOf([] { accounts.add("anna", "x", "y"); }), "ID already in use.");
  EXPECT_EQ(readFile(), "# accounts of the writing server\nanna:" + hash + ":anna@example.org\n");
}

TEST_F(AccountsTest, ColonsBecomeUnderscoresSoNoFieldSplitsALine) {
  writeFile("");
  accounts.add("a:b", "h:1", "x:y@z");
  EXPECT_EQ(readFile(), "a_b:h_1:x_y@z\n");
  // Lookups and changes replace the colon in the ID just as add() does, otherwise the account
  // could never be found again under the name it was created with. It follows that a:b and a_b
  // name the same account.
  EXPECT_EQ(lookUp("a:b").first, "h_1");
  EXPECT_TRUE(accounts.changePassword("a:b", "h:2"));
  EXPECT_EQ(readFile(), "a_b:h_2:x_y@z\n");
}

// Lines of earlier versions hold the legacy DES hash: they log in once more and are then
// rewritten with the strong hash of the password just given, keeping the file's mode.
TEST_F(AccountsTest, LegacyLineLogsInAndIsRehashed) {
  // Both accounts have the same legacy hash, so the comparison after the login shows that only the
  // line of the account that logged in is rewritten.
  writeFile("# old\nanna:cEF9r22zHbg:anna@example.org\nbert:cEF9r22zHbg:bert@x\n");
  EXPECT_EQ(messageOf([] { accounts.check("anna", "wrong"); }), "Invalid password.");
  EXPECT_NE(readFile().find("anna:cEF9r22zHbg:"), std::string::npos) << "no rehash on failure";

  // check() returns the hash that is in the file when it is done, here the new one and not the one
  // the password was matched against.
  const std::string stored = accounts.check("anna", "secret").cString();
  EXPECT_EQ(stored.rfind("$y$", 0), 0u) << stored;
  EXPECT_EQ(readFile(), "# old\nanna:" + stored + ":anna@example.org\nbert:cEF9r22zHbg:bert@x\n");
  EXPECT_EQ(std::string(accounts.check("anna", "secret").cString()), stored) << "rehashed once";
  EXPECT_EQ(messageOf([] { accounts.check("anna", "secretEXTRA"); }), "Invalid password.");

  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(AccountsTest, LegacyLoginStillCountsWhenTheRehashCannotBeWritten) {
  writeFile("anna:cEF9r22zHbg:anna@example.org\n");
  // A directory of that name blocks the copy even when the tests run as root, whom missing
  // permissions would not stop.
  ASSERT_EQ(mkdir((path + ".new").c_str(), 0700), 0);  // no copy can be made
  // The failed rewrite is not reported: the password was right, so check() returns the legacy hash
  // that is still stored.
  EXPECT_EQ(std::string(accounts.check("anna", "secret").cString()), "cEF9r22zHbg");
  EXPECT_EQ(readFile(), "anna:cEF9r22zHbg:anna@example.org\n");
}

TEST_F(AccountsTest, DisabledAccountKeepsItsLineUntilANewPassword) {
  const std::string hash = hashPassword("secret12").cString();
  writeFile("anna:" + hash + ":anna@example.org\n");
  // The result says that the account exists, not that something changed. The second call must not
  // add another exclamation mark.
  EXPECT_TRUE(accounts.disable("anna"));
  EXPECT_TRUE(accounts.disable("anna")) << "disabling twice changes nothing";
  EXPECT_EQ(readFile(), "anna:!" + hash + ":anna@example.org\n");
  EXPECT_TRUE(Accounts::isDisabled(lookUp("anna").first.c_str()));
  EXPECT_EQ(messageOf([] { accounts.check("anna", "secret12"); }), "Account disabled.");
  EXPECT_FALSE(accounts.disable("bert"));

  // Changing the password replaces the whole hash field, its exclamation mark included, and this
  // is what enables the account again.
  EXPECT_TRUE(accounts.changePassword("anna", hash.c_str()));
  EXPECT_NO_THROW(accounts.check("anna", "secret12"));
  EXPECT_FALSE(accounts.changePassword("bert", hash.c_str()));
  EXPECT_TRUE(accounts.remove("anna"));
  EXPECT_FALSE(accounts.remove("anna"));
  EXPECT_EQ(readFile(), "");
}

TEST_F(AccountsTest, ListGivesTheAccountLinesInFileOrder) {
  // The third line has only two fields and is skipped along with the comment. A disabled account
  // is listed, and its hash keeps the mark.
  writeFile("# c\nanna:h1:anna@x\nbroken:line\nbert:!h2:bert@y\n");
  std::vector<Accounts::Entry> entries = accounts.list();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id + " " + entries[0].hash + " " + entries[0].email, "anna h1 anna@x");
  EXPECT_EQ(entries[1].id + " " + entries[1].hash + " " + entries[1].email, "bert !h2 bert@y");
}

// Another process (emberd-admin) holding the file's lock holds the daemon's operations back,
// also when it replaces the file by a rewrite before it lets go.
/// Whether the kernel lists a request for an flock on the file at `path` that waits for its
/// holder ("->" in /proc/locks, with the file's device and inode).
bool someoneWaitsForTheLockOf(const std::string& path) {
  struct stat file;
  if (stat(path.c_str(), &file) != 0) return false;
  char inode[32];
  // The colon and the space enclose the number so that it matches only as a whole: inode 123 must
  // not be found in 9123 or 1234.
  std::snprintf(inode, sizeof inode, ":%llu ", static_cast<unsigned long long>(file.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find(" -> FLOCK ") != std::string::npos && line.find(inode) != std::string::npos)
      return true;
  }
  return false;
}

TEST_F(AccountsTest, OperationsWaitForTheLockOfAnotherHolder) {
  writeFile("anna:h1:anna@x\n");
  // The lock is held through a pointer so that the test can release it at a chosen moment, before
  // the end of the scope.
  auto held = std::make_unique<AccountsFileLock>(path.c_str());
  std::atomic<bool> added{false};
  std::thread adder([&added] {
    accounts.add("bert", "h2", "bert@y");
    added = true;
  });
  // Waiting for the kernel's list to show the request proves that the adder has reached the lock.
  // A fixed pause could end before the thread had started, and the check below would then pass
  // without meaning.
  ASSERT_TRUE(test_support::eventually([this] { return someoneWaitsForTheLockOf(path); }))
      << "the add never asked for the lock";
  EXPECT_FALSE(added) << "the add went ahead of the lock";
  test_support::writeFile(path + ".other", "anna:h3:anna@x\n");
  // The rename puts a new file under the path while the adder still waits on the old one. Once it
  // has the lock, it must turn to the file now at the path; otherwise its line would go to a file
  // that no longer has a name.
  ASSERT_EQ(std::rename((path + ".other").c_str(), path.c_str()), 0);
  held.reset();
  adder.join();
  EXPECT_EQ(readFile(), "anna:h3:anna@x\nbert:h2:bert@y\n") << "added to the file as it is now";
}

TEST_F(AccountsTest, LinesThatAreNoAccountsNeverMatchAndSurviveRewrites) {
  // These are a commented-out account, a line with an empty mail field, one with an empty ID, and
  // an empty line.
  const std::string others = "#carl:hash:carl@x\ndora:hash:\n:hash:mail\n\n";
  writeFile(others + "carl:oldhash:carl@x\n");
  EXPECT_EQ(lookUp("dora").first, "");
  EXPECT_EQ(lookUp("#carl").first, "");

  accounts.changePassword("carl", "newhash");
  EXPECT_EQ(readFile(), others + "carl:newhash:carl@x\n");
  // An ID without an account leaves the content as it was; no line is added for it.
  accounts.changePassword("nobody", "newhash");
  EXPECT_EQ(readFile(), others + "carl:newhash:carl@x\n");
  accounts.remove("carl");
  EXPECT_EQ(readFile(), others);

  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u) << "the rewrite keeps the file's mode";
  EXPECT_NE(access((path + ".new").c_str(), F_OK), 0) << "no copy is left behind";
}

// A damaged line under the ID of a real account, and the rest of an overlong line that looks
// like an account, are no accounts: rewrites of that ID leave them as they are (a failed
// "newAccount" removes only the line it added).
TEST_F(AccountsTest, RewritesTouchOnlyTheAccountLineOfTheID) {
  // Taken whole, this line's ID is 1100 times z followed by eve. Only a reader that handles long
  // lines in pieces could find eve at the start of one.
  const std::string overlong = std::string(1100, 'z') + "eve:hash:eve@x\n";
  const std::string damaged = "eve::eve@x\neve:onlytwofields\n" + overlong;
  writeFile(damaged);
  EXPECT_EQ(lookUp("eve").first, "") << "the rest of a long line is no account";
  // The damaged lines do not occupy the ID, so adding it succeeds and does not end in the
  // duplicate error.
  accounts.add("eve", "hash1", "eve@y");
  EXPECT_EQ(lookUp("eve").first, "hash1");

  accounts.changePassword("eve", "hash2");
  EXPECT_EQ(readFile(), damaged + "eve:hash2:eve@y\n");
  accounts.remove("eve");
  EXPECT_EQ(readFile(), damaged);
}

// A NUL byte in a damaged line is one byte of it: the account on the next line is still one,
// and a rewrite copies the damaged line whole, its line feed with it.
TEST_F(AccountsTest, ANulByteInALineHidesNeitherItsLineEndNorTheNextAccount) {
  // The length is given because a string built from the literal alone would end at the first NUL.
  // The 12 bytes are five for x:y:z, two NULs, four for tail and the line feed.
  const std::string damaged = std::string("x:y:z\0\0tail\n", 12);
  writeFile(damaged + "fred:oldhash:fred@x\n");
  EXPECT_EQ(lookUp("fred").first, "oldhash");
  // The line with the NUL bytes still has three filled fields and so is listed as an account
  // beside the second one.
  EXPECT_EQ(accounts.list().size(), 2u);

  EXPECT_TRUE(accounts.changePassword("fred", "newhash"));
  EXPECT_EQ(readFile(), damaged + "fred:newhash:fred@x\n");
  EXPECT_TRUE(accounts.remove("fred"));
  EXPECT_EQ(readFile(), damaged);
}

TEST_F(AccountsTest, FailuresNameTheirCause) {
  // No file has been written at this point: a missing accounts file is an error, not an empty list
  // of accounts.
  EXPECT_EQ(messageOf([this] { lookUp("anna"); }), "Cannot open " + path + ".");
  EXPECT_EQ(messageOf([] { accounts.remove("anna"); }), "Cannot open " + path + ".");
  writeFile("");
  // A size of 19 is refused, while 20 is accepted in the test of cut fields below, so 20 is the
  // smallest buffer a caller may pass.
  EXPECT_EQ(messageOf([] {
              char hash[19];
              char email[19];
              accounts.getByID("anna", hash, email, sizeof hash);
            }),
            "Accounts::getByID: size = 19.");
  EXPECT_EQ(mkdir((path + ".new").c_str(), 0700), 0);
  // The accounts file is empty here, so the copy is attempted even when there is no line to
  // remove.
  EXPECT_EQ(messageOf([] { accounts.remove("anna"); }), "Cannot create " + path + ".new.");
}

TEST_F(AccountsTest, LookUpCutsFieldsToTheGivenSize) {
  // Both fields have 30 characters, so 20-byte buffers receive the first 19 and the terminating
  // NUL.
  writeFile("anna:" + std::string(30, 'h') + ":" + std::string(30, 'm') + "\n");
  char hash[20];
  char email[20];
  accounts.getByID("anna", hash, email, sizeof hash);
  EXPECT_EQ(std::string(hash), std::string(19, 'h'));
  EXPECT_EQ(std::string(email), std::string(19, 'm'));
}

TEST_F(AccountsTest, OnlyOneOfManySimultaneousCreationsOfAnIDSucceeds) {
  writeFile("");
  constexpr int kThreads = 8;
  // The vector has its full size before the threads start and is not resized afterwards. Each
  // thread writes only its own element, so no mutex is needed, and the results are read after the
  // joins.
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&results, i] {
      results[i] =
          messageOf([i] { accounts.add("same", "hash", ("m" + std::to_string(i)).c_str()); });
    });
  }
  for (std::thread& thread : threads) thread.join();
  int added = 0;
  for (const std::string& result : results) {
    if (result == "(no exception)") {
      ++added;
    } else {
      EXPECT_EQ(result, "ID already in use.");
    }
  }
  // add() must search for the ID and append the line under one lock. If two threads could both
  // search before either wrote, there would be two successes and two lines.
  EXPECT_EQ(added, 1);
  const std::string content = readFile();
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1);
}

}  // namespace
}  // namespace emberd
