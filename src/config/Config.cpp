// The configuration object: built-in defaults, the table of registered items, and the setter
// that applies one "key=value" of the configuration file. Reading the file and the start-up
// checks are in ConfigFile.cpp, the generated listing in ConfigListing.cpp.
#include "config/Config.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "config/Boolean.h"
#include "config/ConfigText.h"
#include "config/HostAddress.h"
#include "config/Integer.h"
#include "config/SystemIds.h"
#include "foundation/Log.h"

namespace emberd {

namespace {

struct FlagKey {
  const char* name;
  bool Config::*member;
};

const FlagKey kFlagKeys[] = {
    {"anonymousUse", &Config::anonymousUse},
    {"burnProof", &Config::burnProof},
    {"copySupport", &Config::copySupport},
    {"ejectOnDone", &Config::ejectOnDone},
    {"ejectOnReservation", &Config::ejectOnReservation},
    {"exportArchive", &Config::exportArchive},
    {"imageOnTheFly", &Config::imageOnTheFly},
    {"laser", &Config::laser},
    {"MP3decoding", &Config::MP3decoding},
    {"removeSessions", &Config::removeSessions},
    {"showConfig", &Config::showConfig},
    {"showUsers", &Config::showUsers},
    {"verify", &Config::verify},
};

struct NumberKey {
  const char* name;
  int Config::*member;
  int smallest;  // values below it are rejected
};

const NumberKey kNumberKeys[] = {
    {"defaultSpeed", &Config::defaultSpeed, INT_MIN},
    {"idleTimeout", &Config::idleTimeout, 0},
    {"maxCopies", &Config::maxCopies, INT_MIN},
    {"maxLineDumps", &Config::maxLineDumps, 0},
    {"maxLineDumpsPerConnection", &Config::maxLineDumpsPerConnection, 0},
    // The spool accounting divides by these sizes.
    {"maxMBytesInSpoolDir", &Config::maxMBytesInSpoolDir, 1},
    {"maxMBytesPerSession", &Config::maxMBytesPerSession, 1},
    {"maxOpenConnections", &Config::maxOpenConnections, INT_MIN},
    {"maxSpeed", &Config::maxSpeed, INT_MIN},
    {"waitForCD", &Config::waitForCD, INT_MIN},
};

struct TextKey {
  const char* name;
  String* Config::*member;
  bool emptyMeansNone;  // keys whose default is "none"
};

const TextKey kTextKeys[] = {
    {"cdrdaoArgs", &Config::cdrdaoArgs, false},
    {"cdrecordArgs", &Config::cdrecordArgs, false},
    {"debug", &Config::debug, false},
    {"defaultFilesDir", &Config::defaultFilesDir, false},
    {"eMailOnError", &Config::eMailOnError, true},
    {"exportDir", &Config::exportDir, false},
    {"ftpPubDir", &Config::exportDir, false},
    {"logDir", &Config::logDir, false},
    {"logoURL", &Config::logoURL, true},
    {"mkisofsArgs", &Config::mkisofsArgs, false},
    {"organization", &Config::organization, false},
    {"spoolDir", &Config::spoolDir, false},
    {"setSchedulerPath", &Config::setSchedulerPath, false},
    {"tlsCertificate", &Config::tlsCertificate, true},
    {"tlsKey", &Config::tlsKey, true},
    {"verifyPath", &Config::verifyPath, false},
};

struct LogSwitch {
  const char* name;
  int level;
};

const LogSwitch kLogSwitches[] = {{"logRequests", 3}, {"logVerbose", 4}, {"logSubProcess", 5}};

struct ObsoleteKey {
  const char* name;
  const char* message;
};

const ObsoleteKey kObsoleteKeys[] = {
    {"imageFile", "now internal, remove line"},
    {"mkisofsMArg", "now internal, remove line"},
    {"maxStoreMBs", ": use maxMBytesInSpoolDir (see Emberd/config.eg)"},
    {"speed", "use defaultSpeed and maxSpeed"},
};

bool sameKey(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

/// An int key's value: strtol with base 10 (leading white space and a sign allowed), nothing
/// after the number, within the int range; an empty value is 0.
int parseNumberValue(const char* value) {
  errno = 0;
  char* end = nullptr;
  long number = std::strtol(value, &end, 10);
  if (*end != '\0' || errno == ERANGE || number < INT_MIN || number > INT_MAX) {
    throw new Exception("invalid integer value");
  }
  return static_cast<int>(number);
}

void deleteAll(String* table[]) {
  for (int i = 0; i < kMaxDevices; ++i) {
    delete table[i];
    table[i] = nullptr;
  }
}

}  // namespace

void replaceText(String*& field, const char* text) {
  if (field && field->equals(text)) return;
  delete field;
  field = new String(text);
}

Config::Config() : constructing_(true) {
  cdrecordVersion = new String("cdrecord");
  mkisofsVersion = new String("mkisofs");
  mpg123Version = new String("");
  ogg123Version = new String("");
  soxVersion = new String("");
  locateConfigFile();

  cdrdaoArgs = new String("--source-driver generic-mmc-raw --driver generic-mmc");
  cdrecordArgs = new String("");
  debug = new String("");
  defaultFilesDir = new String("/etc/Emberd/default_files");
  exportDir = new String("/etc/Emberd/export");
  group = new String("cdwriter");
  homeDir = new String("/home/Emberd");
  logDir = new String("/var/log/Emberd");
  mkisofsArgs = new String("");
  organization = new String("unknown");
  spoolDir = new String("/var/spool/Emberd");
  user = new String("cdwriter");
  setSchedulerPath = new String("/usr/bin/setScheduler");
  verifyPath = new String("/usr/bin/Assayer");
  for (String*& name : writerNames) name = new String("unknown");
  configureLog();

  registerItems();
  lookUpUserAndGroup();
  try {
    readFile();
  } catch (Exception* e) {
    setError(e);
  }
  constructing_ = false;
}

Config::~Config() {
  delete error;
  for (String** text :
       {&configFile,       &configDir,    &accountsFile,    &greetingFile,    &waitForCDFile,
        &cdrdaoArgs,       &cdrecordArgs, &debug,           &defaultFilesDir, &eMailOnError,
        &exportDir,        &group,        &homeDir,         &listenAddress,   &logDir,
        &logoURL,          &mkisofsArgs,  &organization,    &spoolDir,        &user,
        &setSchedulerPath, &verifyPath,   &cdrecordVersion, &mkisofsVersion,  &mpg123Version,
        &ogg123Version,    &soxVersion,   &tlsCertificate,  &tlsKey}) {
    delete *text;
    *text = nullptr;
  }
  for (String** table : {CDROMs, readerNames, readerRawDevices, CDwriters, writerNames,
                         writerRawDevices, imageFiles}) {
    deleteAll(table);
  }
}

void Config::locateConfigFile() {
  const char* fromEnvironment = std::getenv("EmberdConfig");
  configFile = new String(fromEnvironment ? fromEnvironment : "/etc/Emberd/config");
  int slash = configFile->lastIndexOf("/");
  configDir = configFile->substring(0, slash + 1);
  accountsFile = new String(&(emptyString + *configDir + "accounts"));
  greetingFile = new String(&(emptyString + *configDir + "greeting"));
  waitForCDFile = new String(&(emptyString + *configDir + "waitForCD"));
}

void Config::registerItems() {
  addItem(std::make_unique<ConfigItem>("audioCDSupport", new Boolean(true)));
  addItem(std::make_unique<ConfigItem>("cdrdao", new Boolean(false)));
  addItem(std::make_unique<ConfigItem>("cdrdaoPath", new String("cdrdao")));
  addItem(std::make_unique<ConfigItem>("cdrecordPath", new String("cdrecord")));
  addItem(std::make_unique<ConfigItem>("DVDplusRW_formatPath", new String("dvd+rw-format")));
  addItem(std::make_unique<ConfigItem>("gracetime", new Integer(9)));
  addItem(std::make_unique<ConfigItem>("growisofsPath", new String("growisofs")));
  addItem(std::make_unique<ConfigItem>("maxVerifySpeed", new Integer(64)));
  addItem(std::make_unique<ConfigItem>("mkisofsPath", new String("mkisofs")));
  addItem(std::make_unique<ConfigItem>("mpg123Path", new String("mpg123")));
  addItem(std::make_unique<ConfigItem>("ogg123Path", new String("ogg123")));
  addItem(std::make_unique<ConfigItem>("overburnSupport", new Boolean(false)));
  addItem(std::make_unique<ConfigItem>("overburnSupportArgs", new String("-dao -overburn")));
  addItem(std::make_unique<ConfigItem>("portNo", new Integer(12411)));
  addItem(std::make_unique<ConfigItem>("simulation", new Boolean(false)));
  addItem(std::make_unique<ConfigItem>("soxPath", new String("sox")));
  addItem(std::make_unique<ConfigItem>("useUTF8", new Boolean(false)));
  addItem(std::make_unique<ConfigItem>("KindlerDir", new String("Kindler")));
}

/// A system without the configured group or user falls back to root's.
void Config::lookUpUserAndGroup() {
  try {
    gid = groupId(group->cString());
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    gid = 0;
    replaceText(group, groupName(0).cString());
  }
  try {
    uid = userId(user->cString());
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    uid = 0;
    replaceText(user, userName(0).cString());
  }
}

void Config::setError(Exception* newError) {
  if (newError == error) return;
  delete error;
  error = newError;
}

// --- Registered items -------------------------------------------------------------------------

int Config::findItem(const char* name) const {
  // A copy: `name` may be the text of an item's own name, which the comparison renews.
  const std::string wanted(name);
  int low = 0;
  int high = itemCount_ - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    int comparison = items_[mid]->name.compareIgnoreCase(wanted.c_str());
    if (comparison == 0) return mid;
    if (comparison > 0) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return -1;
}

int Config::getItemIndex(const char* name) const {
  int index = findItem(name);
  if (index < 0) throw new Exception(emptyString + name + " does not exist");
  return index;
}

int Config::addItem(std::unique_ptr<ConfigItem> item) {
  const char* name = item->name.cString();
  if (findItem(name) >= 0) throw new Exception(emptyString + name + " already exists");
  if (itemCount_ >= kMaxItems) throw new Exception("too many configuration items");
  int index = 0;
  while (index < itemCount_ && items_[index]->name.compareIgnoreCase(name) <= 0) ++index;
  for (int i = itemCount_; i > index; --i) items_[i] = std::move(items_[i - 1]);
  item->isDefault = true;
  items_[index] = std::move(item);
  ++itemCount_;
  return index;
}

Object& Config::activeValueOf(const char* name, const char* className, const char* accessor) const {
  Object& value = *items_[getItemIndex(name)]->activeValue;
  if (!value.isA(className)) throw new Exception("invalid item in %s", accessor);
  return value;
}

String Config::getActiveValue(ConfigKey key) const {
  return static_cast<String&>(activeValueOf(key.name(), "String", "getActiveValue"));
}

int Config::getActiveInt(ConfigKey key) const {
  return static_cast<Integer&>(activeValueOf(key.name(), "Integer", "getActiveInt")).value;
}

bool Config::getActiveBoolean(ConfigKey key) const {
  return static_cast<Boolean&>(activeValueOf(key.name(), "Boolean", "getActiveBoolean")).value;
}

bool Config::isDefault(ConfigKey key) const { return items_[getItemIndex(key.name())]->isDefault; }

void Config::setActiveValue(ConfigKey key, const char* text) {
  String& value = static_cast<String&>(activeValueOf(key.name(), "String", "getActiveValue"));
  if (!value.equals(text)) value.assign(text);
  items_[findItem(key.name())]->isDefault = false;
}

void Config::setActiveInt(ConfigKey key, int number) {
  static_cast<Integer&>(activeValueOf(key.name(), "Integer", "getActiveInt")).value = number;
  items_[findItem(key.name())]->isDefault = false;
}

// --- The key setter ---------------------------------------------------------------------------

void Config::set(const char* key, const char* value) {
  if (!setItem(key, value) && !setFlagKey(key, value) && !setNumberKey(key, value) &&
      !setTextKey(key, value) && !setSpecialKey(key, value)) {
    rejectObsoleteKey(key);
    throw new Exception("unknown symbol");
  }
  // At once, as before the next line is read: what is logged while the file is read already
  // follows the lines above it.
  configureLog();
}

// Only the process-wide configuration sets up the process log; the Configs that tests build
// leave it alone.
void Config::configureLog() const {
  if (this != &config) return;
  log.setLevel(logLevel);
  log.setDebugTopics(debug ? debug->cString() : nullptr);
  log.setDirectory(logDir ? logDir->cString() : nullptr);
}

bool Config::setItem(const char* key, const char* value) {
  int index = findItem(key);
  if (index < 0) return false;
  ConfigItem& item = *items_[index];
  Object& active = *item.activeValue;
  if (active.isA("Boolean")) {
    static_cast<Boolean&>(active).value = parseBoolean(value);
  } else if (active.isA("Integer")) {
    static_cast<Integer&>(active).value = parseInteger(value);
  } else {
    String& text = static_cast<String&>(active);
    if (!text.equals(value)) text.assign(value);
  }
  item.isDefault = false;
  return true;
}

bool Config::setFlagKey(const char* key, const char* value) {
  for (const FlagKey& flag : kFlagKeys) {
    if (sameKey(key, flag.name)) {
      this->*flag.member = parseBoolean(value);
      return true;
    }
  }
  for (const LogSwitch& logSwitch : kLogSwitches) {
    if (sameKey(key, logSwitch.name)) {
      if (parseBoolean(value) && logLevel < logSwitch.level) logLevel = logSwitch.level;
      return true;
    }
  }
  return false;
}

bool Config::setNumberKey(const char* key, const char* value) {
  for (const NumberKey& number : kNumberKeys) {
    if (sameKey(key, number.name)) {
      int parsed = parseNumberValue(value);
      if (parsed < number.smallest) throw new Exception("invalid value");
      this->*number.member = parsed;
      return true;
    }
  }
  if (sameKey(key, "logLevel")) {
    logLevel = parseNumberValue(value);
    return true;
  }
  if (sameKey(key, "maxOpenSessions")) {
    maxOpenSessions = sameKey(value, "auto") ? 0 : parseNumberValue(value);
    return true;
  }
  if (sameKey(key, "reservedMBytes")) {
    int parsed = parseNumberValue(value);
    reservedMBytes = parsed <= 9 ? 10 : parsed;
    return true;
  }
  if (sameKey(key, "statusPortNo")) {
    int parsed = parseNumberValue(value);
    // A port outside 16 bits would silently become another port; refuse it instead.
    if (parsed < 0 || parsed > 65535) throw new Exception("invalid value");
    statusPortNo = static_cast<std::uint16_t>(parsed);
    return true;
  }
  if (sameKey(key, "tlsPortNo")) {
    int parsed = parseNumberValue(value);
    if (parsed < 0 || parsed > 65535) throw new Exception("invalid value");
    tlsPortNo = static_cast<std::uint16_t>(parsed);
    return true;
  }
  return false;
}

bool Config::setTextKey(const char* key, const char* value) {
  for (const TextKey& text : kTextKeys) {
    if (sameKey(key, text.name)) {
      String*& field = this->*text.member;
      if (text.emptyMeansNone && *value == '\0') {
        delete field;
        field = nullptr;
      } else {
        replaceText(field, value);
      }
      return true;
    }
  }
  return false;
}

bool Config::setSpecialKey(const char* key, const char* value) {
  if (sameKey(key, "group")) {
    gid = groupId(value);
    replaceText(group, value);
  } else if (sameKey(key, "user")) {
    uid = userId(value);
    replaceText(user, value);
  } else if (sameKey(key, "listenAddress")) {
    setListenAddress(value);
  } else if (sameKey(key, "homeDir")) {
    replaceText(homeDir, value);
    setenv("HOME", value, 1);
  } else if (sameKey(key, "CDwriters") || sameKey(key, "CDwriter") ||
             sameKey(key, "cdrecordDevArg")) {
    parseDeviceList(value, CDwriters, nWriters);
  } else if (sameKey(key, "CDROMs") || sameKey(key, "CDROM")) {
    parseDeviceList(value, CDROMs, nCDROMs);
  } else {
    return false;
  }
  return true;
}

/// Resolved at once, so that a name without an address is an error of its line; empty means
/// every interface again.
void Config::setListenAddress(const char* value) {
  if (*value == '\0') {
    delete listenAddress;
    listenAddress = nullptr;
    listenIPv4 = 0;
    return;
  }
  std::uint32_t resolved = resolveIPv4Address(value);
  replaceText(listenAddress, value);
  listenIPv4 = resolved;
}

void Config::rejectObsoleteKey(const char* key) const {
  for (const ObsoleteKey& obsolete : kObsoleteKeys) {
    if (sameKey(key, obsolete.name)) throw new Exception("%s", obsolete.message);
  }
}

}  // namespace emberd
