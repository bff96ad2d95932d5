// Keys, values and the item table of the configuration.
#include <arpa/inet.h>

#include <climits>
#include <memory>
#include <set>
#include <string>

#include "ConfigFixture.h"
#include "config/Boolean.h"
#include "config/ConfigText.h"
#include "config/Integer.h"
#include "config/SystemIds.h"
#include "foundation/Log.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

// Checks the configuration from the bottom up: first the value classes and free parsers, which
// need no Config, then a Config that the ConfigKeys fixture builds anew from an empty file.
// Several tests walk a table of cases and use errorOf to turn a thrown Exception* into text, so
// that accepted and refused input are compared as plain strings. Where such a table runs on one
// Config, the rows share it: a later row meets what the earlier ones stored, and their order is
// part of the test. The log test works on the process-wide configuration and log instead.
std::string textOf(String* owned) {
  // Takes over the String that toString() or scdDevice() hands out. The returned std::string is
  // built from it before this owner goes out of scope and deletes it.
  std::unique_ptr<String> text(owned);
  return text->cString();
}

/// The message of the Exception* that `action` throws, or "(no error)".
template <typename Action>
std::string errorOf(Action action) {
  return test_support::messageOf(action, "(no error)");
}

TEST(ValueClasses, NameTheirClassAndRenderTheirValue) {
  Boolean yes(true);
  Integer number(-42);
  String text("abc");
  EXPECT_TRUE(yes.isA("Boolean"));
  // isA answers for the base class as well as for the class itself, and compares names with regard
  // to case.
  EXPECT_TRUE(yes.isA("Object"));
  EXPECT_FALSE(yes.isA("boolean"));
  EXPECT_FALSE(yes.isA("Integer"));
  EXPECT_TRUE(number.isA("Integer"));
  EXPECT_FALSE(number.isA("String"));
  EXPECT_TRUE(text.isA("String"));
  EXPECT_EQ(textOf(yes.toString()), "true");
  EXPECT_EQ(textOf(Boolean(false).toString()), "false");
  EXPECT_EQ(textOf(number.toString()), "-42");
  // INT_MIN has no positive counterpart in an int, so a rendering that negates the value first
  // would go wrong on just this number.
  EXPECT_EQ(textOf(Integer(INT_MIN).toString()), "-2147483648");
}

// Blanks and tabs around the word are skipped, but a carriage return is not among them: "\tTRUE\t"
// is accepted and "on\r" refused. An empty text is an error here, whereas parseInteger reads it as
// 0.
TEST(ParseBoolean, AcceptsTheSixWordsInAnyCase) {
  struct Case {
    const char* text;
    const char* result;  // "true", "false" or the error
  };
  const Case cases[] = {
      {"1", "true"},
      {"on", "true"},
      {" On ", "true"},
      {"\tTRUE\t", "true"},
      {"0", "false"},
      {"OFF", "false"},
      {"False", "false"},
      {"yes", "invalid boolean"},
      {"", "invalid boolean"},
      {"on\r", "invalid boolean"},
      {"o n", "invalid boolean"},
  };
  for (const Case& c : cases) {
    std::string result;
    // When parseBoolean throws, the assignment does not happen and result stays empty; the next
    // line then compares the error in its place.
    std::string error = errorOf([&] { result = parseBoolean(c.text) ? "true" : "false"; });
    EXPECT_EQ(error == "(no error)" ? result : error, c.result) << "text <" << c.text << ">";
  }
}

// Blanks may lead but not trail, and a plus sign is refused. An empty text and a lone minus both
// give 0. The range is that of int, to the last unit: 2147483647 passes and 2147483648 is refused.
// The message repeats the text as it was given, blanks included.
TEST(ParseInteger, TakesDigitsWithOneMinusAndNothingElse) {
  struct Case {
    const char* text;
    int value;
    const char* error;
  };
  const Case cases[] = {
      {"5", 5, nullptr},
      {"  -12", -12, nullptr},
      {"", 0, nullptr},
      {"-", 0, nullptr},
      {"2147483647", INT_MAX, nullptr},
      {"-2147483648", INT_MIN, nullptr},
      {"+5", 0, "invalid integer <+5>"},
      {" 5 ", 0, "invalid integer < 5 >"},
      {"5x", 0, "invalid integer <5x>"},
      {"--5", 0, "invalid integer <--5>"},
      {"2147483648", 0, "invalid integer <2147483648>"},
      {"99999999999999999999999", 0, "invalid integer <99999999999999999999999>"},
  };
  for (const Case& c : cases) {
    int value = 0;
    std::string error = errorOf([&] { value = parseInteger(c.text); });
    // A refused text leaves value at its initial 0, which says nothing about the parser, so value
    // is compared just for the accepted cases.
    if (c.error) {
      EXPECT_EQ(error, c.error) << "text <" << c.text << ">";
    } else {
      EXPECT_EQ(error, "(no error)") << "text <" << c.text << ">";
      EXPECT_EQ(value, c.value) << "text <" << c.text << ">";
    }
  }
}

// Entries are parted by ';' and stored one by one, so those ahead of a bad entry stay in the table
// although the call throws: "0,3,0;x" leaves "0,3,0". Storing rewrites the numbers, so " 0, 3, 0"
// becomes "0,3,0" and "+0" becomes "0". A blank is allowed after a comma but not before it, and
// words after the third number are dropped. The table takes ten entries; an eleventh is an error
// that keeps the first ten.
TEST(DeviceList, StoresNormalisedTriplesUpToTheTableSize) {
  struct Case {
    const char* text;
    const char* stored;  // entries joined by ';'
    const char* error;
  };
  const Case cases[] = {
      {"0,3,0;1,4,0", "0,3,0;1,4,0", nullptr},
      {" 0, 3, 0", "0,3,0", nullptr},
      {"auto", "", nullptr},
      {"AUTO", "", nullptr},
      {"0,3,0 trailing words;1,4,0", "0,3,0;1,4,0", nullptr},
      {"0,3", "", "invalid value"},
      {"0 ,3,0", "", "invalid value"},
      {"0,3,0;x", "0,3,0", "invalid value"},
      {"0,3,0;", "0,3,0", "invalid value"},
      {"0,3,99999999999", "", "invalid value"},
      {"+0,-3,0", "0,-3,0", nullptr},
      {"0,3,-2147483648", "0,3,-2147483648", nullptr},
      {"0,+-3,0", "", "invalid value"},
      {"0,-,0", "", "invalid value"},
      {"0,0,0;0,1,0;0,2,0;0,3,0;0,4,0;0,5,0;0,6,0;0,7,0;0,8,0;0,9,0",
       "0,0,0;0,1,0;0,2,0;0,3,0;0,4,0;0,5,0;0,6,0;0,7,0;0,8,0;0,9,0", nullptr},
      {"0,0,0;0,1,0;0,2,0;0,3,0;0,4,0;0,5,0;0,6,0;0,7,0;0,8,0;0,9,0;1,0,0",
       "0,0,0;0,1,0;0,2,0;0,3,0;0,4,0;0,5,0;0,6,0;0,7,0;0,8,0;0,9,0", "invalid value"},
  };
  for (const Case& c : cases) {
    // The slots start as null because parseDeviceList fills just the first ones; the loop that
    // deletes the whole table below relies on deleting null being harmless.
    String* table[kMaxDevices] = {};
    int count = 0;
    // count is passed by reference and has to be right even when the call throws, since the
    // entries stored up to then are read back through it.
    std::string error = errorOf([&] { parseDeviceList(c.text, table, count); });
    std::string stored;
    for (int i = 0; i < count; ++i) stored += std::string(i ? ";" : "") + table[i]->cString();
    for (String* entry : table) delete entry;
    EXPECT_EQ(stored, c.stored) << "text <" << c.text << ">";
    EXPECT_EQ(error, c.error ? c.error : "(no error)") << "text <" << c.text << ">";
  }
}

TEST(DeviceList, NamesRawDevices) { EXPECT_EQ(textOf(scdDevice(3)), "/dev/scd3"); }

TEST(SystemIds, LookUpRootAndRejectUnknownNames) {
  EXPECT_EQ(groupId("root"), 0u);
  EXPECT_EQ(userId("root"), 0u);
  EXPECT_STREQ(groupName(0).cString(), "root");
  EXPECT_STREQ(userName(0).cString(), "root");
  // An id without an account is rendered as its decimal number instead of raising an error. The
  // number is chosen high so that a test machine is unlikely to have such a user.
  EXPECT_STREQ(userName(4000000).cString(), "4000000");
  EXPECT_EQ(errorOf([] { groupId("no-such-group-x"); }), "unknown group: no-such-group-x");
  EXPECT_EQ(errorOf([] { userId("no-such-user-x"); }), "unknown user: no-such-user-x");
}

class ConfigKeys : public ConfigFixture {
 protected:
  // An empty text still creates the file, so the Config reads it and keeps its defaults; with no
  // argument the file would be missing and get generated instead.
  void SetUp() override { config = makeConfig(""); }
  // Gives the refusal back as text instead of letting it escape. A caller that ignores the result
  // does not notice a refused line, so it has to check the stored value itself.
  std::string set(const char* key, const char* value) {
    return errorOf([&] { config->set(key, value); });
  }
  std::unique_ptr<Config> config;
};

TEST_F(ConfigKeys, DefaultsOfItemsAndFixedFields) {
  // Counts the items of the table, not the fixed fields checked further down; registering another
  // item changes this number.
  EXPECT_EQ(config->itemCount(), 18);
  EXPECT_EQ(config->getActiveInt(key::portNo), 12411);
  EXPECT_EQ(config->getActiveInt(key::gracetime), 9);
  EXPECT_EQ(config->getActiveInt(key::maxVerifySpeed), 64);
  EXPECT_TRUE(config->getActiveBoolean(key::audioCDSupport));
  EXPECT_FALSE(config->getActiveBoolean(key::simulation));
  EXPECT_STREQ(config->getActiveValue(key::DVDplusRW_formatPath).cString(), "dvd+rw-format");
  EXPECT_STREQ(config->getActiveValue(key::overburnSupportArgs).cString(), "-dao -overburn");
  EXPECT_STREQ(config->getActiveValue(key::KindlerDir).cString(), "Kindler");
  EXPECT_TRUE(config->isDefault(key::gracetime));
  EXPECT_STREQ(config->cdrdaoArgs->cString(),
               "--source-driver generic-mmc-raw --driver generic-mmc");
  EXPECT_STREQ(config->spoolDir->cString(), "/var/spool/Emberd");
  EXPECT_STREQ(config->setSchedulerPath->cString(), "/usr/bin/setScheduler");
  EXPECT_STREQ(config->verifyPath->cString(), "/usr/bin/Assayer");
  EXPECT_STREQ(config->cdrecordVersion->cString(), "cdrecord");
  EXPECT_STREQ(config->writerNames[9]->cString(), "unknown");
  // Optional texts that are not set are null pointers, not empty strings, so code that uses them
  // has to test the pointer first.
  EXPECT_EQ(config->eMailOnError, nullptr);
  EXPECT_EQ(config->logoURL, nullptr);
  EXPECT_EQ(config->reservedMBytes, 10);
  EXPECT_EQ(config->maxOpenSessions, 0);
  EXPECT_TRUE(config->anonymousUse);
  EXPECT_FALSE(config->burnProof);
}

TEST_F(ConfigKeys, ItemTableIsSortedWithoutRegardToCase) {
  for (int i = 1; i < config->itemCount(); ++i) {
    // Strictly smaller, so the loop also rules out two names that differ just in case.
    EXPECT_LT(config->item(i - 1).name.compareIgnoreCase(config->item(i).name.cString()), 0)
        << config->item(i).name.cString();
  }
  for (int i = 0; i < config->itemCount(); ++i) {
    EXPECT_EQ(config->findItem(config->item(i).name.cString()), i);
  }
  EXPECT_EQ(config->findItem("PORTNO"), config->findItem("portNo"));
  EXPECT_EQ(config->findItem("nothing"), -1);
  // The two lookups differ on an unknown name: findItem returns -1, getItemIndex throws.
  EXPECT_EQ(errorOf([&] { config->getItemIndex("nothing"); }), "nothing does not exist");
  EXPECT_EQ(
      errorOf([&] { config->addItem(std::make_unique<ConfigItem>("PortNo", new Integer(1))); }),
      "PortNo already exists");
}

TEST_F(ConfigKeys, AccessorsCheckNameFirstThenClass) {
  EXPECT_EQ(errorOf([&] { config->getActiveValue(key::portNo); }),
            "invalid item in getActiveValue");
  EXPECT_EQ(errorOf([&] { config->getActiveInt(key::simulation); }),
            "invalid item in getActiveInt");
  EXPECT_EQ(errorOf([&] { config->getActiveBoolean(key::soxPath); }),
            "invalid item in getActiveBoolean");
  // An unknown name is reported as missing and not as an item of the wrong class, which shows that
  // the name is looked up before the class is checked.
  EXPECT_EQ(errorOf([&] { config->getActiveInt(ConfigKey{"unknownName"}); }),
            "unknownName does not exist");
}

// Compares in both directions. The loop over kAll finds a constant without an item; the comparison
// of the sets at the end also finds an item without a constant. The sets regard case where
// findItem does not, so a constant has to be spelt exactly like its item.
TEST_F(ConfigKeys, EveryRegisteredItemHasItsNamedConstantAndNoMore) {
  std::set<std::string> constants;
  for (ConfigKey item : key::kAll) {
    EXPECT_GE(config->findItem(item.name()), 0) << item.name();
    constants.insert(item.name());
  }
  std::set<std::string> registered;
  for (int i = 0; i < config->itemCount(); ++i) registered.insert(config->item(i).name.cString());
  EXPECT_EQ(constants, registered);
}

TEST_F(ConfigKeys, CopyOfActiveTextCannotChangeIt) {
  String copy = config->getActiveValue(key::soxPath);
  // Changes the caller's String in place; if it shared its characters with the stored item, the
  // next read would give "changed" instead of "sox".
  copy.assign("changed");
  EXPECT_STREQ(config->getActiveValue(key::soxPath).cString(), "sox");
}

// The rows run in order on one Config and the checks below see the final state. maxCopies, for
// instance, takes 7, refuses four texts, takes "+5" and ends at 7 again. Its "+5" is accepted
// although the item gracetime refuses the same text: the fixed fields read numbers by another rule
// and report "invalid integer value" without repeating the text. Retired keys are refused with a
// hint to what replaced them.
TEST_F(ConfigKeys, SetAppliesItemsAndFixedFields) {
  struct Case {
    const char* key;
    const char* value;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"PortNo", "2000", nullptr},
      {"simulation", "yes", "invalid boolean"},
      {"simulation", " On ", nullptr},
      {"gracetime", "+5", "invalid integer <+5>"},
      {"gracetime", "", nullptr},
      {"maxCopies", "5x", "invalid integer value"},
      {"maxCopies", " 7", nullptr},
      {"maxCopies", "99999999999", "invalid integer value"},
      {"maxCopies", "0x10", "invalid integer value"},
      {"maxCopies", "1e3", "invalid integer value"},
      {"maxCopies", "+-5", "invalid integer value"},
      {"maxCopies", "+5", nullptr},
      {"maxCopies", " 7", nullptr},
      {"maxSpeed", "-3", "invalid value"},
      {"defaultSpeed", "-1", "invalid value"},
      {"waitForCD", "-10", "invalid value"},
      {"maxOpenConnections", "-1", "invalid value"},
      {"maxOpenSessions", "-2", "invalid value"},
      {"reservedMBytes", "3", nullptr},
      {"maxOpenSessions", "AUTO", nullptr},
      {"maxMBytesPerSession", "0", "invalid value"},
      {"maxMBytesInSpoolDir", "-5", "invalid value"},
      {"statusPortNo", "70000", "invalid value"},
      {"statusPortNo", "8080", nullptr},
      {"tlsPortNo", "-1", "invalid value"},
      {"tlsPortNo", "12412", nullptr},
      {"tlsCertificate", "/etc/ssl/certs/emberd.pem", nullptr},
      {"tlsKey", "/etc/ssl/private/emberd.pem", nullptr},
      {"imageFile", "/tmp/x.iso", "now internal, remove line"},
      {"mkisofsMArg", "-M", "now internal, remove line"},
      {"maxStoreMBs", "3", ": use maxMBytesInSpoolDir (see Emberd/config.eg)"},
      {"speed", "4", "use defaultSpeed and maxSpeed"},
      {"foo", "1", "unknown symbol"},
      {"group", "no-such-group-x", "unknown group: no-such-group-x"},
      {"user", "no-such-user-x", "unknown user: no-such-user-x"},
      {"ftpPubDir", "/srv/export", nullptr},
      {"setSchedulerPath", "/opt/bin/setScheduler", nullptr},
      {"VERIFYPATH", "/opt/bin/Assayer", nullptr},
      {"CDwriter", "0,3,0", nullptr},
      {"cdrecordDevArg", "1,4,0", nullptr},
      {"CDROM", "2,0,0", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set(c.key, c.value), c.error ? c.error : "(no error)") << c.key << "=" << c.value;
  }
  EXPECT_EQ(config->getActiveInt(key::portNo), 2000);
  EXPECT_FALSE(config->isDefault(key::portNo));
  EXPECT_TRUE(config->getActiveBoolean(key::simulation));
  // The empty value was accepted as 0 and replaced the default of 9; the refused "+5" before it
  // changed nothing.
  EXPECT_EQ(config->getActiveInt(key::gracetime), 0);
  EXPECT_EQ(config->maxCopies, 7);
  // The 3 was accepted without an error, yet the field reads 10: a value that small does not take
  // effect.
  EXPECT_EQ(config->reservedMBytes, 10);
  // "AUTO" is accepted in any case and stored as 0, while the negative number before it was
  // refused.
  EXPECT_EQ(config->maxOpenSessions, 0);
  // The refused 0 was not stored; the field still has the value from before the table.
  EXPECT_EQ(config->maxMBytesPerSession, 800);
  EXPECT_EQ(config->statusPortNo, 8080);
  EXPECT_EQ(config->tlsPortNo, 12412);
  EXPECT_STREQ(config->tlsCertificate->cString(), "/etc/ssl/certs/emberd.pem");
  EXPECT_STREQ(config->tlsKey->cString(), "/etc/ssl/private/emberd.pem");
  // The key ftpPubDir fills the field exportDir; key and field names need not agree.
  EXPECT_STREQ(config->exportDir->cString(), "/srv/export");
  EXPECT_STREQ(config->setSchedulerPath->cString(), "/opt/bin/setScheduler");
  EXPECT_STREQ(config->verifyPath->cString(), "/opt/bin/Assayer");
  EXPECT_STREQ(config->group->cString(), "root");
  // CDwriter and cdrecordDevArg append to the same list, which is why there are two writers.
  // ASSERT stops the test here if one is missing, before the next line reads its slot.
  ASSERT_EQ(config->nWriters, 2);
  EXPECT_STREQ(config->CDwriters[1]->cString(), "1,4,0");
  ASSERT_EQ(config->nCDROMs, 1);
  EXPECT_STREQ(config->CDROMs[0]->cString(), "2,0,0");
}

// A switch that is on lifts the level to its own minimum: 3 for logRequests, 4 for logVerbose, 5
// for logSubProcess. It does not lower a higher level, so 6 stays 6 after logVerbose, and "off"
// leaves the level alone. logLevel itself assigns outright, so 4 followed by logLevel 2 gives 2.
TEST_F(ConfigKeys, LogSwitchesOnlyRaiseTheLevel) {
  struct Case {
    const char* lines[2][2];
    int level;
  };
  const Case cases[] = {
      {{{"logVerbose", "on"}, {"logVerbose", "on"}}, 4},
      {{{"logLevel", "6"}, {"logVerbose", "on"}}, 6},
      {{{"logVerbose", "on"}, {"logLevel", "2"}}, 2},
      {{{"logRequests", "on"}, {"logSubProcess", "off"}}, 3},
      {{{"logSubProcess", "on"}, {"logRequests", "on"}}, 5},
  };
  for (const Case& c : cases) {
    // The cases share one Config; without this reset the level left by one case would hide what
    // the next one raises.
    config->logLevel = 1;
    // Calls the Config directly and not the fixture's set(), so an unexpected refusal is thrown
    // and fails the test instead of being dropped.
    for (const auto& line : c.lines) config->set(line[0], line[1]);
    EXPECT_EQ(config->logLevel, c.level) << c.lines[0][0] << " then " << c.lines[1][0];
  }
}

TEST_F(ConfigKeys, ListenAddressIsResolvedWhenSet) {
  struct Case {
    const char* value;
    const char* error;    // nullptr: accepted
    const char* address;  // the resolved address after the line
  };
  const Case cases[] = {
      {"127.0.0.2", nullptr, "127.0.0.2"},
      {"localhost", nullptr, "127.0.0.1"},
      {"1.2.3", "invalid IPv4 address 1.2.3", "127.0.0.1"},
      {"127.0.0.256", "invalid IPv4 address 127.0.0.256", "127.0.0.1"},
      {"", nullptr, "0.0.0.0"},
  };
  EXPECT_EQ(config->listenAddress, nullptr) << "every interface by default";
  EXPECT_EQ(config->listenIPv4, 0u);
  for (const Case& c : cases) {
    EXPECT_EQ(set("listenAddress", c.value), c.error ? c.error : "(no error)") << c.value;
    in_addr address{};
    // listenIPv4 is held in network byte order, the order s_addr needs, so it is assigned without
    // a conversion. inet_ntoa returns a static buffer that its next call overwrites, hence the
    // comparison at once.
    address.s_addr = config->listenIPv4;
    EXPECT_STREQ(inet_ntoa(address), c.address) << c.value;
  }
  EXPECT_EQ(config->listenAddress, nullptr) << "an empty value means every interface again";
  std::string unresolved = set("listenAddress", "no-such-host.invalid");
  // Looks at the start of the message alone, because the reason after the colon comes from the
  // system's resolver. The top-level name "invalid" is reserved and does not resolve.
  EXPECT_EQ(unresolved.rfind("cannot resolve no-such-host.invalid: ", 0), 0u) << unresolved;
}

TEST_F(ConfigKeys, ShowConfigIsAFlagThatDefaultsToOn) {
  EXPECT_TRUE(config->showConfig);
  EXPECT_EQ(set("showConfig", "off"), "(no error)");
  EXPECT_FALSE(config->showConfig);
  EXPECT_EQ(set("showConfig", "hidden"), "invalid boolean");
}

// The process-wide configuration hands the log every change of its settings at once; a
// Config that a test builds for itself leaves the process log alone.
TEST_F(ConfigKeys, OnlyTheProcessConfigurationSetsUpTheLog) {
  // The fixture's member config hides the global of the same name, so the global has to be named
  // with its namespace.
  Config& process = emberd::config;
  process.set("logLevel", "2");
  process.set("logVerbose", "on");
  process.set("debug", "Process,HTTPServer");
  process.set("logDir", dir.path().c_str());
  // logLevel 2 followed by logVerbose gives 4, and the log has taken it over without a further
  // call.
  EXPECT_EQ(log.level(), 4);
  EXPECT_TRUE(log.debugEnabled("HTTPServer"));
  EXPECT_FALSE(log.debugEnabled("StatusServer"));
  // Opened after logDir was set, so that the line below lands in the test's temporary directory.
  log.open(false);
  log.print(1, "in the configured directory");
  EXPECT_NE(readText(dir.file("log")).find(" L1 in the configured directory\n"), std::string::npos);

  config->set("logLevel", "7");
  config->set("debug", "StatusServer");
  EXPECT_EQ(log.level(), 4);
  EXPECT_FALSE(log.debugEnabled("StatusServer"));
}

TEST_F(ConfigKeys, HomeDirSetsTheEnvironment) {
  set("homeDir", "/srv/emberd-home");
  EXPECT_STREQ(config->homeDir->cString(), "/srv/emberd-home");
  // The key also changes HOME for the whole test process, not just a field of this Config.
  EXPECT_STREQ(getenv("HOME"), "/srv/emberd-home");
}

TEST_F(ConfigKeys, EmptyValueUnsetsTheOptionalTexts) {
  set("eMailOnError", "admin@example.org");
  // Shows that the text was really set, so that the null checked below comes from the empty value
  // and not from the default.
  ASSERT_NE(config->eMailOnError, nullptr);
  set("eMailOnError", "");
  EXPECT_EQ(config->eMailOnError, nullptr);
  set("debug", "");
  // debug is not one of the optional texts: an empty value leaves an empty String, and its pointer
  // stays usable.
  EXPECT_STREQ(config->debug->cString(), "");
}

TEST_F(ConfigKeys, WithoutTheServiceAccountsFallsBackToRoot) {
  // The test machine has no group or user "cdwriter".
  EXPECT_EQ(config->gid, 0u);
  EXPECT_STREQ(config->group->cString(), "root");
  EXPECT_EQ(config->uid, 0u);
  EXPECT_STREQ(config->user->cString(), "root");
}

TEST_F(ConfigKeys, LocatesItsFilesBesideTheConfigurationFile) {
  EXPECT_EQ(config->configFile->cString(), configPath());
  // configDir ends in a slash, which the path of the temporary directory lacks.
  EXPECT_EQ(config->configDir->cString(), dir.path() + "/");
  EXPECT_EQ(config->accountsFile->cString(), dir.file("accounts"));
  EXPECT_EQ(config->greetingFile->cString(), dir.file("greeting"));
  EXPECT_EQ(config->waitForCDFile->cString(), dir.file("waitForCD"));
}

}  // namespace
}  // namespace emberd
