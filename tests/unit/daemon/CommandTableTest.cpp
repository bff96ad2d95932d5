// The table of command words: the words every command group registers, their handlers, and
// the properties the dispatcher reads from each word's entry.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/CommandTable.h"
#include "daemon/Server.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

/// Every command word of the protocol that runs a handler.
const char* const kCommandWords =
    "blank burnCopy burnSession cancelJob changePassword client closeSession getQuota "
    "getSessionInfo holdJob jobHistory jobReport linkFile "
    "linkTrack list listJobs listProjects listSessions loadProject login mkdir newAccount "
    "newSession "
    "openSession noop putFile putFileContinue putFileEnd putFileStart putTrack quit releaseJob "
    "remove "
    "rerunJob resetOptions saveProject setBlankTOC setBootImage setBurnOffline setCloseCD "
    "setCopies "
    "setDAO setDefectManagement setDVDVideo setFormat setHFS setHideContents setJoliet setLaserOff "
    "setManifest setMedium "
    "setOverburn setPriority setProtocol setRockRidge setShowCdrecord setShowMkisofs setSpeed "
    "setSpreadCopies "
    "setVerify setVolumeID setWarnIfNotEmpty system user vm";
/// The words a project recording stores that the server never runs itself.
const std::vector<std::string> kRecordedOnlyWords = {"add", "mv", "rm", "type"};

std::string lowerCase(std::string word) {
  for (char& ch : word) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return word;
}

TEST(CommandTable, TheProcessTableFindsItsWordsWithoutRegardToCase) {
  const CommandTable& table = CommandTable::instance();
  const CommandTable::Entry* noop = table.find("noop");
  ASSERT_NE(noop, nullptr);
  EXPECT_EQ(noop->word, "noop");
  EXPECT_NE(noop->handler, nullptr);
  EXPECT_EQ(table.find("NoOp"), noop);
  const CommandTable::Entry* quit = table.find("quit");
  ASSERT_NE(quit, nullptr);
  EXPECT_NE(quit->handler, noop->handler);
  EXPECT_EQ(table.find("zap"), nullptr);
  EXPECT_EQ(table.find(""), nullptr);
}

// The groups together register exactly the protocol's words, each once, each with its handler;
// the words only a recording knows have none.
TEST(CommandTable, TheGroupsRegisterEveryWordOfTheProtocol) {
  std::set<std::string> expected;
  std::istringstream words(kCommandWords);
  for (std::string word; words >> word;) expected.insert(lowerCase(word));
  for (const std::string& word : kRecordedOnlyWords) expected.insert(word);
  std::set<std::string> registered;
  for (const CommandTable::Entry& entry : CommandTable::instance().entries()) {
    EXPECT_TRUE(registered.insert(lowerCase(entry.word)).second) << entry.word;
    const bool recordedOnly = std::find(kRecordedOnlyWords.begin(), kRecordedOnlyWords.end(),
                                        entry.word) != kRecordedOnlyWords.end();
    EXPECT_EQ(entry.handler == nullptr, recordedOnly) << entry.word;
  }
  EXPECT_EQ(registered, expected);
}

// Each word's properties: the words listed here have theirs, every other word the defaults.
TEST(CommandTable, EachWordCarriesItsProperties) {
  constexpr CommandAccess beforeLogin = CommandAccess::beforeLogin;
  constexpr ProjectRecording recorded = ProjectRecording::recorded;
  struct Case {
    const char* word;
    CommandProperties properties;
  };
  const Case cases[] = {
      // The commands a client identifies itself with, also while anonymous use is off.
      {"client", {.access = beforeLogin}},
      {"login", {.access = beforeLogin, .passwordArgument = 2}},
      {"newAccount", {.access = beforeLogin}},
      {"setProtocol", {.access = beforeLogin}},
      {"system", {.access = beforeLogin}},
      {"user", {.access = beforeLogin}},
      {"vm", {.access = beforeLogin}},
      {"changePassword", {.passwordArgument = 1}},
      // The file commands that end at once, the uploads among them logged quietly.
      {"linkFile", {.endsAtOnce = true}},
      {"mkdir", {.recording = recorded, .endsAtOnce = true, .quietLog = true}},
      {"putFile", {.endsAtOnce = true, .quietLog = true, .uploadLengthArgument = 2}},
      {"putFileContinue", {.endsAtOnce = true, .quietLog = true, .uploadLengthArgument = 1}},
      {"putFileEnd", {.endsAtOnce = true, .quietLog = true}},
      {"putFileStart", {.endsAtOnce = true, .quietLog = true}},
      {"putTrack", {.uploadLengthArgument = 2}},
      // What a project recording stores, and the listing that leaves it on.
      {"add", {.recording = recorded}},
      {"mv", {.recording = recorded}},
      {"rm", {.recording = recorded}},
      {"type", {.recording = recorded}},
      {"list", {.recording = ProjectRecording::goesOn}},
      // The job commands reach other connections' jobs and leave a recording on.
      {"cancelJob", {.recording = ProjectRecording::goesOn}},
      {"listJobs", {.recording = ProjectRecording::goesOn, .endsAtOnce = true}},
      {"holdJob", {.recording = ProjectRecording::goesOn}},
      {"releaseJob", {.recording = ProjectRecording::goesOn}},
      // The quota and the job list only tell.
      {"getQuota", {.recording = ProjectRecording::goesOn, .endsAtOnce = true}},
      {"jobHistory", {.recording = ProjectRecording::goesOn, .endsAtOnce = true}},
      {"jobReport", {.recording = ProjectRecording::goesOn, .endsAtOnce = true}},
  };
  const CommandTable& table = CommandTable::instance();
  for (const Case& c : cases) {
    ASSERT_NE(table.find(c.word), nullptr) << c.word;
  }
  for (const CommandTable::Entry& entry : table.entries()) {
    CommandProperties expected;
    for (const Case& c : cases) {
      if (strcasecmp(c.word, entry.word.c_str()) == 0) expected = c.properties;
    }
    const CommandProperties& found = entry.properties;
    EXPECT_EQ(found.access, expected.access) << entry.word;
    EXPECT_EQ(found.recording, expected.recording) << entry.word;
    EXPECT_EQ(found.endsAtOnce, expected.endsAtOnce) << entry.word;
    EXPECT_EQ(found.quietLog, expected.quietLog) << entry.word;
    EXPECT_EQ(found.passwordArgument, expected.passwordArgument) << entry.word;
    EXPECT_EQ(found.uploadLengthArgument, expected.uploadLengthArgument) << entry.word;
  }
}

TEST(CommandTable, AWordItDoesNotKnowHasTheDefaults) {
  const CommandTable& table = CommandTable::instance();
  EXPECT_TRUE(table.propertiesOf("PUTFILE").endsAtOnce) << "found without regard to case";
  for (const char* word : {"zap", "", "putFil", "putFileX"}) {
    const CommandProperties& properties = table.propertiesOf(word);
    EXPECT_EQ(properties.access, CommandAccess::identified) << word;
    EXPECT_EQ(properties.recording, ProjectRecording::ends) << word;
    EXPECT_FALSE(properties.endsAtOnce) << word;
    EXPECT_EQ(properties.passwordArgument, 0) << word;
    EXPECT_EQ(properties.uploadLengthArgument, 0) << word;
  }
  // Only a word that begins like the upload words is logged as quietly as they are.
  EXPECT_TRUE(table.propertiesOf("putFileX").quietLog);
  EXPECT_TRUE(table.propertiesOf("PUTFILEnothing").quietLog);
  EXPECT_FALSE(table.propertiesOf("putFil").quietLog);
  EXPECT_FALSE(table.propertiesOf("zap").quietLog);
}

// A second registration of a word, in any case, is refused with the word in the message, and
// the first entry stays.
TEST(CommandTable, AWordRegisteredTwiceIsRefusedByName) {
  struct Case {
    const char* first;
    const char* second;
  };
  const Case cases[] = {{"noop", "noop"}, {"noop", "NOOP"}, {"putFileStart", "putfilestart"}};
  for (const Case& c : cases) {
    CommandTable table;
    table.add(c.first, nullptr, {.endsAtOnce = true});
    std::string message =
        test_support::messageOf([&] { table.add(c.second, nullptr); }, "(no error)");
    EXPECT_EQ(message, std::string("command word \"") + c.second + "\" is registered twice");
    ASSERT_EQ(table.entries().size(), 1u) << c.second;
    EXPECT_EQ(table.find(c.second)->word, c.first);
    EXPECT_TRUE(table.find(c.second)->properties.endsAtOnce) << c.second;
  }
}

}  // namespace
}  // namespace emberd
