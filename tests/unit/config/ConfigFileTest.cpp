// Reading the configuration file, the reload with its checks, and the generated files.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ConfigFixture.h"
#include "config/ConfigListing.h"
#include "config/ConfigText.h"
#include "config/PermissionChecks.h"
#include "config/ToolChecks.h"
#include "support/PrivateConfigDirectory.h"

namespace emberd {
namespace {

// Pins the grammar of a line. Blanks, tabs and the newline are trimmed at both ends, and the key
// ends at the first blank or equals sign. The separator may be a run of them, so "key==value"
// gives "value", but later ones belong to the value, as in "A = B". A # makes a comment only in
// the first column; after blanks it starts a key. A carriage return is no blank and stays in the
// value.
TEST(SplitConfigLine, SeparatesKeyAndValue) {
  struct Case {
    const char* line;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"key=value", "key", "value"},
      {"key = value", "key", "value"},
      {"key value", "key", "value"},
      {"key==value\n", "key", "value"},
      {"\t key\t=\t value \t\n", "key", "value"},
      {"logDir = /var/log/x  ", "logDir", "/var/log/x"},
      {"organization=A = B", "organization", "A = B"},
      {"debug", "debug", ""},
      {"#portNo=1", "", ""},
      {"  #portNo=1", "#portNo", "1"},
      {"", "", ""},
      {"   \n", "", ""},
      {"laser=on\r\n", "laser", "on\r"},
      {"url=http://x/#a", "url", "http://x/#a"},
  };
  for (const Case& c : cases) {
    String key;
    String value;
    splitConfigLine(c.line, key, value);
    EXPECT_STREQ(key.cString(), c.key) << "line <" << c.line << ">";
    EXPECT_STREQ(value.cString(), c.value) << "line <" << c.line << ">";
  }
}

using ConfigReading = ConfigFixture;

TEST_F(ConfigReading, FirstBadLineIsReportedAndAllGoodLinesApplied) {
  auto config = makeConfig("maxCopies=3\nfoo=1\nsimulation=yes\nmaxSpeed=12\n");
  EXPECT_EQ(messageOf(config->error),
            "error in " + configPath() + ": line 2: \"foo=1\": unknown symbol");
  EXPECT_EQ(config->maxCopies, 3);
  EXPECT_EQ(config->maxSpeed, 12);
  EXPECT_FALSE(config->getActiveBoolean(key::simulation));
}

TEST_F(ConfigReading, LineErrorsNameTheFileTheLineAndTheRejection) {
  struct Case {
    const char* text;
    // Null where the text must be read without an error.
    const char* error;  // after "error in <file>: "
  };
  const Case cases[] = {
      {"#portNo=1\n", nullptr},
      {"\n  #portNo=1\n", "line 2: \"#portNo=1\": unknown symbol"},
      {"anonymousUse=on\r\nlaser=on\r\n", "line 1: \"anonymousUse=on\r\": invalid boolean"},
      {"gracetime=+5\n", "line 1: \"gracetime=+5\": invalid integer <+5>"},
      {"CDwriters=0,3\n", "line 1: \"CDwriters=0,3\": invalid value"},
      {"speed=4\n", "line 1: \"speed=4\": use defaultSpeed and maxSpeed"},
      {"webhookURL=HTTPS://hooks.example.org/in\nwebhookURL=\n", nullptr},
      {"webhookURL=ftp://hooks.example.org/\n",
       "line 1: \"webhookURL=ftp://hooks.example.org/\": not an http or https URL"},
      {"webhookURL=hooks.example.org\n",
       "line 1: \"webhookURL=hooks.example.org\": not an http or https URL"},
  };
  for (const Case& c : cases) {
    auto config = makeConfig(c.text);
    // messageOf() gives "(no error)" for a configuration that holds no error.
    EXPECT_EQ(messageOf(config->error),
              c.error ? "error in " + configPath() + ": " + c.error : "(no error)")
        << c.text;
  }
}

TEST_F(ConfigReading, ThrownErrorBelongsToTheCatcher) {
  auto config = makeConfig("");
  writeText(configPath(), "foo=1\n");
  // Cleared first, so that the error checked at the end can only come from the readFile() below.
  config->setError(nullptr);
  try {
    config->readFile();
    ADD_FAILURE() << "no error thrown";
  } catch (Exception* e) {
    // The catcher deletes what it caught. If the configuration kept the same object, its error
    // would dangle after this block, so it has to hold one of its own.
    std::unique_ptr<Exception> owned(e);
    EXPECT_NE(e, config->error);
  }
  EXPECT_EQ(messageOf(config->error),
            "error in " + configPath() + ": line 1: \"foo=1\": unknown symbol");
}

TEST_F(ConfigReading, OverlongLineIsReadInPieces) {
  std::string longValue(1100, 'x');
  auto config = makeConfig(("organization=" + longValue + "\n").c_str());
  // A piece holds at most 1023 characters and "organization=" takes 13 of them, which leaves 1010
  // for the value. The other 90 are read as a line of their own.
  EXPECT_EQ(config->organization->length(), 1023 - 13);
  EXPECT_EQ(messageOf(config->error).substr(0, 40 + configPath().size()).find(": line 2: "),
            configPath().size() + 9);
}

TEST_F(ConfigReading, DeviceListsAddUpAndStartEmptyOnEachReading) {
  auto config = makeConfig("CDwriters=0,3,0\nCDwriter=1,4,0\nCDROMs=auto\n");
  ASSERT_EQ(messageOf(config->error), "(no error)");
  // Both spellings of the key add to the same list.
  EXPECT_EQ(config->nWriters, 2);
  // "auto" adds no entry.
  EXPECT_EQ(config->nCDROMs, 0);
  config->readFile();
  // Without a fresh start on each reading there would be 4 writers now.
  EXPECT_EQ(config->nWriters, 2);
}

TEST_F(ConfigReading, MissingFileIsGeneratedAndReadBack) {
  auto config = makeConfig();
  EXPECT_EQ(messageOf(config->error), "(no error)");
  std::string text = readText(configPath());
  // A search from the end that is limited to position 0 matches only at the very start, so this
  // checks how the text begins.
  EXPECT_EQ(text.rfind("# Configuration of Emberd\n# See config.html for details\n\n", 0), 0u);
  EXPECT_NE(readText(dir.file("greeting")).find("Welcome to Emberd."), std::string::npos);
  EXPECT_NE(readText(dir.file("waitForCD")).find("$reservedMinutes"), std::string::npos);
}

TEST_F(ConfigReading, UnwritableDirectoryIsStoredAsTheError) {
  // The variable names the file that the constructor below reads and, when it is missing, tries to
  // create.
  setenv("EmberdConfig", "/nonexistent-emberd-dir/config", 1);
  Config config;
  // The environment is shared by the whole program, so it is pointed back before anything is
  // checked.
  test_support::PrivateConfigDirectory::instance().pointEnvironmentHere();
  EXPECT_EQ(messageOf(config.error), "can't create configFile /nonexistent-emberd-dir/config");
}

/// Stands in for the tool and drive checks: records the calls, fails where told, and fills the
/// tables as a scan finding one writer would.
class RecordingToolChecks : public ToolChecks {
 public:
  void installToolCopy(Config&, ConfigKey item) override { record("installToolCopy", item.name()); }
  void resolveTool(Config& config, ConfigKey item) override {
    record("resolveTool", item.name());
    // Gives a path that no search could find, made of the key's name: cdrecordPath becomes
    // /usr/bin/cdrecordPath. Later checks then see a resolved tool.
    config.setActiveValue(item, (std::string("/usr/bin/") + item.name()).c_str());
  }
  void checkRunAsRoot(Config&, const char* path) override { record("checkRunAsRoot", path); }
  void probeMkisofs(Config&) override { record("probeMkisofs"); }
  void probeCdrecord(Config&) override { record("probeCdrecord"); }
  void probeGracetime(Config&) override { record("probeGracetime"); }
  void scanDevices(Config& config) override {
    record("scanDevices");
    // Adds a writer only where the file named none. This one entry is what leads to "inquireWriter
    // 0" in the list of calls.
    if (config.nWriters == 0) config.set("CDwriters", "0,3,0");
  }
  void inquireWriter(Config&, int writer) override {
    record("inquireWriter", std::to_string(writer));
  }
  void checkRawDevices(Config&) override { record("checkRawDevices"); }
  void probeMpg123(Config&) override { record("probeMpg123"); }
  void probeOgg123(Config& config) override {
    record("probeOgg123");
    // The probe only stores the version; refusing it is left to the configuration.
    replaceText(config.ogg123Version, ogg123Version.c_str());
  }
  void probeSox(Config&) override { record("probeSox"); }

  std::vector<std::string> calls;
  // Compared with the whole entry, so a call with an argument needs it here too, as in
  // "checkRunAsRoot growisofs".
  std::string failAt;  // the call that throws "<call> failed"
  std::string ogg123Version = "1.0";

 private:
  // Notes the call before failing it, so the failing call is in the list as well. The exception is
  // thrown as a pointer, and whoever catches it owns it.
  void record(const std::string& call, const std::string& argument = "") {
    std::string entry = argument.empty() ? call : call + " " + argument;
    calls.push_back(entry);
    if (entry == failAt) throw new Exception("%s failed", entry.c_str());
  }
};

// Supplies what a reload needs to succeed: existing directories, a PATH without tools and the
// recording checks. A test then breaks one thing at a time.
class ConfigReload : public ConfigFixture {
 protected:
  void SetUp() override {
    for (const char* name : {"home", "log", "spool", "bin"}) mkdir(dir.file(name).c_str(), 0700);
    // Bare tool names stay bare whatever the machine has installed: PATH holds only the empty
    // "bin".
    const char* path = getenv("PATH");
    // Copied into a string, because the setenv() below may invalidate what getenv() returned.
    savedPath_ = path != nullptr ? path : "/usr/bin:/bin";
    setenv("PATH", dir.file("bin").c_str(), 1);
  }
  // The PATH belongs to the whole process and would otherwise follow into the next test.
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  /// A configuration whose directories exist, with `extra` lines after them.
  std::unique_ptr<Config> makeReloadable(const std::string& extra = "") {
    std::string text = "homeDir=" + dir.file("home") + "\nlogDir=" + dir.file("log") +
                       "\nspoolDir=" + dir.file("spool") + "\n" + extra;
    auto config = makeConfig(text.c_str());
    // The configuration refers to the fixture's member, so it must not be used after the fixture
    // is gone. The tests keep it in a local variable for that.
    config->setToolChecks(&tools);
    return config;
  }

  RecordingToolChecks tools;

 private:
  std::string savedPath_;
};

TEST_F(ConfigReload, RunsEveryCheckInOrder) {
  auto config = makeReloadable();
  config->reload();
  ASSERT_EQ(messageOf(config->error), "(no error)");
  // The order is part of the check. growisofs and dvd+rw-format appear by bare name because the
  // PATH holds no tools, and writer 0 is inquired only after the scan has found it.
  const std::vector<std::string> expected = {
      "resolveTool cdrecordPath",
      "checkRunAsRoot dvd+rw-format",
      "checkRunAsRoot growisofs",
      "resolveTool mkisofsPath",
      "checkRunAsRoot /usr/bin/setScheduler",
      "checkRunAsRoot /usr/bin/Assayer",
      "probeMkisofs",
      "probeCdrecord",
      "probeGracetime",
      "scanDevices",
      "inquireWriter 0",
      "checkRawDevices",
      "probeMpg123",
      "probeOgg123",
      "probeSox",
  };
  EXPECT_EQ(tools.calls, expected);
  // The automatic session count has been worked out by the reload.
  EXPECT_EQ(config->maxOpenSessions, 2);
}

TEST_F(ConfigReload, OptionalToolsAreCheckedOnlyWhenSwitchedOn) {
  auto config = makeReloadable("cdrdao=on\nverify=off\nMP3decoding=off\naudioCDSupport=off\n");
  config->reload();
  ASSERT_EQ(messageOf(config->error), "(no error)");
  // With cdrdao switched on, its path is resolved before the other tools.
  EXPECT_EQ(tools.calls.front(), "resolveTool cdrdaoPath");
  // Without audio support the three audio probes at the end drop out, and the raw devices come
  // last.
  EXPECT_EQ(tools.calls.back(), "checkRawDevices");
  for (const std::string& call : tools.calls) {
    EXPECT_EQ(call.find("Assayer"), std::string::npos) << call;
  }
}

TEST_F(ConfigReload, StoresTheFirstProblem) {
  struct Case {
    const char* extra;  // more configuration lines
    // Runs between reading the file and the reload; null where the extra lines alone cause the
    // problem.
    std::function<void(Config&, RecordingToolChecks&)> prepare;
    std::string error;
  };
  const std::string home = dir.file("home");
  // Each case breaks one thing, except the second: there logDir and spoolDir are both missing, and
  // only logDir is reported because it is checked first.
  const Case cases[] = {
      {"homeDir=/nonexistent-home\n", nullptr, "homeDir /nonexistent-home does not exist"},
      {"logDir=/nonexistent-log\nspoolDir=/x\n", nullptr, "logDir /nonexistent-log does not exist"},
      {"spoolDir=/nonexistent-spool\n", nullptr, "spoolDir /nonexistent-spool does not exist"},
      {"", [](Config& c, RecordingToolChecks&) { c.uid = 4242; },
       "Restart Emberd as root to set user root and group root!"},
      {"", [](Config&, RecordingToolChecks& t) { t.failAt = "probeCdrecord"; },
       "probeCdrecord failed"},
      {"", [](Config&, RecordingToolChecks& t) { t.failAt = "checkRunAsRoot growisofs"; },
       "checkRunAsRoot growisofs failed"},
      {"", [](Config&, RecordingToolChecks& t) { t.ogg123Version = "1.0rc2"; },
       "ogg123 1.0rc2 does not work with Ashline. Get 1.0!"},
      {"", [](Config& c, RecordingToolChecks&) { c.setToolChecks(nullptr); },
       "the tool and drive checks are not available"},
      {"maxMBytesInSpoolDir=1\nimageOnTheFly=off\n", nullptr,
       "maxMBytesInSpoolDir 1 leaves no room for a session and its image"},
      {"foo=1\n", nullptr,
       "error in " + dir.file("config") + ": line 4: \"foo=1\": unknown symbol"},
  };
  for (const Case& c : cases) {
    auto config = makeReloadable(c.extra);
    if (c.prepare) c.prepare(*config, tools);
    // Unlike readFile(), which throws, reload() leaves the problem in error.
    config->reload();
    EXPECT_EQ(messageOf(config->error), c.error) << c.extra;
    // Clears the calls, the planned failure and the version for the next case. The assignment
    // keeps the object at its address.
    tools = RecordingToolChecks();
  }
}

TEST_F(ConfigReading, EveryBadLineIsKeptInFileOrder) {
  auto config = makeConfig("maxCopies=3\nfoo=1\nsimulation=yes\nmaxSpeed=12\n");
  const std::string prefix = "error in " + configPath() + ": line ";
  EXPECT_EQ(config->lineErrors(), (std::vector<std::string>{
                                      prefix + "2: \"foo=1\": unknown symbol",
                                      prefix + "3: \"simulation=yes\": invalid boolean",
                                  }));
  writeText(configPath(), "maxCopies=4\n");
  config->readFile();
  EXPECT_EQ(config->lineErrors(), std::vector<std::string>{}) << "each reading starts afresh";
}

// The check before a start runs every check of a start but those that need the started daemon
// (its ids, and the tools run through the copies it makes).
TEST(StartChecks, TheCheckBeforeAStartLeavesOutOnlyWhatNeedsTheStartedDaemon) {
  // Collects the checks that are marked as not to be run before a start.
  std::vector<std::string> leftOut;
  for (const Config::StartCheck& check : Config::startChecks()) {
    if (!check.beforeStart) leftOut.push_back(check.what);
  }
  // Compares the whole list, so a further check that is left out makes this test fail until it is
  // named here.
  EXPECT_EQ(leftOut, (std::vector<std::string>{"the service ids", "the tools and drives"}));
}

// The check probes the audio tools as the start does, so that a version the start refuses is
// no "no errors".
TEST_F(ConfigReload, TheCheckRefusesTheAudioToolsTheStartRefuses) {
  // Empty files are enough for the search along the PATH, which would otherwise report the tools
  // as missing and hide the problem with the version.
  for (const char* tool : {"cdrecord", "mkisofs", "mpg123", "ogg123", "sox"}) {
    writeText(dir.file(std::string("bin/") + tool), "");
  }
  tools.ogg123Version = "1.0rc3";
  auto config = makeReloadable("audioCDSupport=on\n");
  std::vector<std::string> messages;
  // findProblems() comes before reload() on the same configuration, so both judge the same file
  // and the same tools.
  for (const auto& problem : config->findProblems()) messages.push_back(problem->message.cString());
  config->reload();
  const std::string started = messageOf(config->error);
  EXPECT_NE(started.find("1.0rc3 does not work"), std::string::npos) << started;
  // Exactly one problem, in the same words as at the start.
  EXPECT_EQ(messages, std::vector<std::string>{started});
}

TEST_F(ConfigReload, FindProblemsReportsEveryProblemAtOnce) {
  // sox is left out on purpose; its absence is one of the problems expected below.
  for (const char* tool : {"cdrecord", "mkisofs", "mpg123", "ogg123"}) {
    writeText(dir.file(std::string("bin/") + tool), "");
  }
  auto config = makeReloadable("foo=1\nmaxCopies=5x\nhomeDir=" + dir.file("no-home") +
                               "\nuser=nobody\ngroup=nogroup\n");
  std::vector<std::string> messages;
  for (const auto& problem : config->findProblems()) messages.push_back(problem->message.cString());
  const std::string lines = "error in " + configPath() + ": line ";
  const std::string by = " by user nobody / group nogroup.";
  // The order is fixed: the lines of the file first, then the directories, the tools and at last
  // the permissions. One problem does not keep the later checks from running.
  EXPECT_EQ(
      messages,
      (std::vector<std::string>{
          lines + "4: \"foo=1\": unknown symbol",
          lines + "5: \"maxCopies=5x\": invalid integer value",
          "homeDir " + dir.file("no-home") + " does not exist",
          "Cannot find sox.",
          "configDir " + dir.path() + "/ is not read and writable" + by,
          "accountsFile " + dir.file("accounts") + " is not read and writable" + by,
          "logDir " + dir.file("log") + " or a file below it is not read and writable" + by,
          "spoolDir " + dir.file("spool") + " or a file below it is not owned by user nobody.",
      }));
  EXPECT_EQ(std::count(tools.calls.begin(), tools.calls.end(), "probeCdrecord"), 0)
      << "no tool is run before the start";
}

TEST_F(ConfigReload, GoodReloadReplacesAStoredError) {
  auto config = makeReloadable("foo=1\n");
  // Makes sure that there is an error to replace; without it the last check would prove nothing.
  ASSERT_NE(config->error, nullptr);
  writeText(configPath(), "homeDir=" + dir.file("home") + "\nlogDir=" + dir.file("log") +
                              "\nspoolDir=" + dir.file("spool") + "\n");
  // The file has only good lines now, and a reload that finds nothing wrong must drop the error of
  // the earlier reading.
  config->reload();
  EXPECT_EQ(messageOf(config->error), "(no error)");
}

TEST_F(ConfigReload, ASnapshotStaysAsItWasWhileReloadsPublishNewOnes) {
  auto config = makeReloadable("organization=first\nmaxCopies=3\n");
  // The test's unique_ptr owns the configuration, so this first snapshot cannot own it too and
  // must not outlive it.
  EXPECT_EQ(config->snapshot().get(), config.get()) << "before the first reload, itself";
  config->reload();
  std::shared_ptr<const Config> held = config->snapshot();
  // From the first reload on, a snapshot is an object of its own, and the shared pointer keeps it
  // alive for its holder.
  ASSERT_NE(held.get(), config.get());
  EXPECT_STREQ(held->organization->cString(), "first");

  // Besides the new values the file has a bad line, to show that an error does not stop the new
  // snapshot from being published.
  writeText(configPath(), "homeDir=" + dir.file("home") + "\nlogDir=" + dir.file("log") +
                              "\nspoolDir=" + dir.file("spool") +
                              "\norganization=second\nmaxCopies=4\nfoo=1\n");
  config->reload();
  EXPECT_STREQ(held->organization->cString(), "first");
  EXPECT_EQ(held->maxCopies, 3);
  // The error of the second reload does not reach the older snapshot either.
  EXPECT_EQ(held->error, nullptr);
  std::shared_ptr<const Config> next = config->snapshot();
  EXPECT_STREQ(next->organization->cString(), "second");
  EXPECT_EQ(next->maxCopies, 4);
  // The new snapshot carries the error along with the values that were read.
  EXPECT_EQ(messageOf(next->error), messageOf(config->error));
  EXPECT_STREQ(config->organization->cString(), "second");
  EXPECT_EQ(config->maxCopies, 4);
}

TEST_F(ConfigReload, ACopyOwnsEveryValueOfItsOwn) {
  auto config = makeReloadable("CDwriters=0,3,0\neMailOnError=ops@example.org\nsoxPath=/opt/sox\n");
  // The values are strings behind pointers, so copying the pointers alone would tie both objects
  // to the same text.
  auto copy = std::make_unique<Config>(*config);
  config->set("eMailOnError", "");
  config->set("soxPath", "/usr/bin/sox");
  config->set("organization", "changed");
  // The original is first changed and then destroyed: a value that were still shared would show up
  // below as changed or as freed memory.
  config.reset();
  EXPECT_STREQ(copy->eMailOnError->cString(), "ops@example.org");
  EXPECT_STREQ(copy->getActiveValue(key::soxPath).cString(), "/opt/sox");
  // The copy also knows that the value was set and is not the default.
  EXPECT_FALSE(copy->isDefault(key::soxPath));
  // The default is copied as well; "changed" was set in the original only.
  EXPECT_STREQ(copy->organization->cString(), "unknown");
  ASSERT_EQ(copy->nWriters, 1);
  EXPECT_STREQ(copy->CDwriters[0]->cString(), "0,3,0");
  EXPECT_STREQ(copy->configFile->cString(), configPath().c_str());
}

TEST_F(ConfigReload, SimulationAppendsDummyOnceAndOutlivesTheFileLine) {
  // Only this one tool gets a dummy in the PATH. It is therefore found with its full path, while
  // dvd+rw-format just gets the ending added to its bare name.
  writeText(dir.file("bin/growisofs-dummy"), "");
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir.file("bin") + ":" + oldPath).c_str(), 1);
  auto config = makeReloadable("simulation=on\n");
  config->reload();
  EXPECT_EQ(messageOf(config->error), "(no error)");
  EXPECT_STREQ(config->getActiveValue(key::growisofsPath).cString(),
               dir.file("bin/growisofs-dummy").c_str());
  EXPECT_STREQ(config->getActiveValue(key::DVDplusRW_formatPath).cString(), "dvd+rw-format-dummy");
  EXPECT_STREQ(config->verifyPath->cString(), "/usr/bin/Assayer-dummy");

  // The new file no longer has the simulation line, but the switch stays on.
  writeText(configPath(), "homeDir=" + dir.file("home") + "\nlogDir=" + dir.file("log") +
                              "\nspoolDir=" + dir.file("spool") + "\n");
  config->reload();
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_TRUE(config->getActiveBoolean(key::simulation));
  // The second reload must not add the ending again and arrive at growisofs-dummy-dummy.
  EXPECT_STREQ(config->getActiveValue(key::growisofsPath).cString(),
               dir.file("bin/growisofs-dummy").c_str());
  EXPECT_STREQ(config->verifyPath->cString(), "/usr/bin/Assayer-dummy");
}

TEST_F(ConfigReload, ComputesTheAutomaticSessionCount) {
  struct Case {
    int spool, session;
    bool onTheFly;
    // A stored image doubles the room a session needs: 1600 / (2 * 800) gives 1 session, and on
    // the fly 1600 / 800 gives 2. If not even one fits, there is still one session, and its size
    // shrinks to fit: 500 / 2 = 250 with an image, 500 without.
    int sessions, sessionAfter;
  };
  const Case cases[] = {
      {1600, 800, false, 1, 800}, {1600, 800, true, 2, 800}, {500, 800, false, 1, 250},
      {500, 800, true, 1, 500},   {2, 800, false, 1, 1},
  };
  for (const Case& c : cases) {
    auto config = makeReloadable("maxMBytesInSpoolDir=" + std::to_string(c.spool) +
                                 "\nmaxMBytesPerSession=" + std::to_string(c.session) +
                                 "\nimageOnTheFly=" + (c.onTheFly ? "on" : "off") + "\n");
    config->reload();
    EXPECT_EQ(messageOf(config->error), "(no error)");
    EXPECT_EQ(config->maxOpenSessions, c.sessions) << c.spool << " " << c.session;
    EXPECT_EQ(config->maxMBytesPerSession, c.sessionAfter) << c.spool << " " << c.session;
  }
}

/// Runs `action` in a child process that has become the user and group "nobody"/"nogroup"
/// and returns the text it produced.
std::string asNobody(const std::function<std::string()>& action) {
  // The child cannot return a string to the parent, so its text comes back through this pipe.
  int channel[2];
  if (pipe(channel) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    // The child only writes.
    close(channel[0]);
    std::string text = "could not become nobody";
    // The group has to change first: once the user is no longer root, setgid() would be refused.
    // Neither change can be undone, which is why this happens in a child.
    if (setgid(65534) == 0 && setuid(65534) == 0) text = action();
    [[maybe_unused]] ssize_t written = write(channel[1], text.data(), text.size());
    // Ends the child at once, without the exit handlers and without flushing stdio buffers it
    // inherited from the test program, whose output would otherwise appear twice.
    _exit(0);
  }
  // As long as the parent holds a writing end too, the read below never sees the end of the text.
  close(channel[1]);
  std::string text;
  char buffer[512];
  ssize_t count;
  while ((count = read(channel[0], buffer, sizeof buffer)) > 0) text.append(buffer, count);
  close(channel[0]);
  // Waits only after reading everything. The other way round, a child with more text than the pipe
  // holds would block in write() and never end.
  waitpid(child, nullptr, 0);
  return text;
}

TEST_F(ConfigReload, PermissionChecksForAServiceUserAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change owners";
  // Others may enter and read but not write. So the child can read its configuration as nobody,
  // and the missing write permission is what the first step reports.
  chmod(dir.path().c_str(), 0755);
  auto config = makeReloadable("user=nobody\ngroup=nogroup\n");
  chmod(configPath().c_str(), 0644);
  for (const char* name : {"home", "log", "spool"}) chmod(dir.file(name).c_str(), 0755);
  const std::string configDir = dir.path() + "/";
  struct Step {
    // The steps build on each other: each one repairs what the step before reported, and the next
    // check in line comes to light. Their order is therefore the order of the checks.
    std::function<void()> fix;  // run as root before the check
    std::string error;
    std::string hint;
  };
  const Step steps[] = {
      {[] {},
       "configDir " + configDir + " is not read and writable by user nobody / group nogroup.",
       "Try\n<ul>\n<li>run<br>[chown nobody " + configDir + "]</li></ul>"},
      {[&] { chown(dir.path().c_str(), 65534, 65534); },
       "accountsFile " + dir.file("accounts") +
           " is not read and writable by user nobody / group nogroup.",
       "Try\n<ul>\n<li>run<br>[chown nobody " + dir.file("accounts") + "]</li></ul>"},
      {[&] {
         writeText(dir.file("accounts"), "");
         chown(dir.file("accounts").c_str(), 65534, 65534);
         writeText(dir.file("log/log"), "");
       },
       "logDir " + dir.file("log") +
           " or a file below it is not read and writable by user nobody / group nogroup.",
       "Try one of\n<ul>\n<li>change <b>logDir</b> in " + configPath() +
           "</li>\n<li>run<br>[chown nobody " + dir.file("log") + " -R]</li></ul>"},
      {[&] {
         chown(dir.file("log").c_str(), 65534, 65534);
         chown(dir.file("log/log").c_str(), 65534, 65534);
       },
       "spoolDir " + dir.file("spool") + " or a file below it is not owned by user nobody.",
       "Try one of\n<ul>\n<li>change <b>spoolDir</b> in " + configPath() +
           "</li>\n<li>run<br>[chown nobody " + dir.file("spool") + " -R]</li></ul>"},
      {[&] { chown(dir.file("spool").c_str(), 65534, 65534); }, "(no error)", ""},
  };
  for (const Step& step : steps) {
    step.fix();
    std::string report = asNobody([&] {
      // Runs in the child and changes only its copy of the configuration; the parent's stays as it
      // was for the next step. Error and hint must come back as one text, joined by a bar.
      config->reload();
      return messageOf(config->error) + "|" + (config->error ? config->error->hint.cString() : "");
    });
    EXPECT_EQ(report, step.error + "|" + step.hint);
  }
}

TEST_F(ConfigReload, PermissionPredicates) {
  writeText(dir.file("log/a"), "");
  chmod(dir.file("log/a").c_str(), 0400);
  // The last argument is the depth: with 0 only the directory itself counts, with 1 its entries do
  // too, and the read-only log/a makes the answer false. The mode bits decide even for user 0,
  // whom the kernel would let write.
  EXPECT_TRUE(isReadWritable(dir.file("log").c_str(), 0, 0, 0));
  EXPECT_FALSE(isReadWritable(dir.file("log").c_str(), 0, 0, 1));
  // What does not exist is not writable either.
  EXPECT_FALSE(isReadWritable(dir.file("missing").c_str(), 0, 0, 1));
  EXPECT_TRUE(isOwnedBy(dir.file("log").c_str(), getuid()));
  EXPECT_FALSE(isOwnedBy(dir.file("log").c_str(), getuid() + 1));
  // A link below the spool must not lead the check out into the whole file system; only what lies
  // in the spool counts.
  symlink("/", dir.file("spool/link").c_str());
  EXPECT_TRUE(isOwnedBy(dir.file("spool").c_str(), getuid()));
}

TEST_F(ConfigReload, ChownLogFilesGivesThemToTheServiceUserAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change owners";
  auto config = makeReloadable();
  writeText(dir.file("log/log"), "");
  // Set directly and not through the file, so that only chownLogFiles() is tested and the process
  // itself stays root.
  config->uid = 65534;
  config->gid = 65534;
  config->chownLogFiles();  // "connects" is missing: ignored
  struct stat info;
  ASSERT_EQ(stat(dir.file("log/log").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
}

using GeneratedFiles = ConfigFixture;

// The plain text form of the listing, taken from the values in force. Two configurations can be
// compared by it.
std::string textListing(const Config& config) {
  ConfigListing listing(false);
  config.listConfig(listing);
  return listing.text();
}

TEST_F(GeneratedFiles, DefaultFileListsEveryWrittenKey) {
  auto config = makeConfig();
  std::string text = readText(configPath());
  // Finds the first line with a key: from the first equals sign back to the newline before it. The
  // 18 characters are the length of "audioCDSupport=on" and its newline.
  size_t firstKey = text.find("=");
  EXPECT_EQ(text.substr(text.rfind('\n', firstKey) + 1, 18), "audioCDSupport=on\n");
  // The newline in front ties each text to the start of a line, so a key written as a commented
  // sample is told apart from one that is set.
  for (const char* line : {"\nmaxOpenSessions=auto\n", "\nCDROMs=auto\n", "\nCDwriters=auto\n",
                           "\n#eMailOnError=", "\n#logoURL=", "\nportNo=12411\n",
                           "\n#listenAddress=", "\nshowConfig=on\n",
                           "\n#debug=Process,Server::noDisc()\n", "\n# 7. Options\n\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // These two paths have no line in the file.
  EXPECT_EQ(text.find("setSchedulerPath"), std::string::npos);
  EXPECT_EQ(text.find("verifyPath"), std::string::npos);
}

TEST_F(GeneratedFiles, GeneratedFileReadsBackToTheSameValues) {
  // Mixes lists, switches, numbers and paths with values that are hard to write back, such as one
  // that contains an equals sign itself.
  auto original = makeConfig(
      "CDwriters=0,3,0;1,4,0\nCDROM=2,0,0\nsimulation=on\nburnProof=on\nportNo=2001\n"
      "statusPortNo=2002\nspoolDir=/srv/spool\norganization=A = B\ncdrecordArgs=-v -x\n"
      "eMailOnError=ops@example.org\nlogoURL=http://example.org/l.png\nlogLevel=3\n"
      "maxMBytesInSpoolDir=900\nreservedMBytes=20\nsoxPath=/opt/sox\nshowUsers=off\n"
      "listenAddress=127.0.0.2\nshowConfig=off\n");
  // A typing error in the lines above would leave a default in place, and the comparison would
  // then test less than it seems to.
  ASSERT_EQ(messageOf(original->error), "(no error)");
  std::string listed = textListing(*original);
  for (const char* line :
       {"\nCDwriters=0,3,0;1,4,0\n", "\nlistenAddress=127.0.0.2\n", "\nshowConfig=off\n"}) {
    EXPECT_NE(listed.find(line), std::string::npos) << line;
  }

  // The old file has to go, so that what is read back can only be the newly written one.
  unlink(configPath().c_str());
  original->writeDefaultConfigFile();
  auto copy = makeConfig();
  EXPECT_EQ(messageOf(copy->error), "(no error)");
  // Comparing the whole listings also finds a key that is lost on writing or misread on reading,
  // without naming each one.
  EXPECT_EQ(textListing(*copy), listed);
}

TEST_F(GeneratedFiles, PageShowsValuesInForceAsHtml) {
  auto config = makeConfig("organization=<b>A & B</b>\n");
  std::string page = config->getConfigPage().cString();
  EXPECT_EQ(page.rfind("<html>\n<head><title>Configuration of Emberd</title></head><body>\n\n"
                       "<h1># Configuration of Emberd</h1>\n\n<h2># 1. Features</h2>\n",
                       0),
            0u);
  EXPECT_NE(page.find("portNo = 12411<br>\n"), std::string::npos);
  // The value is escaped, so markup in it is shown as text and not taken as part of the page.
  EXPECT_NE(page.find("organization = &lt;b&gt;A &amp; B&lt;/b&gt;<br>\n"), std::string::npos);
  // The page leaves out the user and group the service runs as.
  EXPECT_EQ(page.find("user = "), std::string::npos);
  EXPECT_EQ(page.find("group = "), std::string::npos);
  // The closing tags with their two newlines are 16 characters, so nothing may follow them.
  EXPECT_EQ(page.substr(page.size() - 16), "</body>\n</html>\n");
}

TEST_F(GeneratedFiles, EmailLineIsASampleUntilSet) {
  auto config = makeConfig("");
  // Without an address the key is written only as a commented sample line.
  EXPECT_NE(textListing(*config).find("\n#eMailOnError="), std::string::npos);
  // Setting a value is enough to turn the sample into a real line; no file has to be read again.
  config->set("eMailOnError", "ops@example.org");
  EXPECT_NE(textListing(*config).find("\neMailOnError=ops@example.org\n"), std::string::npos);
}

TEST_F(GeneratedFiles, GreetingIsWrittenOnlyWhenMissingOrEmpty) {
  // A file with any text is left alone, while the empty one counts as missing and is filled.
  writeText(dir.file("greeting"), "Our own words.\n");
  writeText(dir.file("waitForCD"), "");
  auto config = makeConfig("");
  EXPECT_EQ(readText(dir.file("greeting")), "Our own words.\n");
  EXPECT_EQ(readText(dir.file("waitForCD")),
            "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes "
            "minutes.\nPlease insert a CD-R(W) and wait until it is ejected!\n\n"
            "This is the contents of " +
                dir.file("waitForCD") + ".\n");
  // The files are looked after on each reading and not only when the configuration is made, so a
  // deleted greeting comes back with the next readFile().
  unlink(dir.file("greeting").c_str());
  config->readFile();
  EXPECT_EQ(readText(dir.file("greeting")),
            "Welcome to Emberd.\n\nThis is the contents of " + dir.file("greeting") + ".\n");
}

}  // namespace
}  // namespace emberd
