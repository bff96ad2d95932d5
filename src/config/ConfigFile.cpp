// Reading the configuration file and the reload with its start-up checks. A reload reads the
// file on top of the current values, resolves the commands of the external tools, checks the
// ids, directories and permissions, hands over to the tool and drive checks (ToolChecks) and
// computes the automatic session count. The first problem becomes the stored configuration
// error, which keeps clients away until a later reload succeeds.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "config/Config.h"
#include "config/ConfigText.h"
#include "config/PermissionChecks.h"
#include "config/ToolChecks.h"
#include "foundation/FileHandle.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"

namespace emberd {

namespace {

constexpr int kLineBuffer = 1024;
constexpr int kTreeDepth = 1024;

// Every failure of stat counts as missing, not only an absent file. The size test covers regular
// files alone, so a directory or device at the path is never taken for empty.
bool isMissingOrEmpty(const String& path) {
  FilePath normalised(path);
  struct stat info;
  return stat(normalised.cString(), &info) != 0 || (S_ISREG(info.st_mode) && info.st_size == 0);
}

// Takes the user, then the path. kTreeHint takes four texts: the key, the configuration file, the
// user and the directory.
const char kOwnerHint[] = "Try\n<ul>\n<li>run<br>[chown %s %s]</li></ul>";
const char kTreeHint[] =
    "Try one of\n<ul>\n<li>change <b>%s</b> in %s</li>\n<li>run<br>[chown %s %s -R]</li></ul>";

}  // namespace

// --- Reading the file -------------------------------------------------------------------------

void Config::readFile() {
  // Has to precede the open, so that a first start without a configuration file finds the default
  // one to read.
  writeMissingDefaultFiles();
  FileHandle file = openFile(configFile->cString(), "re");
  if (!file) throw new Exception("can't open configFile %s", configFile->cString());
  // Only the device counts start over. Every other setting keeps its present value unless a line
  // of the file sets it again.
  nCDROMs = 0;
  nWriters = 0;
  lineErrors_.clear();
  // Remembered to tell an error of this reading from an older one. applyLine never replaces a
  // stored error, so with one already present nothing is thrown below and rejections show only in
  // lineErrors_. Callers that want the throw clear the error first, as reload does.
  const Exception* const storedBefore = error;
  char line[kLineBuffer];
  for (int lineNumber = 1; std::fgets(line, sizeof line, file.get()); ++lineNumber) {
    applyLine(line, lineNumber);
  }
  // A copy, so that the catcher may delete what it caught while `error` stays stored.
  if (error && error != storedBefore) throw new Exception(*error);
}

// Runs before every reading, so a file deleted or emptied while the daemon runs is written anew at
// the next reload. A failed write throws and the configuration file is then not read.
void Config::writeMissingDefaultFiles() const {
  if (isMissingOrEmpty(*configFile)) writeDefaultConfigFile();
  if (isMissingOrEmpty(*greetingFile)) writeDefaultGreeting();
  if (isMissingOrEmpty(*waitForCDFile)) writeDefaultWaitForCD();
}

/// Applies one line. Every rejection is kept in lineErrors_; the first while no error is
/// stored becomes the stored error and is logged.
void Config::applyLine(const char* line, int lineNumber) {
  String key;
  String value;
  splitConfigLine(line, key, value);
  // Only a line yielding neither key nor value is skipped; one with a value but no key still goes
  // to set.
  if (key.length() == 0 && value.length() == 0) return;
  try {
    set(key.cString(), value.cString());
  } catch (Exception* e) {
    // The handler owns the caught exception, which must live until its message has been copied
    // into the text below.
    std::unique_ptr<Exception> rejection(e);
    String message(&(emptyString + "error in " + *configFile + ": line " + lineNumber + ": \"" +
                     key + "=" + value + "\": " + rejection->message));
    lineErrors_.emplace_back(message.cString());
    if (!error) {
      setError(new Exception(message));
      if (!constructing_) log.write(1, emptyString + error->message);
    }
  }
}

// --- Reload -----------------------------------------------------------------------------------

void Config::reload() {
  std::lock_guard<std::mutex> serialised(reloadMutex_);
  log.print(3, "Config::reload() started");
  logItems();
  // Read and checked in a copy: what the pages and the greeting read meanwhile is the
  // snapshot, which stays as it is.
  auto next = std::make_shared<Config>(*this);
  next->setError(nullptr);
  try {
    next->runChecks();
  } catch (Exception* e) {
    next->setError(e);
  }
  {
    std::lock_guard<std::mutex> guard(publishedMutex_);
    published_ = next;
  }
  takeValuesOf(*next);
  configureLog();
}

std::shared_ptr<const Config> Config::snapshot() const {
  {
    std::lock_guard<std::mutex> guard(publishedMutex_);
    if (published_) return published_;
  }
  return std::shared_ptr<const Config>(std::shared_ptr<const Config>(), this);
}

void Config::logItems() const {
  for (int i = 0; i < itemCount_; ++i) {
    std::unique_ptr<String> text(items_[i]->activeValue->toString());
    log.write(1, emptyString + "<" + items_[i]->name + "> <" + *text + ">");
  }
}

void Config::runChecks() {
  for (const StartCheck& check : startChecks()) check.atStart(*this);
}

/// Values that are each fine but do not fit together.
void Config::checkValueRelations() const {
  if (defaultSpeed > maxSpeed) {
    throw new Exception("defaultSpeed %d is above maxSpeed %d", defaultSpeed, maxSpeed);
  }
}

void Config::checkTlsSettings() const {
  if (tlsPortNo != 0 && (tlsCertificate == nullptr || tlsKey == nullptr)) {
    throw new Exception("tlsPortNo %d needs tlsCertificate and tlsKey", tlsPortNo);
  }
}

// Compares the effective ids, which decide what the process may access. Without root it cannot
// switch to another user, hence the advice to restart.
void Config::checkIds() const {
  if (geteuid() != uid || getegid() != gid) {
    throw new Exception("Restart %s as root to set user %s and group %s!", "Emberd",
                        user->cString(), group->cString());
  }
}

void Config::checkDirectoriesExist() const {
  checkDirectoryExists("homeDir", homeDir);
  checkDirectoryExists("logDir", logDir);
  checkDirectoryExists("spoolDir", spoolDir);
}

void Config::checkDirectoryExists(const char* key, const String* path) const {
  if (!pathExists(path->cString())) {
    throw new Exception("%s %s does not exist", key, path->cString());
  }
}

// The two DVD tools, setSchedulerPath and verifyPath must pass checkRunAsRoot; the audio decoders
// are only looked up. A throw leaves the tools after it unresolved.
void Config::resolveToolPaths() {
  if (getActiveBoolean(key::cdrdao)) resolveTool(key::cdrdaoPath);
  resolveTool(key::cdrecordPath);
  resolveItemTool(key::DVDplusRW_formatPath, true, true);
  resolveItemTool(key::growisofsPath, true, true);
  resolveTool(key::mkisofsPath);
  resolveItemTool(key::mpg123Path, false, false);
  resolveItemTool(key::ogg123Path, false, false);

  replaceText(setSchedulerPath, resolvePlainTool(setSchedulerPath->cString(), false).cString());
  checkRunAsRoot(setSchedulerPath->cString());
  log.printf(4, "setSchedulerPath = %s", setSchedulerPath->cString());

  resolveItemTool(key::soxPath, false, false);

  if (verify) {
    // Checked before it is stored, so a rejected program leaves verifyPath as it was.
    String resolved = resolvePlainTool(verifyPath->cString(), true);
    checkRunAsRoot(resolved.cString());
    replaceText(verifyPath, resolved.cString());
    log.printf(4, "verifyPath = %s", verifyPath->cString());
  }
}

/// The path a command runs as: with "-dummy" appended when simulating (once only), normalised,
/// and a bare name looked up in PATH.
String Config::resolvePlainTool(const char* command, bool dummyWhenSimulating) const {
  String text(command);
  // Resolved paths are stored back and resolved again at the next reload. Without the endsWith
  // test "/usr/bin/growisofs-dummy" would then gain a second "-dummy".
  if (dummyWhenSimulating && getActiveBoolean(key::simulation) && !text.endsWith("-dummy")) {
    text.swap(&(emptyString + text + "-dummy"));
  }
  return FilePath(text).searchPath();
}

void Config::resolveItemTool(ConfigKey item, bool dummyWhenSimulating, bool checkRoot) {
  String resolved = resolvePlainTool(getActiveValue(item).cString(), dummyWhenSimulating);
  if (checkRoot) checkRunAsRoot(resolved.cString());
  setActiveValue(item, resolved.cString());
  log.write(2, emptyString + item.name() + " = " + resolved);
}

void Config::checkPermissions() const {
  checkConfigDirectory();
  checkAccountsFile();
  checkLogDirectory();
  checkSpoolDirectory();
}

void Config::checkConfigDirectory() const {
  if (!isReadWritable(configDir->cString(), uid, gid, 0)) {
    // The throw applies to the result of setHint, which must therefore be the Exception pointer
    // that the catch clauses expect.
    throw(new Exception("configDir %s is not read and writable by user %s / group %s.",
                        configDir->cString(), user->cString(), group->cString()))
        ->setHint(kOwnerHint, user->cString(), configDir->cString());
  }
}

void Config::checkAccountsFile() const {
  if (!isReadWritable(accountsFile->cString(), uid, gid, kTreeDepth)) {
    throw(new Exception("accountsFile %s is not read and writable by user %s / group %s.",
                        accountsFile->cString(), user->cString(), group->cString()))
        ->setHint(kOwnerHint, user->cString(), accountsFile->cString());
  }
}

void Config::checkLogDirectory() const {
  if (!isReadWritable(logDir->cString(), uid, gid, kTreeDepth)) {
    throw(new Exception(
              "logDir %s or a file below it is not read and writable by user %s / group %s.",
              logDir->cString(), user->cString(), group->cString()))
        ->setHint(kTreeHint, "logDir", configFile->cString(), user->cString(), logDir->cString());
  }
}

// Unlike the other permission checks this one asks for ownership by uid; the group plays no part.
void Config::checkSpoolDirectory() const {
  if (!isOwnedBy(spoolDir->cString(), uid)) {
    throw(new Exception("spoolDir %s or a file below it is not owned by user %s.",
                        spoolDir->cString(), user->cString()))
        ->setHint(kTreeHint, "spoolDir", configFile->cString(), user->cString(),
                  spoolDir->cString());
  }
}

void Config::checkDevicesAndTools() {
  probeMkisofs();
  probeCdrecord();
  probeGracetime();
  scanDevices();
  // Comes after scanDevices, which may fill the writer table and so change nWriters.
  for (int writer = 0; writer < nWriters; ++writer) inquireWriter(writer);
  checkRawDevices();
}

void Config::checkAudioTools() {
  probeOgg123();
  // Relies on probeOgg123 having set the version. "1.0rc3" is rejected, "1.0" passes; a rejection
  // also skips the sox probe.
  if (ogg123Version->indexOf("1.0rc") >= 0) {
    throw new Exception(emptyString + "ogg123 " + *ogg123Version +
                        " does not work with Ashline. Get 1.0!");
  }
  probeSox();
}

/// The automatic number of sessions the spool holds: each session may grow to
/// maxMBytesPerSession, and without imageOnTheFly one image file of that size must fit too.
void Config::computeOpenSessions() {
  if (maxOpenSessions != 0) return;
  int spool = maxMBytesInSpoolDir;
  if (imageOnTheFly) {
    // A session larger than the spool is cut to fit: spool 500 and session 800 give 500 and one
    // session. The defaults, 1600 and 800, give two.
    if (spool < maxMBytesPerSession) maxMBytesPerSession = spool;
    maxOpenSessions = spool / maxMBytesPerSession;
    return;
  }
  // With a spool of 1 the halving below would make the session size 0 and the division would fail.
  if (spool < 2) {
    throw new Exception("maxMBytesInSpoolDir %d leaves no room for a session and its image", spool);
  }
  // Leaves room for one session beside the image: spool 1000 and session 800 give size 500 and
  // (1000 - 500) / 500 = 1. With 1600 and 800 nothing is cut and the result is also 1.
  if (spool < 2 * maxMBytesPerSession) maxMBytesPerSession = spool / 2;
  maxOpenSessions = (spool - maxMBytesPerSession) / maxMBytesPerSession;
}

void Config::chownLogFiles() const {
  for (const char* name : {"connects", "log"}) {
    String path(&(emptyString + *logDir + "/" + name));
    // Not fatal: the files then keep their present owner.
    [[maybe_unused]] int result = chown(path.cString(), uid, gid);
  }
}

// --- Tool and drive checks --------------------------------------------------------------------

ToolChecks& Config::toolChecks() const {
  // During a reload this becomes the stored configuration error; findProblems collects it as one
  // more problem.
  if (!toolChecks_) throw new Exception("the tool and drive checks are not available");
  return *toolChecks_;
}

// Does nothing when no ToolChecks is installed, whereas the forwarders below throw through
// toolChecks().
void Config::installToolCopy(ConfigKey item) {
  if (toolChecks_) toolChecks_->installToolCopy(*this, item);
}

void Config::resolveTool(ConfigKey item) { toolChecks().resolveTool(*this, item); }
void Config::checkRunAsRoot(const char* path) { toolChecks().checkRunAsRoot(*this, path); }
void Config::probeMkisofs() { toolChecks().probeMkisofs(*this); }
void Config::probeCdrecord() { toolChecks().probeCdrecord(*this); }
void Config::probeGracetime() { toolChecks().probeGracetime(*this); }
void Config::scanDevices() { toolChecks().scanDevices(*this); }
void Config::inquireWriter(int writer) { toolChecks().inquireWriter(*this, writer); }
void Config::checkRawDevices() { toolChecks().checkRawDevices(*this); }
void Config::probeMpg123() { toolChecks().probeMpg123(*this); }
void Config::probeOgg123() { toolChecks().probeOgg123(*this); }
void Config::probeSox() { toolChecks().probeSox(*this); }

}  // namespace emberd
