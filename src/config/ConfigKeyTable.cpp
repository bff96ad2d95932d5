// The table of configuration keys, and the operations of each kind of key: flags, numbers,
// texts, registered items, and the few keys with a reading of their own.
#include "config/ConfigKeyTable.h"

#include <strings.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "config/Config.h"
#include "config/ConfigText.h"
#include "config/HostAddress.h"
#include "config/SystemIds.h"
#include "foundation/Exception.h"

namespace emberd {

namespace {

using Operations = ConfigKeyTable::Operations;
using Entry = ConfigKeyTable::Entry;

// Stands in as the show operation of kinds that no listing may print. It returns no value rather
// than an empty string, because an empty string is a real value, as for cdrecordArgs.
std::optional<std::string> nothingShown(const Config&) { return std::nullopt; }
// Used by kinds that keep nothing of their own, and by those whose values are copied along with
// another table: the registered items and the device lists.
void nothingToCopy(Config&, const Config&) {}
void nothingToRelease(Config&) {}

// The same spelling that the built-in values of the flags use in kKeys.
std::string onOff(bool on) { return on ? "on" : "off"; }

// --- Flags ------------------------------------------------------------------------------------

template <bool Config::*Member>
constexpr Operations flag() {
  // The five operations stand in a fixed order: take the built-in value, apply a line of the file,
  // show, copy, release. The member is a template argument because these lambdas capture nothing
  // and so could not carry it with them; each flag gets its own set of functions.
  return {[](Config& config, const char* text) { config.*Member = parseBoolean(text); },
          [](Config& config, const char* value) { config.*Member = parseBoolean(value); },
          [](const Config& config) -> std::optional<std::string> { return onOff(config.*Member); },
          [](Config& to, const Config& from) { to.*Member = from.*Member; }, nothingToRelease};
}

/// logRequests, logVerbose, logSubProcess: on raises logLevel to at least `Level`; they store
/// nothing of their own.
template <int Level>
constexpr Operations logSwitch() {
  // The built-in value is ignored, since the rows of these switches give nullptr, which must not
  // reach parseBoolean().
  return {[](Config&, const char*) {},
          [](Config& config, const char* value) {
            // The level is only raised here. With logLevel 1, "logVerbose=on" gives 4, and a later
            // "logRequests=on" leaves it at 4 because 4 is not below 3. "off" does not lower it
            // again, while a logLevel line further down replaces whatever the switches set.
            if (parseBoolean(value) && config.logLevel < Level) config.logLevel = Level;
          },
          nothingShown, nothingToCopy, nothingToRelease};
}

// --- Numbers ----------------------------------------------------------------------------------

/// A number within [Smallest, Largest]; a value outside is refused with "invalid value".
template <typename Number, Number Config::*Member, long long Smallest, long long Largest>
constexpr Operations number() {
  // The built-in value skips the range check, so a number written in kKeys has to lie within the
  // limits of its own row.
  return {[](Config& config, const char* text) {
            config.*Member = static_cast<Number>(parseIntegerValue(text));
          },
          [](Config& config, const char* value) {
            int parsed = parseIntegerValue(value);
            // The check works on the int, before the value is narrowed to the member's type. For a
            // port, 70000 is refused here; cast to 16 bits first it would be 4464 and pass. As the
            // throw comes before the assignment, the member keeps its previous value.
            if (parsed < Smallest || parsed > Largest) throw new Exception("invalid value");
            config.*Member = static_cast<Number>(parsed);
          },
          [](const Config& config) -> std::optional<std::string> {
            // Widening to long long lets one expression serve both the int members and the 16-bit
            // ports.
            return std::to_string(static_cast<long long>(config.*Member));
          },
          [](Config& to, const Config& from) { to.*Member = static_cast<Number>(from.*Member); },
          nothingToRelease};
}

// Left at its default, Smallest admits the whole int range. The rows of kKeys pass 0, or 1 for the
// two spool sizes, so that a negative number in the file is an error of its line.
template <int Config::*Member, long long Smallest = INT_MIN>
constexpr Operations count() {
  return number<int, Member, Smallest, INT_MAX>();
}

// 0 is within the range on purpose: it is the built-in value of both port keys of this kind, and
// checkTlsSettings() asks for a certificate and key only when tlsPortNo is not 0.
template <std::uint16_t Config::*Member>
constexpr Operations port() {
  // A port outside 16 bits would silently become another port; it is refused instead.
  return number<std::uint16_t, Member, 0, 65535>();
}

// Written out instead of using count(), because the member is an atomic and not a plain int: it is
// read through load(), and one atomic cannot be assigned from another directly. No range is
// checked, so a negative level is stored as it is.
constexpr Operations logLevel() {
  return {[](Config& config, const char* text) { config.logLevel = parseIntegerValue(text); },
          [](Config& config, const char* value) { config.logLevel = parseIntegerValue(value); },
          [](const Config& config) -> std::optional<std::string> {
            return std::to_string(config.logLevel.load());
          },
          [](Config& to, const Config& from) { to.logLevel = from.logLevel.load(); },
          nothingToRelease};
}

/// "auto" (any case) or a number of at least 0; 0 is "auto", which reload computes. The listing
/// always writes "auto".
constexpr Operations openSessions() {
  // One function serves both the built-in value and the file's line, since the built-in text
  // "auto" has to be understood in the same way.
  auto read = [](Config& config, const char* value) {
    // Tested before the number is parsed, because the word is not a number.
    if (strcasecmp(value, "auto") == 0) {
      // 0 is what computeOpenSessions() looks for; with another value it returns at once and
      // leaves the administrator's number in force.
      config.maxOpenSessions = 0;
      return;
    }
    int parsed = parseIntegerValue(value);
    if (parsed < 0) throw new Exception("invalid value");
    config.maxOpenSessions = parsed;
  };
  // After a reload the member may hold a computed number, which can't be told from one set by
  // hand. With 1600 MB of spool, 800 MB per session and imageOnTheFly on, it becomes 1600 / 800 =
  // 2; listing that 2 would turn an automatic count into a fixed one when the listing is read
  // back.
  return {read, read, [](const Config&) -> std::optional<std::string> { return "auto"; },
          [](Config& to, const Config& from) { to.maxOpenSessions = from.maxOpenSessions; },
          nothingToRelease};
}

/// At least 10: a smaller value is stored as 10.
constexpr Operations reservedSpace() {
  auto read = [](Config& config, const char* value) {
    int parsed = parseIntegerValue(value);
    // Small values are raised without an error, unlike those of number(): 5 and -3 both become 10,
    // while 11 stays 11. The listing then shows the stored number, not the one that was written in
    // the file.
    config.reservedMBytes = parsed <= 9 ? 10 : parsed;
  };
  return {read, read,
          [](const Config& config) -> std::optional<std::string> {
            return std::to_string(config.reservedMBytes);
          },
          [](Config& to, const Config& from) { to.reservedMBytes = from.reservedMBytes; },
          nothingToRelease};
}

// --- Texts ------------------------------------------------------------------------------------

template <String* Config::*Member>
void releaseText(Config& config) {
  // The Config owns its texts as plain pointers. Setting the member to nullptr after the delete
  // makes a second release harmless and lets the optional texts read as unset.
  delete (config.*Member);
  config.*Member = nullptr;
}

template <String* Config::*Member>
void copyTextOf(Config& to, const Config& from) {
  // Gives copyText() the signature of a copy operation, with the member fixed at compile time.
  copyText(to.*Member, from.*Member);
}

template <String* Config::*Member>
void storeText(Config& config, const char* text) {
  // Serves as both the first and the apply operation of text(), so a built-in value and a value
  // from the file are stored by the same path.
  replaceText(config.*Member, text);
}

/// A text stored as it stands.
template <String* Config::*Member>
constexpr Operations text() {
  // The show operation below dereferences the member without a test, so a key of this kind needs a
  // built-in text in kKeys, if only "" as cdrecordArgs and mkisofsArgs have. A key that may be
  // absent belongs to optionalText().
  return {storeText<Member>, storeText<Member>,
          [](const Config& config) -> std::optional<std::string> {
            return std::string((config.*Member)->cString());
          },
          copyTextOf<Member>, releaseText<Member>};
}

/// A text whose absence means something: none by default, and an empty value unsets it.
template <String* Config::*Member>
constexpr Operations optionalText() {
  return {[](Config& config, const char* text) {
            // A row without a built-in value passes nullptr, and the member is then left as it is.
            if (text) storeText<Member>(config, text);
          },
          [](Config& config, const char* value) {
            // An empty value leaves nullptr and not an empty String, because other code tests the
            // pointer: checkTlsSettings() counts a tlsKey as missing only when it is nullptr.
            if (*value == '\0') {
              releaseText<Member>(config);
            } else {
              storeText<Member>(config, value);
            }
          },
          [](const Config& config) -> std::optional<std::string> {
            // An unset text gives no value, which the caller can tell from a text that is set.
            if (!(config.*Member)) return std::nullopt;
            return std::string((config.*Member)->cString());
          },
          copyTextOf<Member>, releaseText<Member>};
}

/// A text that the listing only ever shows as its sample line.
template <String* Config::*Member>
constexpr Operations sampleText() {
  // Starts from the operations of text() and exchanges only the show operation; reading, copying
  // and releasing stay the same. The kinds below that build on text() or optionalText() follow
  // this pattern.
  Operations operations = text<Member>();
  operations.show = nothingShown;
  return operations;
}

/// A text that no listing shows, not even on the file's line: a secret.
template <String* Config::*Member>
constexpr Operations secretText() {
  // Built on optionalText(), so an empty line in the file removes the secret again.
  Operations operations = optionalText<Member>();
  operations.show = nothingShown;
  return operations;
}

/// An http or https URL, or empty for none.
constexpr Operations webhookURL() {
  Operations operations = optionalText<&Config::webhookURL>();
  operations.apply = [](Config& config, const char* value) {
    if (*value != '\0' && strncasecmp(value, "http://", 7) != 0 &&
        strncasecmp(value, "https://", 8) != 0) {
      // Thrown before anything is stored, so the URL set earlier stays in force.
      throw new Exception("not an http or https URL");
    }
    // The replaced apply operation can't be captured by this lambda, so it is fetched afresh from
    // optionalText(), which stores the URL or releases it when empty.
    optionalText<&Config::webhookURL>().apply(config, value);
  };
  return operations;
}

/// The home directory also becomes the environment's HOME when the file sets it.
constexpr Operations homeDirectory() {
  Operations operations = text<&Config::homeDir>();
  // Only the apply operation is replaced, so the built-in directory is stored without touching
  // HOME.
  operations.apply = [](Config& config, const char* value) {
    replaceText(config.homeDir, value);
    // The last argument replaces a HOME that already exists. The environment belongs to the
    // process and not to the Config, so the change takes effect at once, even while reload() is
    // still reading into its copy.
    setenv("HOME", value, 1);
  };
  return operations;
}

/// The service group and user are looked up as they are set ("unknown group: ...").
constexpr Operations serviceGroup() {
  Operations operations = text<&Config::group>();
  operations.apply = [](Config& config, const char* value) {
    // Looked up before the name is stored: when groupId() throws, both the old name and the old
    // gid remain and still belong together. The built-in name is stored by text() without a
    // lookup, so it does not set gid.
    config.gid = groupId(value);
    replaceText(config.group, value);
  };
  // The id has to travel with the name. checkIds() compares gid with the running process but names
  // the group in its message.
  operations.copy = [](Config& to, const Config& from) {
    copyText(to.group, from.group);
    to.gid = from.gid;
  };
  return operations;
}

constexpr Operations serviceUser() {
  Operations operations = text<&Config::user>();
  operations.apply = [](Config& config, const char* value) {
    // As for the group, a failed lookup leaves name and id as they were.
    config.uid = userId(value);
    replaceText(config.user, value);
  };
  // Copies the uid as well, which the ownership checks use while their messages print the user's
  // name.
  operations.copy = [](Config& to, const Config& from) {
    copyText(to.user, from.user);
    to.uid = from.uid;
  };
  return operations;
}

/// Resolved at once, so that a name without an address is an error of its line; empty means
/// every interface again.
constexpr Operations listenAddress() {
  Operations operations = optionalText<&Config::listenAddress>();
  operations.apply = [](Config& config, const char* value) {
    if (*value == '\0') {
      releaseText<&Config::listenAddress>(config);
      // 0 is the IPv4 wildcard address. It must be reset together with the text, or the old
      // address would stay in force with no text to show for it.
      config.listenIPv4 = 0;
      return;
    }
    // Resolved into a local first, so that a failed lookup changes neither the text nor the
    // number.
    std::uint32_t resolved = resolveIPv4Address(value);
    replaceText(config.listenAddress, value);
    config.listenIPv4 = resolved;
  };
  // Takes over the address already resolved instead of looking the name up again, so the copy
  // holds the same pair of text and number as its source.
  operations.copy = [](Config& to, const Config& from) {
    copyText(to.listenAddress, from.listenAddress);
    to.listenIPv4 = from.listenIPv4;
  };
  return operations;
}

// --- Device lists -----------------------------------------------------------------------------

std::string joinedDevices(String* const table[], int count) {
  // An empty list is shown as "auto", the built-in value of both device keys.
  if (count == 0) return "auto";
  std::string joined;
  for (int i = 0; i < count; ++i) {
    // The separator goes before each entry but the first, so two devices are written as
    // "first;second" with none at the end.
    if (i > 0) joined += ";";
    joined += table[i]->cString();
  }
  return joined;
}

/// The lists add up over the lines of one reading (the reader empties them first); the tables
/// themselves are copied with the rest of the device tables.
constexpr Operations readers() {
  // The built-in "auto" is not parsed or stored: a count of 0 already stands for it, and
  // joinedDevices() shows it so.
  return {[](Config&, const char*) {},
          [](Config& config, const char* value) {
            parseDeviceList(value, config.CDROMs, config.nCDROMs);
          },
          [](const Config& config) -> std::optional<std::string> {
            return joinedDevices(config.CDROMs, config.nCDROMs);
          },
          nothingToCopy, nothingToRelease};
}

// The same scheme as readers(), on the writers' table. nWriters also bounds the loop in
// checkDevicesAndTools() that inquires each writer.
constexpr Operations writers() {
  return {[](Config&, const char*) {},
          [](Config& config, const char* value) {
            parseDeviceList(value, config.CDwriters, config.nWriters);
          },
          [](const Config& config) -> std::optional<std::string> {
            return joinedDevices(config.CDwriters, config.nWriters);
          },
          nothingToCopy, nothingToRelease};
}

// --- Registered items -------------------------------------------------------------------------

/// A registered item: its value lives in the item table (see Config::addItem), which a copy
/// of the Config copies as a whole.
template <const ConfigKey& Item, typename Value>
constexpr Operations item() {
  // The row's name and the key constant are given separately: the name finds the entry, the
  // constant picks the item that is read and shown. Both have to name the same key, or a line of
  // the file would change another item.
  return {
      [](Config& config, const char* text) { config.registerItem(Item, Value::kClassName, text); },
      [](Config& config, const char* value) { config.applyItem(Item, value); },
      [](const Config& config) -> std::optional<std::string> { return config.activeText(Item); },
      nothingToCopy, nothingToRelease};
}

// These three types only carry a class name into item() as a template argument; no object of them
// is made. The names are those that ConfigItem tests with isA.
struct BooleanItem {
  static constexpr const char* kClassName = "Boolean";
};
struct IntegerItem {
  static constexpr const char* kClassName = "Integer";
};
struct StringItem {
  static constexpr const char* kClassName = "String";
};

// --- The table --------------------------------------------------------------------------------

constexpr const char* kFeatures = "# 1. Features";
// The listing section is independent of the README section in the same row: anonymousUse stands
// under "# 7. Options" here but under "Server" there.
constexpr const char* kServer = "# 2. Server";
constexpr const char* kDirectories = "# 3. Directories";
constexpr const char* kCache = "# 4. Cache";
constexpr const char* kDevices = "# 5. CD-ROM(s) and CD-writer(s)";
constexpr const char* kPrograms = "# 6. Programs";
constexpr const char* kOptions = "# 7. Options";
// Marks the keys that belong to no listing section. They are still in the table, so find() returns
// them like the others.
constexpr const char* kNotListed = nullptr;

// The forms are bits and may be combined, as the tlsKey row does with kOnlyWithTls | kFileOnly.
constexpr unsigned kEverywhere = ConfigKeyTable::kEverywhere;
constexpr unsigned kFileOnly = ConfigKeyTable::kFileOnly;
constexpr unsigned kOnlyWithTls = ConfigKeyTable::kOnlyWithTls;

// One key to a line or two, which the formatter would spread over nine.
// clang-format off
constexpr Entry kKeys[] = {
    // name, aliases, built-in value, listing section, form, sample, README section, reading
    {"audioCDSupport", {}, "on", kFeatures, kEverywhere, nullptr, "Features",
     item<key::audioCDSupport, BooleanItem>()},
    {"burnProof", {}, "off", kFeatures, kEverywhere, nullptr, "Features",
     flag<&Config::burnProof>()},
    {"cdrdao", {}, "off", kFeatures, kEverywhere, nullptr, "Features",
     item<key::cdrdao, BooleanItem>()},
    {"checksumManifest", {}, "off", kFeatures, kEverywhere, nullptr, "Features",
     flag<&Config::checksumManifest>()},
    {"copySupport", {}, "on", kFeatures, kEverywhere, nullptr, "Features",
     flag<&Config::copySupport>()},
    {"imageOnTheFly", {}, "on", kFeatures, kEverywhere, nullptr, "Features",
     flag<&Config::imageOnTheFly>()},
    {"laser", {}, "on", kFeatures, kEverywhere, nullptr, "Features", flag<&Config::laser>()},
    {"MP3decoding", {}, "on", kFeatures, kEverywhere, nullptr, "Features",
     flag<&Config::MP3decoding>()},
    {"simulation", {}, "off", kFeatures, kEverywhere, nullptr, "Features",
     item<key::simulation, BooleanItem>()},
    {"spreadCopies", {}, "off", kFeatures, kEverywhere, nullptr, "Features",
     flag<&Config::spreadCopies>()},
    {"verify", {}, "on", kFeatures, kEverywhere, nullptr, "Features", flag<&Config::verify>()},

    {"group", {}, "cdwriter", kServer, kFileOnly, nullptr, "Server", serviceGroup()},
    {"user", {}, "cdwriter", kServer, kFileOnly, nullptr, "Server", serviceUser()},
    {"portNo", {}, "12411", kServer, kEverywhere, nullptr, "Server",
     item<key::portNo, IntegerItem>()},
    {"statusPortNo", {}, "0", kServer, kEverywhere, nullptr, "Server",
     port<&Config::statusPortNo>()},
    {"listenAddress", {}, nullptr, kServer, kEverywhere, "192.0.2.10", "Server", listenAddress()},
    {"tlsPortNo", {}, "0", kServer, kOnlyWithTls, nullptr, "Server", port<&Config::tlsPortNo>()},
    {"tlsCertificate", {}, nullptr, kServer, kOnlyWithTls, nullptr, "Server",
     optionalText<&Config::tlsCertificate>()},
    // The key's path is not shown on the page.
    {"tlsKey", {}, nullptr, kServer, kOnlyWithTls | kFileOnly, nullptr, "Server",
     optionalText<&Config::tlsKey>()},
    {"maxOpenConnections", {}, "10", kServer, kEverywhere, nullptr, "Server",
     count<&Config::maxOpenConnections, 0>()},
    {"idleTimeout", {}, "0", kServer, kEverywhere, nullptr, "Server",
     count<&Config::idleTimeout, 0>()},
    {"sessionIdleTimeout", {}, "0", kServer, kEverywhere, nullptr, "Server",
     count<&Config::sessionIdleTimeout, 0>()},
    {"maxConnectionsPerPeer", {}, "0", kServer, kEverywhere, nullptr, "Server",
     count<&Config::maxConnectionsPerPeer, 0>()},
    {"jobRetentionDays", {}, "30", kServer, kEverywhere, nullptr, "Server",
     count<&Config::jobRetentionDays, 0>()},
    {"priorityAging", {}, "10", kServer, kEverywhere, nullptr, "Server",
     count<&Config::priorityAging, 0>()},

    {"exportDir", {"ftpPubDir"}, "/etc/Emberd/export", kDirectories, kEverywhere, nullptr,
     "Directories", text<&Config::exportDir>()},
    {"homeDir", {}, "/home/Emberd", kDirectories, kEverywhere, nullptr, "Directories",
     homeDirectory()},
    {"logDir", {}, "/var/log/Emberd", kDirectories, kEverywhere, nullptr, "Directories",
     text<&Config::logDir>()},
    {"maxLineDumps", {}, "1000", kDirectories, kEverywhere, nullptr, "Directories",
     count<&Config::maxLineDumps, 0>()},
    {"maxLineDumpsPerConnection", {}, "20", kDirectories, kEverywhere, nullptr, "Directories",
     count<&Config::maxLineDumpsPerConnection, 0>()},
    {"spoolDir", {}, "/var/spool/Emberd", kDirectories, kEverywhere, nullptr, "Directories",
     text<&Config::spoolDir>()},

    // The spool accounting divides by these sizes.
    {"maxMBytesInSpoolDir", {}, "1600", kCache, kEverywhere, nullptr, "Spool",
     count<&Config::maxMBytesInSpoolDir, 1>()},
    {"maxMBytesPerSession", {}, "800", kCache, kEverywhere, nullptr, "Spool",
     count<&Config::maxMBytesPerSession, 1>()},
    {"maxOpenSessions", {}, "auto", kCache, kEverywhere, nullptr, "Spool", openSessions()},
    {"reservedMBytes", {}, "10", kCache, kEverywhere, nullptr, "Spool", reservedSpace()},

    {"CDROMs", {"CDROM"}, "auto", kDevices, kEverywhere, nullptr, "Drives", readers()},
    {"CDwriters", {"CDwriter", "cdrecordDevArg"}, "auto", kDevices, kEverywhere, nullptr,
     "Drives", writers()},
    {"defaultSpeed", {}, "4", kDevices, kEverywhere, nullptr, "Drives",
     count<&Config::defaultSpeed, 0>()},
    {"maxSpeed", {}, "8", kDevices, kEverywhere, nullptr, "Drives",
     count<&Config::maxSpeed, 0>()},

    {"cdrdaoPath", {}, "cdrdao", kPrograms, kEverywhere, nullptr, "Programs",
     item<key::cdrdaoPath, StringItem>()},
    {"cdrecordPath", {}, "cdrecord", kPrograms, kEverywhere, nullptr, "Programs",
     item<key::cdrecordPath, StringItem>()},
    {"DVDplusRW_formatPath", {}, "dvd+rw-format", kPrograms, kEverywhere, nullptr, "Programs",
     item<key::DVDplusRW_formatPath, StringItem>()},
    {"growisofsPath", {}, "growisofs", kPrograms, kEverywhere, nullptr, "Programs",
     item<key::growisofsPath, StringItem>()},
    {"mkisofsPath", {}, "mkisofs", kPrograms, kEverywhere, nullptr, "Programs",
     item<key::mkisofsPath, StringItem>()},
    {"mpg123Path", {}, "mpg123", kPrograms, kEverywhere, nullptr, "Programs",
     item<key::mpg123Path, StringItem>()},
    {"ogg123Path", {}, "ogg123", kPrograms, kEverywhere, nullptr, "Programs",
     item<key::ogg123Path, StringItem>()},
    {"soxPath", {}, "sox", kPrograms, kEverywhere, nullptr, "Programs",
     item<key::soxPath, StringItem>()},

    {"anonymousUse", {}, "on", kOptions, kEverywhere, nullptr, "Server",
     flag<&Config::anonymousUse>()},
    {"cdrecordArgs", {}, "", kOptions, kEverywhere, nullptr, "Programs",
     text<&Config::cdrecordArgs>()},
    {"debug", {}, "", kOptions, kEverywhere, "Process,Server::noDisc()", "Options",
     sampleText<&Config::debug>()},
    {"defaultFilesDir", {}, "/etc/Emberd/default_files", kOptions, kEverywhere,
     "/etc/Emberd/default_files", "Directories", sampleText<&Config::defaultFilesDir>()},
    {"ejectOnDone", {}, "on", kOptions, kEverywhere, nullptr, "Drives",
     flag<&Config::ejectOnDone>()},
    {"ejectOnReservation", {}, "on", kOptions, kEverywhere, nullptr, "Drives",
     flag<&Config::ejectOnReservation>()},
    {"eMailOnError", {}, nullptr, kOptions, kEverywhere, "burn-admin@example.org", "Options",
     optionalText<&Config::eMailOnError>()},
    {"logLevel", {}, "1", kOptions, kEverywhere, nullptr, "Options", logLevel()},
    {"logoURL", {}, nullptr, kOptions, kEverywhere, "http://www.example.org/logo.png", "Options",
     optionalText<&Config::logoURL>()},
    {"maxCopies", {}, "10", kOptions, kEverywhere, nullptr, "Drives",
     count<&Config::maxCopies, 0>()},
    {"organization", {}, "unknown", kOptions, kEverywhere, nullptr, "Options",
     text<&Config::organization>()},
    {"removeSessions", {}, "off", kOptions, kEverywhere, nullptr, "Spool",
     flag<&Config::removeSessions>()},
    {"showConfig", {}, "on", kOptions, kEverywhere, nullptr, "Options",
     flag<&Config::showConfig>()},
    {"showUsers", {}, "on", kOptions, kEverywhere, nullptr, "Options",
     flag<&Config::showUsers>()},
    {"waitForCD", {}, "10", kOptions, kEverywhere, nullptr, "Drives",
     count<&Config::waitForCD, 0>()},
    {"webhookURL", {}, nullptr, kOptions, kEverywhere, "https://hooks.example.org/emberd",
     "Options", webhookURL()},
    // The secret is never listed: the file gets the sample line, the page nothing.
    {"webhookSecret", {}, nullptr, kOptions, kFileOnly, "a-long-random-text", "Options",
     secretText<&Config::webhookSecret>()},

    {"cdrdaoArgs", {}, "--source-driver generic-mmc-raw --driver generic-mmc", kNotListed,
     kEverywhere, nullptr, "Programs", text<&Config::cdrdaoArgs>()},
    {"exportArchive", {}, "on", kNotListed, kEverywhere, nullptr, "Directories",
     flag<&Config::exportArchive>()},
    {"gracetime", {}, "9", kNotListed, kEverywhere, nullptr, "Programs",
     item<key::gracetime, IntegerItem>()},
    {"maxVerifySpeed", {}, "64", kNotListed, kEverywhere, nullptr, "Drives",
     item<key::maxVerifySpeed, IntegerItem>()},
    {"mkisofsArgs", {}, "", kNotListed, kEverywhere, nullptr, "Programs",
     text<&Config::mkisofsArgs>()},
    {"overburnSupport", {}, "off", kNotListed, kEverywhere, nullptr, "Features",
     item<key::overburnSupport, BooleanItem>()},
    {"overburnSupportArgs", {}, "-dao -overburn", kNotListed, kEverywhere, nullptr, "Features",
     item<key::overburnSupportArgs, StringItem>()},
    {"useUTF8", {}, "off", kNotListed, kEverywhere, nullptr, "Options",
     item<key::useUTF8, BooleanItem>()},
    {"KindlerDir", {}, "Kindler", kNotListed, kEverywhere, nullptr, "Directories",
     item<key::KindlerDir, StringItem>()},
    {"logRequests", {}, nullptr, kNotListed, kEverywhere, nullptr, "Options", logSwitch<3>()},
    {"logVerbose", {}, nullptr, kNotListed, kEverywhere, nullptr, "Options", logSwitch<4>()},
    {"logSubProcess", {}, nullptr, kNotListed, kEverywhere, nullptr, "Options", logSwitch<5>()},
    {"setSchedulerPath", {}, "/usr/bin/setScheduler", kNotListed, kEverywhere, nullptr,
     "Programs", text<&Config::setSchedulerPath>()},
    {"verifyPath", {}, "/usr/bin/Assayer", kNotListed, kEverywhere, nullptr, "Programs",
     text<&Config::verifyPath>()},
};
// clang-format on

bool hasName(const Entry& entry, const char* name) {
  // Case does not matter, so "PORTNO" in the file means portNo. For the same reason, two keys
  // can't differ in case alone.
  if (strcasecmp(entry.name, name) == 0) return true;
  for (const char* alias : entry.aliases) {
    // A row with fewer aliases than there are slots leaves the rest nullptr, which strcasecmp()
    // must not be given. CDwriters has two aliases, CDROMs one, most rows none.
    if (alias && strcasecmp(alias, name) == 0) return true;
  }
  return false;
}

}  // namespace

// The table is a constant with static lifetime, so the span and pointers to its entries stay valid
// throughout the run. The entries come in the order written above, which keeps the keys of a
// section together.
std::span<const ConfigKeyTable::Entry> ConfigKeyTable::entries() { return kKeys; }

// Takes a main name or an alias and returns the same entry for both: "ftpPubDir" gives the entry
// whose name is exportDir.
const ConfigKeyTable::Entry* ConfigKeyTable::find(const char* name) {
  for (const Entry& entry : kKeys) {
    // The first match wins, so a name or alias used by an earlier row would hide a later one.
    if (hasName(entry, name)) return &entry;
  }
  // An unknown name is no exception here; the caller has to test for nullptr.
  return nullptr;
}

}  // namespace emberd
