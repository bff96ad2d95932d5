// The daemon's configuration: every setting in the process-wide instance `config`, the registered
// items, the snapshot that readers during a reload hold, and the start-up checks a reload runs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "config/ConfigItem.h"
#include "config/ConfigKey.h"
#include "config/ConfigKeys.h"
#include "config/DeviceList.h"
#include "foundation/Exception.h"
#include "foundation/String.h"

namespace emberd {

class ConfigListing;
class ToolChecks;

/// Every setting of the daemon, in one process-wide instance `config` that is built before
/// main and lives until the process ends. Values come from the built-in defaults, then the
/// configuration file (applied key by key through set), then what reload derives: resolved
/// tool paths, the automatic session count, and the device and version tables.
///
/// Every key is described once, in ConfigKeyTable: its built-in value, its reading, its line in
/// the listing. Registered items are read through getActiveValue/getActiveInt/getActiveBoolean
/// with the named constants of ConfigKeys.h; every other key is a plain member named like the
/// key (texts are heap Strings owned by Config, null when absent; flags bool; numbers int).
/// Keys compare without regard to case.
///
/// Readers take no lock. A reload reads the file and runs its checks in a copy of the values,
/// then publishes that copy as the new snapshot() and takes its values into the plain members.
/// So the plain members change only at construction and in a reload; the daemon reloads while
/// it serves only while a configuration error keeps clients away from any job, and whatever
/// runs then (the pages, the status port, the greeting that turns a client away) reads the
/// snapshot instead, which no reload changes or frees while a reader holds it.
class Config {
 public:
  static constexpr int kMaxItems = 100;

  /// Sets every default, finds the configuration file (environment variable "EmberdConfig",
  /// else "/etc/Emberd/config") and reads it. Never throws: a reading error is kept in `error`.
  Config();
  /// A copy of every value (location, keys, items, device and version tables, stored error),
  /// owning its own texts; it reads nothing. Reload reads into one, and snapshots are such copies.
  explicit Config(const Config& from);
  ~Config();
  Config& operator=(const Config&) = delete;

  /// The values in force, for a reader that may run while a reload runs: each reload publishes
  /// a new snapshot, and the one a reader holds stays unchanged and alive until it lets go.
  /// Until the first reload the snapshot is this Config itself (nothing but its construction,
  /// and the tests that set its values, changes it then).
  std::shared_ptr<const Config> snapshot() const;

  // --- Registered items ---------------------------------------------------------------------

  /// A copy of the active text; throws "<name> does not exist" or
  /// "invalid item in getActiveValue".
  String getActiveValue(ConfigKey key) const;
  /// Throws "<name> does not exist" or "invalid item in getActiveInt".
  int getActiveInt(ConfigKey key) const;
  /// Throws "<name> does not exist" or "invalid item in getActiveBoolean".
  bool getActiveBoolean(ConfigKey key) const;
  /// Whether the item still holds its built-in value; throws "<name> does not exist".
  bool isDefault(ConfigKey key) const;

  /// Registers the item of a key of the table with its built-in value (the class is "Boolean",
  /// "Integer" or "String"); applies a value text of the file to it; renders its active value
  /// as the listing writes it ("on"/"off", decimal, the text).
  void registerItem(ConfigKey key, const char* className, const char* defaultText);
  void applyItem(ConfigKey key, const char* value);
  std::string activeText(ConfigKey key) const;

  /// Replace the active value of a String or Integer item (a resolved tool path, a probed
  /// setting) and clear its isDefault; throw like the getters for a wrong name or class.
  void setActiveValue(ConfigKey key, const char* text);
  void setActiveInt(ConfigKey key, int value);

  /// Index of the item (binary search, case-insensitive), or -1.
  int findItem(const char* name) const;
  /// findItem that throws "<name> does not exist" instead of returning -1.
  int getItemIndex(const char* name) const;
  /// Registers an item in name order and returns its index; throws "<name> already exists",
  /// or "too many configuration items" when the table is full.
  int addItem(std::unique_ptr<ConfigItem> item);
  int itemCount() const { return itemCount_; }
  const ConfigItem& item(int index) const { return *items_[index]; }

  // --- Reading and checking -------------------------------------------------------------------

  /// Applies one key and its value text as read from the configuration file. Throws Exception*
  /// with the message of the rejection and then changes nothing (a device list keeps the
  /// entries stored before the bad one).
  void set(const char* key, const char* value);

  /// Writes the missing or empty default files, then applies every line of the configuration
  /// file. The first bad line becomes `error` ("error in <file>: line <n>: ..."), all good lines
  /// are applied, and a copy of that error is thrown after the whole file (the caller owns it).
  /// The messages of every bad line of this reading are kept in lineErrors().
  void readFile();
  /// One message for each line the last readFile rejected, in file order.
  const std::vector<std::string>& lineErrors() const { return lineErrors_; }

  /// Reads the file again and runs every start-up check; never throws. Afterwards `error` is
  /// null when the configuration is usable, else it holds the first problem found.
  void reload();

  /// For a check before the daemon starts: reads the file again and runs the checks of reload
  /// that make sense without starting, each on its own, and returns every problem found (every
  /// bad line, values out of range or not fitting together, missing directories, tools that
  /// cannot be found or run, permissions, session sizes, and the audio tools' probes once
  /// everything before them passed). Left out are the checks that need the started daemon: its
  /// user and group ids, and the probes and scans that run the writing tools through the copies
  /// it makes at start. (The TLS files are the daemon's to check.)
  std::vector<std::unique_ptr<Exception>> findProblems();

  /// The TLS port needs its certificate and key: throws "tlsPortNo <n> needs tlsCertificate
  /// and tlsKey" when the port is set and either is not. The start checks this before it loads
  /// them, and so does the check before a start.
  void checkTlsSettings() const;

  /// One check of a start, in the order reload runs them: how reload runs it (throwing the
  /// first problem), and how the check before a start runs it (collecting every problem), or
  /// null when it needs the started daemon.
  struct StartCheck {
    const char* what;
    void (*atStart)(Config& config);
    void (*beforeStart)(Config& config, std::vector<std::unique_ptr<Exception>>& problems);
  };
  static std::span<const StartCheck> startChecks();

  /// Gives "<logDir>/connects" and "<logDir>/log" to uid and gid; failures are ignored.
  void chownLogFiles() const;

  /// Replaces the stored configuration error (deleting the old one); takes ownership.
  void setError(Exception* newError);

  // --- Tool and drive discovery (forwarded to the installed ToolChecks) -----------------------

  /// Installs the implementation of the tool and drive checks; the caller keeps ownership and
  /// keeps it alive as long as this Config. Without one, reload fails with
  /// "the tool and drive checks are not available".
  void setToolChecks(ToolChecks* checks) { toolChecks_ = checks; }

  void installToolCopy(ConfigKey item);
  void resolveTool(ConfigKey item);
  void checkRunAsRoot(const char* path);
  void probeMkisofs();
  void probeCdrecord();
  void probeGracetime();
  void scanDevices();
  void inquireWriter(int writer);
  void checkRawDevices();
  void probeMpg123();
  void probeOgg123();
  void probeSox();

  // --- Generated files and the configuration page ---------------------------------------------

  /// Appends the listing of every written key, in the form the listing was made for.
  void listConfig(ConfigListing& listing) const;
  /// Writes the default configuration file at configFile (mode 0644); throws
  /// "can't create configFile <path>".
  void writeDefaultConfigFile() const;
  /// The HTML configuration page, built anew in a buffer of the call.
  String getConfigPage() const;
  /// Write the default greeting and reservation message files; throw "can't create <path>".
  void writeDefaultGreeting() const;
  void writeDefaultWaitForCD() const;

  // --- Location of the configuration ----------------------------------------------------------

  String* configFile = nullptr;
  String* configDir = nullptr;  // with its trailing '/', empty for a bare file name
  String* accountsFile = nullptr;
  String* greetingFile = nullptr;
  String* waitForCDFile = nullptr;

  /// The stored configuration error, or null; owned by Config.
  Exception* error = nullptr;

  // --- Fixed-field keys -----------------------------------------------------------------------

  bool anonymousUse = true;
  bool burnProof = false;
  bool checksumManifest = false;  // a job puts a SHA256SUMS on its data disc unless it says not
  bool copySupport = true;
  bool ejectOnDone = true;
  bool ejectOnReservation = true;
  bool exportArchive = true;
  bool imageOnTheFly = true;
  bool laser = true;
  bool MP3decoding = true;
  bool removeSessions = false;
  bool showConfig = true;  // off: no configuration page, no server paths on the pages
  bool showUsers = true;
  bool spreadCopies = false;  // a job's copies may run on every free writer at once
  bool verify = true;

  String* cdrdaoArgs = nullptr;
  String* cdrecordArgs = nullptr;
  String* debug = nullptr;
  String* defaultFilesDir = nullptr;
  String* eMailOnError = nullptr;  // null when unset
  String* exportDir = nullptr;     // also set by the key "ftpPubDir"
  String* group = nullptr;
  String* homeDir = nullptr;
  /// The address the client and status ports listen on, as configured (null: every
  /// interface); `listenIPv4` holds it resolved, in network byte order (0: every interface).
  String* listenAddress = nullptr;
  std::uint32_t listenIPv4 = 0;
  String* logDir = nullptr;
  String* logoURL = nullptr;  // null when unset
  String* mkisofsArgs = nullptr;
  String* organization = nullptr;
  String* spoolDir = nullptr;
  String* user = nullptr;
  String* webhookSecret = nullptr;  // null when unset; never logged nor listed
  String* webhookURL = nullptr;     // null when unset: no webhook

  int defaultSpeed = 4;
  // Atomic: every thread reads it for every log line, also while the status page retries a
  // failed reload, which applies the file's value again.
  std::atomic<int> logLevel{1};
  int idleTimeout = 0;  // seconds a connection without a session may stay silent; 0: none
  // Seconds a connection with a session or a place in the session queue may stay silent
  // between commands; 0: none. A running job is not silence.
  int sessionIdleTimeout = 0;
  int maxConnectionsPerPeer = 0;  // protocol connections from one address at once; 0: any
  int jobRetentionDays = 30;      // days a finished job stays in the job history; 0: for ever
  int priorityAging = 10;         // minutes a job waits for a writer per step it gains; 0: none
  int maxCopies = 10;
  int maxLineDumps = 1000;             // unknown command lines kept in logDir/lineStr in all
  int maxLineDumpsPerConnection = 20;  // and from one connection
  int maxMBytesInSpoolDir = 1600;
  int maxMBytesPerSession = 800;
  int maxOpenConnections = 10;
  int maxOpenSessions = 0;  // 0 means "auto": computed by reload
  int maxSpeed = 8;
  int reservedMBytes = 10;
  std::uint16_t statusPortNo = 0;  // 0: no status server
  std::uint16_t tlsPortNo = 0;     // 0: no TLS port
  int waitForCD = 10;

  gid_t gid = 0;  // id of `group`
  uid_t uid = 0;  // id of `user`

  /// Programs run by full path after reload has resolved them; settable by the file.
  String* setSchedulerPath = nullptr;
  String* verifyPath = nullptr;
  /// The TLS port's certificate chain and private key (PEM files); null when unset.
  String* tlsCertificate = nullptr;
  String* tlsKey = nullptr;

  // --- Device tables (the key or the device scan fills them) ----------------------------------

  String* CDROMs[kMaxDevices] = {};  // "bus,target,lun"
  int nCDROMs = 0;
  String* readerNames[kMaxDevices] = {};
  String* readerRawDevices[kMaxDevices] = {};

  String* CDwriters[kMaxDevices] = {};  // "bus,target,lun"
  int nWriters = 0;
  String* writerNames[kMaxDevices] = {};  // "unknown" until the inquiry
  String* writerRawDevices[kMaxDevices] = {};
  bool writerIsDVDplusRW[kMaxDevices] = {};
  String* imageFiles[kMaxDevices] = {};

  // --- Tool versions (the probes fill them) ---------------------------------------------------

  String* cdrecordVersion = nullptr;
  String* mkisofsVersion = nullptr;
  // The image builder keeps a file of 4 GiB or more in UDF only ("-allow-limited-size").
  bool mkisofsLimitsLargeFiles = false;
  String* mpg123Version = nullptr;
  String* ogg123Version = nullptr;
  String* soxVersion = nullptr;

 private:
  void lookUpUserAndGroup();
  void locateConfigFile();
  void takeValuesOf(const Config& from);

  Object& activeValueOf(const char* name, const char* className, const char* accessor) const;
  void rejectObsoleteKey(const char* key) const;
  /// Hands the log its level, debug topics and directory from the current values.
  void configureLog() const;

  void writeMissingDefaultFiles() const;
  void applyLine(const char* line, int lineNumber);
  void logItems() const;
  void runChecks();
  void checkValueRelations() const;
  void checkIds() const;
  void checkDirectoriesExist() const;
  void checkDirectoryExists(const char* key, const String* path) const;
  void resolveToolPaths();
  String resolvePlainTool(const char* command, bool dummyWhenSimulating) const;
  void resolveItemTool(ConfigKey item, bool dummyWhenSimulating, bool checkRoot);
  void checkPermissions() const;
  void checkConfigDirectory() const;
  void checkAccountsFile() const;
  void checkLogDirectory() const;
  void checkSpoolDirectory() const;
  void findToolProblems(std::vector<std::unique_ptr<Exception>>& problems);
  void findLineProblems(std::vector<std::unique_ptr<Exception>>& problems);
  void checkDevicesAndTools();
  void checkAudioTools();
  void computeOpenSessions();
  ToolChecks& toolChecks() const;

  std::unique_ptr<ConfigItem> items_[kMaxItems];
  int itemCount_ = 0;
  ToolChecks* toolChecks_ = nullptr;
  std::mutex reloadMutex_;
  std::vector<std::string> lineErrors_;
  bool constructing_ = false;   // while the constructor runs, before main: nothing is logged yet
  bool configuresLog_ = false;  // the process-wide configuration, and what its reload reads
  // The snapshot the last reload published. A mutex rather than std::atomic<std::shared_ptr>,
  // whose lock ThreadSanitizer does not see; it is held only to copy the pointer.
  mutable std::mutex publishedMutex_;
  std::shared_ptr<const Config> published_;
};

/// Replaces the heap String in `field` by a copy of `text`; leaves it alone when equal, so that
/// a reload that finds the same value does not free text that another thread may be reading.
void replaceText(String*& field, const char* text);
/// Makes `field` a copy of `from` in the same way, or null when `from` is.
void copyText(String*& field, const String* from);

/// The process-wide configuration.
extern Config& config;

}  // namespace emberd
