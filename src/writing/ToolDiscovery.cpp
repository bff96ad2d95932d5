// Tool and drive discovery: what Config::reload runs to learn which programs and drives the
// daemon uses, and the set-user-id copies that the daemon entry makes while it is still root.
#include "writing/ToolDiscovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/Config.h"
#include "config/DeviceList.h"
#include "config/SystemIds.h"
#include "foundation/Descriptor.h"
#include "foundation/Exception.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "writing/Process.h"

namespace emberd {

namespace {

// Upper bound in characters for the writer description that inquireWriter collects; a word that
// would pass it is left out whole rather than cut.
constexpr int kMaxTypeText = 4095;
constexpr int kProductFieldLength = 16;

// Matched as case-sensitive substrings of the product field, so a short entry such as "CR" hits
// anywhere in it. isWriterModel therefore rules out read-only drives before it looks here.
const char* const kWriterModels[] = {"CD-R", "CDR",  "CR",   "CW",   "RW",
                                     "LTR",  "MP-7", "PX-R", "PX-W", "CD-Writer"};

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Turns an unset configuration string into an empty one, so that callers can join and print it
// without a null test.
std::string text(const String* value) { return value ? value->cString() : ""; }

// A path that ends in a slash gives an empty name, which installToolCopy checks for.
std::string namePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string normalized(const std::string& path) { return FilePath(path.c_str()).cString(); }

std::string privateToolDirectory(const Config& config) {
  return normalized(text(config.homeDir) + "/bin");
}

// installToolCopy writes to this path and resolveTool looks for it again, so both must derive it
// here or the prepared copy would not be found.
std::string privateCopy(const Config& config, const std::string& name) {
  return normalized(privateToolDirectory(config) + "/" + name);
}

/// One run of a tool for a probe: standard error merged, lines without a time limit. Each line
/// is copied out, since the Process's buffer does not outlive the next read or the result.
class ProbeRun {
 public:
  ProbeRun(const String& command, std::initializer_list<const char*> args) : process_(command) {
    // The argument goes through "%s" so that a percent sign in it is not taken as a format
    // directive.
    for (const char* arg : args) process_.addArg("%s", arg);
    process_.start(nullptr, false);
  }
  // Returns false at the end of the output and then leaves `line` as it was, so a caller still
  // holds the last line it read.
  bool next(std::string& line) {
    const char* read = process_.nextLine(0);
    if (!read) return false;
    line = read;
    return true;
  }
  int result() { return process_.getResult(); }

 private:
  Process process_;
};

/// The first two blank-separated words joined by one blank, or false when there are fewer.
bool firstTwoWords(const std::string& line, std::string& words) {
  // Each buffer can hold the whole line and its terminator, so the unbounded %s conversions cannot
  // overrun them. The probes below size their buffers in the same way.
  std::vector<char> first(line.size() + 1), second(line.size() + 1);
  if (std::sscanf(line.c_str(), "%s %s", first.data(), second.data()) != 2) return false;
  words = std::string(first.data()) + " " + second.data();
  return true;
}

// Copies `source` to `destination` (created anew, links not followed), keeps its times, makes
// it root's with the daemon's group and mode 4710. A failed copy is removed so that no broken
// program is preferred later.
void copySetUserIdTool(const char* source, const char* destination, gid_t group) {
  Descriptor in(open(source, O_RDONLY | O_CLOEXEC));
  if (!in) return;
  // O_EXCL makes an existing file an error, which is why installToolCopy removes the old copy
  // first. Mode 0700 keeps other users from running the program while it is still incomplete.
  Descriptor out(open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  bool copied = out.valid();
  char block[65536];
  while (copied) {
    ssize_t got = read(in.get(), block, sizeof block);
    if (got == 0) break;
    if (got < 0) {
      // An interrupted read is tried again; another error clears `copied`, which ends the loop and
      // leads to the removal below.
      copied = errno == EINTR;
      continue;
    }
    // write may accept fewer bytes than asked for, so the loop resumes at the first unwritten byte
    // until the block is finished or an error ends it.
    for (ssize_t done = 0; copied && done < got;) {
      ssize_t put = write(out.get(), block + done, got - done);
      if (put > 0) done += put;
      copied = put > 0 || errno == EINTR;
    }
  }
  struct stat info;
  if (copied && fstat(in.get(), &info) == 0) {
    // Set after the last write, because writing would move the modification time again.
    struct timespec times[2] = {info.st_atim, info.st_mtim};
    futimens(out.get(), times);
  }
  in.reset();
  if (!out) return;
  // The owner is changed before the mode, since a change of owner can clear the set-user-id bit.
  // Mode 4710 then lets the group execute the file but not read it, and gives others nothing.
  int ignored = fchown(out.get(), 0, group);
  (void)ignored;
  ignored = fchmod(out.get(), 04710);
  (void)ignored;
  // A failed close can mean lost data, so it is checked rather than left to the holder.
  if (close(out.release()) != 0) copied = false;
  // Reached only when this call created the file, so a file that was already there and made the
  // open fail is not deleted.
  if (!copied) unlink(destination);
}

}  // namespace

ToolDiscovery& toolDiscovery() {
  static ToolDiscovery instance;
  return instance;
}

void ToolDiscovery::installToolCopy(Config& config, ConfigKey item) {
  String command = config.getActiveValue(item);
  std::string tool = FilePath(command).searchPath().cString();
  struct stat info;
  // The tool has to exist and must not be a directory; otherwise nothing is prepared and
  // resolveTool later falls back on the PATH lookup.
  if (stat(tool.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return;
  std::string name = namePart(tool);
  // With an empty name the copy's path would be the private directory itself, and removeTree below
  // would delete all of it.
  if (name.empty()) return;
  std::string directory = privateToolDirectory(config);
  std::string copy = privateCopy(config, name);
  removeTree(copy.c_str());
  FilePath copyPath(copy.c_str());
  makeDirectories(copyPath.getParent().cString());
  log.write(4, emptyString + "cp -p " + tool.c_str() + " " + copy.c_str());
  // The group given here is the one checkRunAsRoot compares with, so a finished copy passes that
  // check for a daemon that does not run as root.
  copySetUserIdTool(tool.c_str(), copy.c_str(), config.gid);
  // Sets the mode explicitly so that the daemon's group can search the directory whatever umask it
  // was created under.
  chmod(directory.c_str(), 0755);
  log.write(2, emptyString + "prepared " + item.name() + " = " + copy.c_str());
}

void ToolDiscovery::resolveTool(Config& config, ConfigKey item) {
  std::string command = config.getActiveValue(item).cString();
  // These two tools keep their real program in simulation mode; every other item passed in gets
  // the suffix. The endsWith test keeps it from being added twice when the active value already
  // carries it.
  bool neverDummy = strcasecmp(item.name(), key::cdrdaoPath.name()) == 0 ||
                    strcasecmp(item.name(), key::mkisofsPath.name()) == 0;
  if (config.getActiveBoolean(key::simulation) && !neverDummy &&
      !String(command.c_str()).endsWith("-dummy")) {
    command += "-dummy";
  }
  std::string resolved = FilePath(command.c_str()).searchPath().cString();
  // The copy is looked up under the resolved name, suffix included: in simulation "cdrecord"
  // becomes "cdrecord-dummy", and a private copy of plain "cdrecord" is not picked up.
  std::string copy = privateCopy(config, namePart(resolved));
  struct stat info;
  if (stat(copy.c_str(), &info) == 0) resolved = copy;
  // The check comes before the store, so a program that is refused leaves the active value
  // unchanged.
  checkRunAsRoot(config, resolved.c_str());
  config.setActiveValue(item, resolved.c_str());
  log.write(2, emptyString + item.name() + " = " + resolved.c_str());
}

void ToolDiscovery::checkRunAsRoot(Config& config, const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) throw new Exception("Cannot find %s.", path);
  // A daemon that is itself root needs no set-user-id bit, but the program must still exist, hence
  // the order of these two tests.
  if (config.uid == 0) return;
  std::string configFile = text(config.configFile);
  if (info.st_uid != 0 || !(info.st_mode & S_ISUID)) {
    throw(new Exception("Cannot run %s as root.", path))
        ->setHint(
            "Try one of\n<ul>\n<li>run<br>[chown root.%s %s<br>\nchmod 4750 %s]</li>\n"
            "<li>set <b>user=root</b> in %s</li></ul>",
            text(config.group).c_str(), path, path, configFile.c_str());
  }
  // Owner and set-user-id bit are settled by now; what remains is whether the daemon may execute
  // the file. Mode 4710 with the daemon's group passes here, 4755 passes on the next line, and
  // 4750 with a different group fails with a hint that names the file's group.
  if ((info.st_mode & S_IXGRP) && info.st_gid == config.gid) return;
  if (info.st_mode & S_IXOTH) return;
  throw(new Exception("Cannot run %s as root.", path))
      ->setHint(
          "Try one of\n<ul>\n<li>set <b>group=%s</b> in %s</li>\n"
          "<li>set <b>user=root</b> in %s</li></ul>",
          groupName(info.st_gid).cString(), configFile.c_str(), configFile.c_str());
}

void ToolDiscovery::probeMkisofs(Config& config) {
  ProbeRun run(config.getActiveValue(key::mkisofsPath), {"-version"});
  std::string line;
  if (!run.next(line)) throw new Exception("Cannot run mkisofs");
  bool haveLine = true;
  while (haveLine && contains(line, ".mkisofsrc")) haveLine = run.next(line);
  // The version line names the builder it claims to be; the one it is says so in its words.
  bool limits = haveLine && contains(line, "genisoimage");
  // The remaining lines go into `more`, so that `line` still holds the version line for the
  // parsing and the log entry below.
  for (std::string more; haveLine && run.next(more);) {
    limits = limits || contains(more, "genisoimage");
  }
  if (run.result() != 0) throw new Exception("Error running mkisofs -version");
  std::string version;
  if (!haveLine || !firstTwoWords(line, version)) {
    throw new Exception("Cannot get the version of mkisofs");
  }
  replaceText(config.mkisofsVersion, version.c_str());
  config.mkisofsLimitsLargeFiles = limits;
  log.write(3, emptyString + line.c_str());
}

void ToolDiscovery::probeCdrecord(Config& config) {
  ProbeRun run(config.getActiveValue(key::cdrecordPath), {"-version"});
  std::string line;
  // Only the first line is needed. It is already a copy, so it can be parsed after the result has
  // been collected.
  if (!run.next(line)) throw new Exception("can't run cdrecord");
  if (run.result() != 0) throw new Exception("error running cdrecord -version");
  std::string version;
  if (!firstTwoWords(line, version)) throw new Exception("can't get version of cdrecord");
  replaceText(config.cdrecordVersion, version.c_str());
  log.write(3, emptyString + line.c_str());
}

void ToolDiscovery::probeGracetime(Config& config) {
  ProbeRun run(config.getActiveValue(key::cdrecordPath), {"-help"});
  std::string line;
  while (run.next(line)) {
    // When no help line offers the option, the configured value stays as it is.
    if (contains(line, "gracetime=#")) config.setActiveInt(key::gracetime, 2);
  }
  // The exit status is collected but not judged, since the help text alone answers the question.
  run.result();
}

void ToolDiscovery::probeMpg123(Config& config) {
  String command = config.getActiveValue(key::mpg123Path);
  ProbeRun run(command, {"--longhelp"});
  std::string line;
  if (!run.next(line)) throw new Exception(emptyString + "cannot run mpg123 (" + command + ")");
  do {
    // The leading blank in the second pattern also matches a tab, and its set stops at a semicolon
    // or blank, so "\tversion 1.31.2; written" yields "1.31.2". The last matching line wins;
    // without a match the stored version is kept.
    std::vector<char> word(line.size() + 1);
    // Older releases print "Version 0.59r ...", newer ones "\tversion 1.31.2; written ...".
    if (std::sscanf(line.c_str(), "Version %s", word.data()) == 1 ||
        std::sscanf(line.c_str(), " version %[^; ]", word.data()) == 1) {
      replaceText(config.mpg123Version, word.data());
    }
  } while (run.next(line));
  run.result();
}

void ToolDiscovery::probeOgg123(Config& config) {
  String command = config.getActiveValue(key::ogg123Path);
  ProbeRun run(command, {"--version"});
  std::string line;
  if (!run.next(line)) {
    std::string configFile = text(config.configFile);
    throw(new Exception(emptyString + "Cannot run ogg123 (" + command + ")"))
        ->setHint(
            "Try one of\n<ul>\n<li>install the vorbis-tools and/or adjust "
            "<b>ogg123Path</b> in %s</li>\n<li>set <b>audioCDSupport=off</b> in "
            "%s</li></ul>",
            configFile.c_str(), configFile.c_str());
  }
  do {
    std::vector<char> word(line.size() + 1), rest(line.size() + 1);
    // The first word is dropped and the rest kept up to a colon: "ogg123 from vorbis-tools 1.4.2"
    // gives "from vorbis-tools 1.4.2". Each line with at least two words replaces the value, so
    // the last one stays.
    if (std::sscanf(line.c_str(), "%s %[^:]", word.data(), rest.data()) == 2) {
      replaceText(config.ogg123Version, rest.data());
    }
  } while (run.next(line));
  run.result();
}

void ToolDiscovery::probeSox(Config& config) {
  String command = config.getActiveValue(key::soxPath);
  ProbeRun run(command, {"-h"});
  std::string line;
  if (!run.next(line)) {
    std::string configFile = text(config.configFile);
    throw(new Exception(emptyString + "Cannot run sox (" + command + ")"))
        ->setHint(
            "Try one of\n<ul>\n<li>install sox and/or adjust <b>soxPath</b> in "
            "%s</li>\n<li>set <b>audioCDSupport=off</b> in %s</li></ul>",
            configFile.c_str(), configFile.c_str());
  }
  do {
    // `head` takes the program name before the colon, and a blank in the pattern matches a run of
    // blanks, so "sox:      SoX v14.4.2" yields "14.4.2".
    std::vector<char> head(line.size() + 1), word(line.size() + 1);
    // Older releases print "sox: Version 12.17.9", newer ones "sox:      SoX v14.4.2".
    if (std::sscanf(line.c_str(), "%[^:]: Version %s", head.data(), word.data()) == 2 ||
        std::sscanf(line.c_str(), "%[^:]: SoX v%s", head.data(), word.data()) == 2) {
      replaceText(config.soxVersion, word.data());
    }
  } while (run.next(line));
  run.result();
}

namespace {

/// The product identification of a scan line: up to 16 characters after its third apostrophe.
std::string productField(const std::string& line) {
  // npos means that no apostrophe has been found yet, so the first search starts at 0. In "0,1,0
  // 1) 'VENDOR  ' 'CD-RW 12X       '" the first two enclose the vendor and the third opens the
  // product, giving "CD-RW 12X" with its padding. Fewer than three give an empty text.
  size_t at = std::string::npos;
  for (int quote = 0; quote < 3; ++quote) {
    at = line.find('\'', at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos) return "";
  }
  return line.substr(at + 1, kProductFieldLength);
}

bool isWriterModel(const std::string& product) {
  // Must come first: "CD-ROM" contains the writer entry "CD-R" and would otherwise count as a
  // writer.
  if (contains(product, "CDROM") || contains(product, "CD-ROM")) return false;
  for (const char* model : kWriterModels) {
    if (contains(product, model)) return true;
  }
  return false;
}

// Compares the address as text, so a configured entry has to be spelled exactly as scanDevices
// builds it, for example "0,1,0". Returns -1 when nothing matches.
int findDevice(String* const table[], int count, const std::string& bus) {
  for (int i = 0; i < count; ++i) {
    if (table[i] && bus == table[i]->cString()) return i;
  }
  return -1;
}

// Clears every slot, not just those in use, so that after a scan a null entry reliably means that
// the drive was not seen.
void clearTable(String* table[]) {
  for (int i = 0; i < kMaxDevices; ++i) {
    delete table[i];
    table[i] = nullptr;
  }
}

// The String from scdDevice is owned here and deleted once its text has been passed on, so
// replaceText must not hold on to that pointer.
void setDevice(String*& field, int scsiNumber) {
  String* device = scdDevice(scsiNumber);
  replaceText(field, device->cString());
  delete device;
}

}  // namespace

void ToolDiscovery::scanDevices(Config& config) {
  ProbeRun run(config.getActiveValue(key::cdrecordPath), {"-scanbus"});
  clearTable(config.readerRawDevices);
  clearTable(config.writerRawDevices);
  // Taken before the loop because autodetection raises both counts; testing the counts later would
  // make the first drive found look like a configured list and shut out the rest.
  bool readersConfigured = config.nCDROMs > 0;
  bool writersConfigured = config.nWriters > 0;
  // Counts the CD drives in scan order, and setDevice turns the number into a device name. With a
  // disk at 0,0,0 and drives at 0,1,0 and 0,2,0 the drives get 0 and 1, as the disk's line is
  // skipped before the increment.
  int scsiNumber = 0;
  std::string line;
  std::vector<std::string> scanned;  // shown in the log when no writer is found
  while (run.next(line)) {
    scanned.push_back(line);
    if (!contains(line, "CD-ROM") && !contains(line, "WORM")) continue;
    log.write(3, emptyString + line.c_str());
    int bus, target, lun;
    if (std::sscanf(line.c_str(), "%d,%d,%d", &bus, &target, &lun) != 3) continue;
    // Rebuilt from the parsed numbers, so padding or leading zeros in the output do not disturb
    // the text comparison in findDevice.
    std::string busText =
        std::to_string(bus) + "," + std::to_string(target) + "," + std::to_string(lun);
    std::string product = productField(line);
    bool taken = false;
    // Configured writers are searched first, and a drive found there is not looked up among the
    // readers.
    if (writersConfigured) {
      int w = findDevice(config.CDwriters, config.nWriters, busText);
      if (w >= 0) {
        setDevice(config.writerRawDevices[w], scsiNumber);
        taken = true;
      }
    }
    if (!taken && readersConfigured) {
      int r = findDevice(config.CDROMs, config.nCDROMs, busText);
      if (r >= 0) {
        replaceText(config.readerNames[r], product.c_str());
        setDevice(config.readerRawDevices[r], scsiNumber);
        taken = true;
      }
    }
    // Autodetection fills only a list that was not configured. A writer model that is missing from
    // a configured writer list therefore falls to the next branch and can become a reader.
    if (!taken && isWriterModel(product) && !writersConfigured) {
      if (config.nWriters < kMaxDevices) {
        int w = config.nWriters++;
        replaceText(config.CDwriters[w], busText.c_str());
        setDevice(config.writerRawDevices[w], scsiNumber);
      } else {
        log.write(1, emptyString + "no room for writer " + busText.c_str());
      }
    } else if (!taken && !readersConfigured) {
      if (config.nCDROMs < kMaxDevices) {
        int r = config.nCDROMs++;
        replaceText(config.CDROMs[r], busText.c_str());
        replaceText(config.readerNames[r], product.c_str());
        setDevice(config.readerRawDevices[r], scsiNumber);
      } else {
        log.write(1, emptyString + "no room for reader " + busText.c_str());
      }
    }
    // Advances for drives that were not entered in a table as well, because the number follows the
    // drives present and not the table slots.
    ++scsiNumber;
  }
  log.printf(3, "CDROMs = %d, writers = %d", config.nCDROMs, config.nWriters);
  if (run.result() != 0) throw new Exception("error running cdrecord -scanbus");
  if (config.nWriters == 0) {
    for (const std::string& output : scanned) {
      log.write(1, emptyString + "scanbus: " + output.c_str());
    }
    throw new Exception("Cannot autodetect the CDwriter.");
  }
  // A configured reader that the scan did not report still has the null that clearTable left, and
  // that stops the configuration here.
  for (int r = 0; r < config.nCDROMs; ++r) {
    if (!config.readerRawDevices[r]) {
      throw new Exception("Cannot find reader %s", text(config.CDROMs[r]).c_str());
    }
    log.printf(3, "reader = %s, readerRawDevice = %s", text(config.CDROMs[r]).c_str(),
               config.readerRawDevices[r]->cString());
  }
  for (int w = 0; w < config.nWriters; ++w) {
    if (!config.writerRawDevices[w]) {
      throw new Exception("Cannot find writer %s", text(config.CDwriters[w]).c_str());
    }
    // Each writer gets its own image file, numbered by its table index: writer 0 uses cdimage0.iso
    // in the spool directory. The name stays "unknown" until inquireWriter replaces it.
    std::string image = text(config.spoolDir) + "/cdimage" + std::to_string(w) + ".iso";
    replaceText(config.imageFiles[w], image.c_str());
    replaceText(config.writerNames[w], "unknown");
    log.printf(3, "writer = %s, writerRawDevice = %s", text(config.CDwriters[w]).c_str(),
               config.writerRawDevices[w]->cString());
  }
}

void ToolDiscovery::inquireWriter(Config& config, int writer) {
  if (writer < 0 || writer >= config.nWriters) throw new Exception("no writer %d", writer);
  std::string device = text(config.CDwriters[writer]);
  std::string dev = "dev=" + device;
  ProbeRun run(config.getActiveValue(key::cdrecordPath), {dev.c_str(), "-inq"});
  std::string type;
  std::string line;
  std::vector<std::string> printed;  // shown in the log when the inquiry fails
  while (run.next(line)) {
    printed.push_back(line);
    std::vector<char> name(line.size() + 1), value(line.size() + 1);
    // %s stops at a blank, so "Vendor_info    : 'VENDOR  '" gives "VENDOR" without its closing
    // apostrophe, while an unpadded "Revision       : '1.0a'" gives "1.0a'" with it.
    if (std::sscanf(line.c_str(), "%s : '%s", name.data(), value.data()) != 2) continue;
    std::string field = name.data();
    if (field != "Vendor_info" && field != "Identifikation" && field != "Revision") continue;
    std::string word = std::string(value.data()) + " ";
    if (type.size() + word.size() <= kMaxTypeText) type += word;
  }
  if (int result = run.result(); result != 0) {
    log.printf(1, "cdrecord dev=%s -inq: result %d", device.c_str(), result);
    for (const std::string& output : printed) log.write(1, emptyString + "inq: " + output.c_str());
    throw new Exception("error running cdrecord dev=%s -inq", device.c_str());
  }
  // Removes the apostrophe of an unpadded last field together with the blank added after it:
  // "VENDOR CD-RW 1.0a' " becomes "VENDOR CD-RW 1.0a". Without an apostrophe there, the trailing
  // blank stays.
  if (type.size() > 1 && type[type.size() - 2] == '\'') type.resize(type.size() - 2);
  replaceText(config.writerNames[writer], type.c_str());
  // Both parts may stand anywhere in the collected text: "DVD+RW" qualifies, "DVD-RW" does not.
  config.writerIsDVDplusRW[writer] = contains(type, "DVD") && contains(type, "+RW");
}

void ToolDiscovery::checkRawDevices(Config& config) {
  if (config.getActiveBoolean(key::simulation)) return;
  for (int w = 0; w < config.nWriters; ++w) {
    std::string device = normalized(text(config.writerRawDevices[w]));
    struct stat info;
    if (stat(device.c_str(), &info) != 0) {
      throw new Exception(emptyString + "The raw device " + device.c_str() + " does not exist!");
    }
    // access judges by the real user id, not the effective one. The existence test before it gives
    // a missing device its own message instead of the advice on ownership.
    if (access(device.c_str(), R_OK | W_OK) != 0) {
      throw(new Exception(emptyString + "Cannot read and write the raw device " + device.c_str() +
                          "!"))
          ->setHint(
              "Try\n<table bgcolor=#E0E0E0 cellpadding=10 width=100%%><tr><td><pre>"
              "$ chown %s %s\n$ chmod u+rw %s</pre></td></tr></table>",
              text(config.user).c_str(), device.c_str(), device.c_str());
    }
  }
}

}  // namespace emberd
