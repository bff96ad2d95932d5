// Tests of the accounts' settings: the strict reading of each key, the text the file keeps, and
// the settings file beside the accounts file (its lines, its mode, the admin mark).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "config/Config.h"
#include "daemon/AccountSettings.h"
#include "daemon/AccountSettingsFile.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

// The fallback text stands for an action that throws nothing, so a single EXPECT_EQ can check
// either the exact wording of a refusal or that there was none.
std::string messageOf(const std::function<void()>& action) {
  return test_support::messageOf(action, "(no exception)");
}

TEST(AccountSettingsTest, DefaultsLimitNobodyAndStoreNothing) {
  const AccountSettings settings;
  EXPECT_FALSE(settings.admin);
  EXPECT_EQ(settings.priority, 5);
  EXPECT_EQ(settings.maxPriority, 9);
  EXPECT_EQ(settings.discsPerDay, 0);
  EXPECT_FALSE(settings.notify);
  EXPECT_EQ(settings.storedText(), "");
  std::string keys;
  // Unlike storedText(), shown() gives the keys at their defaults too. The joined string therefore
  // fixes the order of the keys, the defaults and the on/off spelling of the two flags.
  for (const auto& [key, value] : settings.shown()) keys += key + "=" + value + " ";
  EXPECT_EQ(keys,
            "admin=off priority=5 max_priority=9 discs_per_day=0 discs_per_month=0 "
            "copies_per_job=0 mb_per_session=0 notify=off ");
}

TEST(AccountSettingsTest, EachKeyIsReadStrictly) {
  struct Case {
    const char* assignment;
    const char* error;   // empty: accepted
    const char* stored;  // storedText() afterwards, when accepted
  };
  // Accepted numbers are stored in their plain form, so 007 comes back as 7, and priority=5 stores
  // nothing because 5 is the default. The upper limit 2147483647 is the largest 32-bit signed int;
  // one more has to be refused, not wrapped to a negative number.
  const Case cases[] = {
      {"admin=on", "", "admin=on"},
      {"notify=on", "", "notify=on"},
      {"priority=0", "", "priority=0"},
      {"priority=9", "", "priority=9"},
      {"max_priority=7", "", "max_priority=7"},
      {"discs_per_day=10", "", "discs_per_day=10"},
      {"discs_per_month=007", "", "discs_per_month=7"},
      {"copies_per_job=3", "", "copies_per_job=3"},
      {"mb_per_session=700", "", "mb_per_session=700"},
      {"priority=5", "", ""},
      {"admin=yes", "bad value yes for admin: on or off", ""},
      {"admin=", "bad value  for admin: on or off", ""},
      {"notify=ON", "bad value ON for notify: on or off", ""},
      {"priority=10", "bad value 10 for priority: a whole number from 0 to 9", ""},
      {"priority=-1", "bad value -1 for priority: a whole number from 0 to 9", ""},
      {"priority=+3", "bad value +3 for priority: a whole number from 0 to 9", ""},
      {"discs_per_day=1.5", "bad value 1.5 for discs_per_day: a whole number from 0 to 2147483647",
       ""},
      {"discs_per_day=2147483648",
       "bad value 2147483648 for discs_per_day: a whole number from 0 to 2147483647", ""},
      {"mb_per_session= 5", "bad value  5 for mb_per_session: a whole number from 0 to 2147483647",
       ""},
      {"quota=3", "unknown key quota", ""},
      {"Priority=3", "unknown key Priority", ""},
      {"priority", "not KEY=VALUE: priority", ""},
  };
  for (const Case& c : cases) {
    // Each case starts from the defaults, so storedText() shows the effect of this one assignment.
    // After a refusal it must still be empty, which proves that set() changes nothing before it
    // throws.
    AccountSettings settings;
    EXPECT_EQ(messageOf([&] { settings.set(c.assignment); }), *c.error ? c.error : "(no exception)")
        << c.assignment;
    EXPECT_EQ(settings.storedText(), c.stored) << c.assignment;
  }
}

TEST(AccountSettingsTest, StoredTextReadsBackAsTheSameSettings) {
  AccountSettings settings;
  // The two spaces after admin=on are deliberate: a run of blanks separates keys just as one does,
  // and is not kept in the stored text.
  settings.setAll("admin=on  priority=2 max_priority=4 discs_per_month=30 notify=on");
  AccountSettings again;
  again.setAll(settings.storedText());
  EXPECT_EQ(again, settings);
  EXPECT_EQ(settings.storedText(),
            "admin=on priority=2 max_priority=4 discs_per_month=30 notify=on");
}

TEST(AccountSettingsTest, PriorityAboveTheMaximumIsInconsistent) {
  AccountSettings settings;
  // setAll() accepts this although the priority is still at its default of 5, above the new
  // maximum of 3. The comparison is left to checkConsistent(), so related keys can be set one
  // after the other; with priority=3 the two are equal, which is allowed.
  settings.setAll("max_priority=3");
  EXPECT_EQ(messageOf([&] { settings.checkConsistent(); }), "priority 5 is above max_priority 3");
  settings.setAll("priority=3");
  EXPECT_EQ(messageOf([&] { settings.checkConsistent(); }), "(no exception)");
}

// The settings file's path follows from config.accountsFile, which is global. Each test therefore
// points it into a temporary directory and puts the previous path back, or later tests in the same
// process would work on the wrong file.
class AccountSettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old path is copied into a string of the fixture's own before the configured text is
    // replaced, since TearDown needs it after that.
    previousPath = config.accountsFile ? config.accountsFile->cString() : "";
    replaceText(config.accountsFile, dir.file("accounts").c_str());
    test_support::writeFile(dir.file("accounts"), "anna:hash:anna@example.org\n");
  }
  void TearDown() override { replaceText(config.accountsFile, previousPath.c_str()); }

  std::string settingsText() const { return test_support::readFile(dir.file("accounts.settings")); }

  test_support::TemporaryDirectory dir{"settings"};
  std::string previousPath;
  AccountSettingsFile file;
};

TEST_F(AccountSettingsFileTest, LivesBesideTheAccountsFileWhichKeepsItsFormat) {
  EXPECT_EQ(AccountSettingsFile::path(), dir.file("accounts.settings"));
  EXPECT_EQ(file.read("anna"), AccountSettings()) << "no file: the defaults";
  AccountSettings settings;
  // Neither value is a default, so both have to pass through the file for the comparison after the
  // write to hold.
  settings.setAll("admin=on priority=7");
  file.write("anna", settings);
  EXPECT_EQ(file.read("anna"), settings);
  EXPECT_EQ(test_support::readFile(dir.file("accounts")), "anna:hash:anna@example.org\n");
  struct stat status;
  ASSERT_EQ(stat(AccountSettingsFile::path().c_str(), &status), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: 0600 lets only the
  // owner read and write the settings.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("accounts.settings.new")));
}

TEST_F(AccountSettingsFileTest, EachAccountAndAnonymousUseHaveALineOfTheirOwn) {
  AccountSettings anna;
  anna.setAll("admin=on");
  AccountSettings bert;
  bert.setAll("discs_per_day=2");
  AccountSettings anonymous;
  anonymous.setAll("copies_per_job=1 mb_per_session=100");
  file.write("anna", anna);
  file.write("bert", bert);
  file.write(AccountSettingsFile::kAnonymous, anonymous);
  // setAll() adds to what the object already holds, so admin=on stays beside notify=on. The second
  // write must replace the existing line where it stands, not append another after the later
  // accounts.
  anna.setAll("notify=on");
  file.write("anna", anna);
  const std::string text = settingsText();
  // The line feed at the start of the expected text requires the first account's line to follow
  // some earlier line of the file. Anonymous use is the line with nothing before its colon.
  EXPECT_NE(text.find("\nanna: admin=on notify=on\nbert: discs_per_day=2\n"
                      ": copies_per_job=1 mb_per_session=100\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(file.read("bert"), bert);
  EXPECT_EQ(file.read(AccountSettingsFile::kAnonymous), anonymous);

  file.write("bert", AccountSettings());
  EXPECT_EQ(settingsText().find("bert"), std::string::npos) << "defaults need no line";
  // The result tells whether there was a line to remove, so the second call gives false without
  // being an error.
  EXPECT_TRUE(file.remove("anna"));
  EXPECT_FALSE(file.remove("anna"));
  EXPECT_EQ(file.read("anna"), AccountSettings());
  EXPECT_EQ(file.read(AccountSettingsFile::kAnonymous), anonymous);
}

// Two writers with their own mutexes, as the daemon and emberd-admin are: only the file lock
// keeps one's change from undoing the other's.
TEST_F(AccountSettingsFileTest, ChangesAtTheSameTimeAllCount) {
  constexpr int kChanges = 25;
  AccountSettingsFile other;
  // The pointer to member lets both threads run the same loop on different fields of the same
  // account, and so on the same line of the file.
  auto count = [](AccountSettingsFile& writer, int AccountSettings::*member) {
    for (int i = 0; i < kChanges; ++i) {
      // change() has to keep reading, altering and writing back under one lock. If both writers
      // read the line before either wrote it, the later write would carry the old value of the
      // other's field, and that count would end below 25.
      writer.change("anna", [&](AccountSettings& settings) { ++(settings.*member); });
    }
  };
  std::thread first([&] { count(file, &AccountSettings::discsPerDay); });
  std::thread second([&] { count(other, &AccountSettings::discsPerMonth); });
  first.join();
  second.join();
  const AccountSettings settings = file.read("anna");
  EXPECT_EQ(settings.discsPerDay, kChanges);
  EXPECT_EQ(settings.discsPerMonth, kChanges);
}

TEST_F(AccountSettingsFileTest, RefusalsChangeNothing) {
  AccountSettings settings;
  settings.setAll("max_priority=2");
  // write() checks the settings before it stores them: the default priority of 5 exceeds the
  // maximum of 2, so the account must still read as the defaults afterwards.
  EXPECT_EQ(messageOf([&] { file.write("anna", settings); }), "priority 5 is above max_priority 2");
  AccountSettings admin;
  admin.setAll("admin=on");
  EXPECT_EQ(messageOf([&] { file.write(AccountSettingsFile::kAnonymous, admin); }),
            "admin is for accounts: anonymous use cannot administer the station");
  EXPECT_EQ(file.read(AccountSettingsFile::kAnonymous), AccountSettings());
  EXPECT_EQ(file.read("anna"), AccountSettings());
}

TEST_F(AccountSettingsFileTest, DamagedLineIsAnErrorOfItsLineOnly) {
  test_support::writeFile(dir.file("accounts.settings"),
                          "# comment\nanna: admin=on\nbert: admin=maybe\n");
  EXPECT_TRUE(file.read("anna").admin);
  EXPECT_EQ(messageOf([&] { file.read("bert"); }),
            "error in " + dir.file("accounts.settings") +
                ": line 3: bad value maybe for admin: on or off");
  // isAdministrator() sees a file that was written directly here, past any settings object. For
  // the damaged line it answers false where read() throws, so its callers need no handler for that
  // case.
  EXPECT_TRUE(isAdministrator("anna"));
  EXPECT_FALSE(isAdministrator("bert")) << "an unreadable mark is no mark";
}

TEST_F(AccountSettingsFileTest, AdministratorIsWhoeverTheMarkSays) {
  EXPECT_FALSE(isAdministrator("anna"));
  AccountSettings admin;
  admin.setAll("admin=on");
  // This goes through the global accountSettings, not the fixture's own file object; both work on
  // the path the fixture configured.
  accountSettings.write("anna", admin);
  EXPECT_TRUE(isAdministrator("anna"));
  EXPECT_FALSE(isAdministrator("bert"));
  EXPECT_FALSE(isAdministrator(""));
  EXPECT_TRUE(accountSettings.remove("anna"));
  EXPECT_FALSE(isAdministrator("anna"));
}

}  // namespace
}  // namespace emberd
