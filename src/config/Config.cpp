// The configuration object: the built-in values of every key (from ConfigKeyTable), copies of
// it for snapshots, the table of registered items, and the setter that applies one "key=value"
// of the configuration file. Reading the file and the start-up checks are in ConfigFile.cpp,
// the generated listing in ConfigListing.cpp.
#include "config/Config.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "config/Boolean.h"
#include "config/ConfigKeyTable.h"
#include "config/ConfigText.h"
#include "config/Integer.h"
#include "config/SystemIds.h"
#include "foundation/Log.h"

namespace emberd {

namespace {

// Builds, copies and destroys the settings and keeps the registered items in a table sorted by
// name. Construction takes each key's default from the key table, looks up the ids and then reads
// the file; set finds its key in the same table and runs that entry's apply operation. Texts are
// heap Strings owned by one Config, so copies go through replaceText and copyText rather than
// sharing pointers. Item access by name rests on findItem, which depends on the order addItem
// keeps.
struct ObsoleteKey {
  const char* name;
  const char* message;
};

// Names that once were keys: refused with what to do instead.
const ObsoleteKey kObsoleteKeys[] = {
    {"imageFile", "now internal, remove line"},
    {"mkisofsMArg", "now internal, remove line"},
    {"maxStoreMBs", ": use maxMBytesInSpoolDir (see Emberd/config.eg)"},
    {"speed", "use defaultSpeed and maxSpeed"},
};

bool sameKey(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Covers every slot, not just those counted as in use; deleting a null entry does nothing.
void deleteAll(String* table[]) {
  for (int i = 0; i < kMaxDevices; ++i) {
    delete table[i];
    table[i] = nullptr;
  }
}

}  // namespace

// Because the old String is deleted before the new one is built, `text` must not point into part
// of the field's own text. Passing its whole text is harmless, since the comparison returns first.
void replaceText(String*& field, const char* text) {
  if (field && field->equals(text)) return;
  delete field;
  field = new String(text);
}

// The null branch drops a value the source no longer has, so an old text cannot survive a copy.
void copyText(String*& to, const String* from) {
  if (from) {
    replaceText(to, from->cString());
  } else {
    delete to;
    to = nullptr;
  }
}

Config::Config() : constructing_(true), configuresLog_(this == &config) {
  cdrecordVersion = new String("cdrecord");
  mkisofsVersion = new String("mkisofs");
  mpg123Version = new String("");
  ogg123Version = new String("");
  soxVersion = new String("");
  locateConfigFile();
  for (const ConfigKeyTable::Entry& entry : ConfigKeyTable::entries()) {
    entry.operations.initialise(*this, entry.defaultText);
  }
  for (String*& name : writerNames) name = new String("unknown");
  // Applies the default log settings before the file is read; set repeats this after each key it
  // applies.
  configureLog();

  // Must follow the key loop, because it dereferences `group` and `user`, which start out null.
  lookUpUserAndGroup();
  try {
    readFile();
  } catch (Exception* e) {
    // The caught exception is handed over, not copied, so it must not be deleted here.
    setError(e);
  }
  constructing_ = false;
}

// The location texts are copied here because takeValuesOf leaves them out. The tool checks pointer
// is shared, as Config does not own it.
Config::Config(const Config& from) : configuresLog_(from.configuresLog_) {
  for (auto [to, source] : {std::pair{&configFile, from.configFile},
                            {&configDir, from.configDir},
                            {&accountsFile, from.accountsFile},
                            {&greetingFile, from.greetingFile},
                            {&waitForCDFile, from.waitForCDFile}}) {
    *to = source ? new String(*source) : nullptr;
  }
  // The items must exist before takeValuesOf runs, since that only updates existing item objects.
  // Copying slot by slot also preserves the sort order.
  for (int i = 0; i < from.itemCount_; ++i) items_[i] = from.items_[i]->copy();
  itemCount_ = from.itemCount_;
  toolChecks_ = from.toolChecks_;
  takeValuesOf(from);
}

Config::~Config() {
  delete error;
  for (String** text :
       {&configFile, &configDir, &accountsFile, &greetingFile, &waitForCDFile, &cdrecordVersion,
        &mkisofsVersion, &mpg123Version, &ogg123Version, &soxVersion}) {
    delete *text;
    *text = nullptr;
  }
  // Key texts are released through the table, so a new key needs a matching release operation
  // there. The items need no step here, as their unique_ptrs free them.
  for (const ConfigKeyTable::Entry& entry : ConfigKeyTable::entries()) {
    entry.operations.release(*this);
  }
  for (String** table : {CDROMs, readerNames, readerRawDevices, CDwriters, writerNames,
                         writerRawDevices, imageFiles}) {
    deleteAll(table);
  }
}

/// Every value that the file and reload set: the keys, the registered items (in place, so that
/// the item objects stay), the device and version tables, and the stored error.
void Config::takeValuesOf(const Config& from) {
  for (const ConfigKeyTable::Entry& entry : ConfigKeyTable::entries()) {
    entry.operations.copy(*this, from);
  }
  // Items are paired by index, so both tables must hold the same items in the same order.
  for (int i = 0; i < itemCount_; ++i) items_[i]->takeValueOf(*from.items_[i]);
  const struct {
    String** to;
    String* const* from;
  } tables[] = {{CDROMs, from.CDROMs},
                {readerNames, from.readerNames},
                {readerRawDevices, from.readerRawDevices},
                {CDwriters, from.CDwriters},
                {writerNames, from.writerNames},
                {writerRawDevices, from.writerRawDevices},
                {imageFiles, from.imageFiles}};
  for (const auto& table : tables) {
    // Runs over the full table rather than up to the device count, so entries beyond a now shorter
    // list become null.
    for (int i = 0; i < kMaxDevices; ++i) copyText(table.to[i], table.from[i]);
  }
  for (int i = 0; i < kMaxDevices; ++i) writerIsDVDplusRW[i] = from.writerIsDVDplusRW[i];
  nCDROMs = from.nCDROMs;
  nWriters = from.nWriters;
  mkisofsLimitsLargeFiles = from.mkisofsLimitsLargeFiles;
  for (auto [to, source] : {std::pair{&cdrecordVersion, from.cdrecordVersion},
                            {&mkisofsVersion, from.mkisofsVersion},
                            {&mpg123Version, from.mpg123Version},
                            {&ogg123Version, from.ogg123Version},
                            {&soxVersion, from.soxVersion}}) {
    copyText(*to, source);
  }
  // Each Config deletes its own error, so the exception is duplicated. The pointers are equal only
  // when both are null or when a Config is copied onto itself.
  if (error != from.error) setError(from.error ? new Exception(*from.error) : nullptr);
  lineErrors_ = from.lineErrors_;
}

void Config::locateConfigFile() {
  const char* fromEnvironment = std::getenv("EmberdConfig");
  configFile = new String(fromEnvironment ? fromEnvironment : "/etc/Emberd/config");
  int slash = configFile->lastIndexOf("/");
  // For "/etc/Emberd/config" the last slash is at 11, so the first 12 characters, "/etc/Emberd/",
  // are kept. A bare file name gives -1 + 1 = 0 and an empty directory.
  configDir = configFile->substring(0, slash + 1);
  accountsFile = new String(&(emptyString + *configDir + "accounts"));
  greetingFile = new String(&(emptyString + *configDir + "greeting"));
  waitForCDFile = new String(&(emptyString + *configDir + "waitForCD"));
}

/// A system without the configured group or user falls back to root's.
void Config::lookUpUserAndGroup() {
  try {
    gid = groupId(group->cString());
  } catch (Exception* e) {
    // Exceptions are thrown as heap pointers, so the handler has to free this one. The name is
    // replaced together with the id to keep the two in agreement.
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
  // Without this test, storing the current error again would delete it and keep a dangling
  // pointer.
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
  // With five items the first probe is index 2; if that name sorts after the wanted one, the
  // search goes on in 0 to 1. An empty table starts with high at -1 and skips the loop.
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
  // Both refusals come before any change, so a throw leaves the table as it was.
  if (findItem(name) >= 0) throw new Exception(emptyString + name + " already exists");
  if (itemCount_ >= kMaxItems) throw new Exception("too many configuration items");
  int index = 0;
  while (index < itemCount_ && items_[index]->name.compareIgnoreCase(name) <= 0) ++index;
  // Shifts from the end so that each move lands in a free slot: adding "c" to "b", "d" moves "d"
  // to 2 and puts "c" at 1. Indexes obtained earlier may therefore be out of date after an
  // insertion.
  for (int i = itemCount_; i > index; --i) items_[i] = std::move(items_[i - 1]);
  item->isDefault = true;
  items_[index] = std::move(item);
  ++itemCount_;
  return index;
}

Object& Config::activeValueOf(const char* name, const char* className, const char* accessor) const {
  Object& value = *items_[getItemIndex(name)]->activeValue;
  // This check is what makes the callers' static_cast valid.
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
  // findItem cannot return -1 here, because activeValueOf has already thrown for an unknown name.
  // The flag is cleared even when the text was equal.
  items_[findItem(key.name())]->isDefault = false;
}

void Config::setActiveInt(ConfigKey key, int number) {
  static_cast<Integer&>(activeValueOf(key.name(), "Integer", "getActiveInt")).value = number;
  items_[findItem(key.name())]->isDefault = false;
}

void Config::registerItem(ConfigKey key, const char* className, const char* defaultText) {
  Object* value = nullptr;
  if (std::strcmp(className, "Boolean") == 0) {
    value = new Boolean(parseBoolean(defaultText));
  } else if (std::strcmp(className, "Integer") == 0) {
    value = new Integer(parseInteger(defaultText));
  } else {
    // Any other class name ends up here as text, without an error.
    value = new String(defaultText);
  }
  addItem(std::make_unique<ConfigItem>(key.name(), value));
}

void Config::applyItem(ConfigKey key, const char* value) {
  ConfigItem& item = *items_[getItemIndex(key.name())];
  Object& active = *item.activeValue;
  if (active.isA("Boolean")) {
    // If parsing throws, neither the value nor isDefault has changed.
    static_cast<Boolean&>(active).value = parseBoolean(value);
  } else if (active.isA("Integer")) {
    static_cast<Integer&>(active).value = parseInteger(value);
  } else {
    String& text = static_cast<String&>(active);
    if (!text.equals(value)) text.assign(value);
  }
  item.isDefault = false;
}

std::string Config::activeText(ConfigKey key) const {
  const Object& active = *items_[getItemIndex(key.name())]->activeValue;
  // Differs from Boolean::toString, which gives "true" or "false".
  if (active.isA("Boolean")) return static_cast<const Boolean&>(active).value ? "on" : "off";
  if (active.isA("Integer")) return std::to_string(static_cast<const Integer&>(active).value);
  return static_cast<const String&>(active).cString();
}

// --- The key setter ---------------------------------------------------------------------------

void Config::set(const char* key, const char* value) {
  const ConfigKeyTable::Entry* entry = ConfigKeyTable::find(key);
  if (!entry) {
    // Throws for a former key, so "speed" gets its own advice; for other names it returns and the
    // general message follows.
    rejectObsoleteKey(key);
    throw new Exception("unknown symbol");
  }
  entry->operations.apply(*this, value);
  // At once, as before the next line is read: what is logged while the file is read already
  // follows the lines above it.
  configureLog();
}

// Only the process-wide configuration (and the one its reload reads into) sets up the process
// log; the Configs that tests build leave it alone.
void Config::configureLog() const {
  if (!configuresLog_) return;
  log.setLevel(logLevel);
  log.setDebugTopics(debug ? debug->cString() : nullptr);
  log.setDirectory(logDir ? logDir->cString() : nullptr);
}

void Config::rejectObsoleteKey(const char* key) const {
  for (const ObsoleteKey& obsolete : kObsoleteKeys) {
    // The message is passed as an argument so that a percent sign in it would not be read as a
    // format.
    if (sameKey(key, obsolete.name)) throw new Exception("%s", obsolete.message);
  }
}

}  // namespace emberd
