// The argument lists of the CD tool runs. Every list is plain data: one entry is one argument
// of the tool, whatever blanks it holds, since no shell ever sees it.
#include "writing/CdArguments.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "foundation/BuildConstants.h"
#include "foundation/Exception.h"
#include "foundation/FilePath.h"
#include "foundation/TimeText.h"
#include "writing/Process.h"
#include "writing/WritingJob.h"

namespace emberd {

namespace {

// Sizes in bytes of the 1200, 1440 and 2880 KB diskettes, the exact image sizes that El Torito
// floppy emulation accepts.
constexpr long long kDisketteSizes[] = {1228800, 1474560, 2949120};
// One byte below 10 MiB, so an image of 10485760 bytes is the first to be booted as a hard disk.
constexpr long long kLargestFloppyEmulation = 10485759;
constexpr int kMinimumImageBlocks = 512;  // a shorter image is padded to this size

/// The field of a configured device; throws "no <what> <index>" when the device or its field
/// is missing.
template <typename Device>
const char* deviceEntry(const Device* device, std::optional<std::string> Device::*field, int index,
                        const char* what) {
  if (device == nullptr || !(device->*field)) throw new Exception("no %s %d", what, index);
  return (device->*field)->c_str();
}

const char* writerDevice(const WritingJob& job) {
  return deviceEntry(job.settings().writer(job.writerNo()), &WritingSettings::Writer::device,
                     job.writerNo(), "writer");
}

const char* writerImageFile(const WritingJob& job) {
  return deviceEntry(job.settings().writer(job.writerNo()), &WritingSettings::Writer::imageFile,
                     job.writerNo(), "image file for writer");
}

const char* readerDevice(const WritingJob& job) {
  return deviceEntry(job.settings().reader(job.readerNo()), &WritingSettings::Reader::device,
                     job.readerNo(), "reader");
}

const char* readerRawDevice(const WritingJob& job) {
  return deviceEntry(job.settings().reader(job.readerNo()), &WritingSettings::Reader::rawDevice,
                     job.readerNo(), "raw device for reader");
}

void append(CdArguments::List& list, const CdArguments::List& more) {
  list.insert(list.end(), more.begin(), more.end());
}

bool simulated(const WritingJob& job) { return job.options().laserOff || !job.settings().laser; }

/// "gracetime=N" only when the value was set by the file or by the start-up probe.
void addGracetime(CdArguments::List& list, const WritingSettings& settings) {
  if (!settings.gracetime) return;
  list.push_back("gracetime=" + std::to_string(*settings.gracetime));
}

// A file that cannot be examined counts as 0 bytes, which bootEmulation turns into
// "-no-emul-boot".
long long fileSize(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// The tool gets the boot image's name relative to the content directory, as mkisofs expects it,
// while its size has to be looked up under the full path.
void addBootImage(CdArguments::List& list, const WritingJob& job, const char* contentDir) {
  const char* bootImage = job.options().bootImage->cString();
  list.push_back("-eltorito-boot");
  list.push_back(bootImage);
  FilePath bootFile(String(&(emptyString + contentDir + "/" + bootImage)));
  std::string emulation = CdArguments::bootEmulation(fileSize(bootFile.cString()));
  if (!emulation.empty()) list.push_back(emulation);
}

// Makes the image continue a CD that already holds a session. With a last session at 0 and the
// next one at 11702 the tool gets "-C 0,11702"; a nextSessionStart of 0 or less adds nothing.
void addPreviousSession(CdArguments::List& list, const WritingJob& job) {
  const DiscInfo& disc = job.disc();
  if (disc.nextSessionStart <= 0 || job.options().medium != JobOptions::kCDR) return;
  list.push_back("-C");
  list.push_back(std::to_string(disc.lastSessionStart) + "," +
                 std::to_string(disc.nextSessionStart));
  // A new session that must hide the old contents does not import their directory.
  if (job.options().blankTOC || job.options().hideContents) return;
  // "-M" names the writer itself, because the old directory is read from the disc lying in it.
  list.push_back("-M");
  list.push_back(writerDevice(job));
}

// A path as the image builder reads it with graft points: "=" and "\\" escaped.
std::string graftSource(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (c == '=' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

void addDefaultFiles(CdArguments::List& list, const WritingSettings& settings, bool grafts) {
  if (settings.defaultFilesDir.empty()) return;
  FilePath dir(settings.defaultFilesDir.c_str());
  if (isDirectory(dir.cString()))
    list.push_back(grafts ? graftSource(dir.cString()) : dir.cString());
}

/// ISO 9660 level 3, whose files may have several extents, with UDF beside it, which holds
/// any file size; a builder without multi-extent files records the size in UDF alone.
void addLargeFileLevel(CdArguments::List& list, const WritingSettings& settings) {
  append(list, {"-iso-level", "3", "-udf"});
  if (settings.builderLimitsLargeFiles) list.push_back("-allow-limited-size");
}

}  // namespace

// Splits at blanks and tabs; runs of them yield no empty words, and null gives an empty list.
// Quotes have no meaning here, so a configured argument cannot contain a blank.
CdArguments::List CdArguments::words(const char* words) {
  List list;
  if (!words) return list;
  std::string word;
  for (const char* at = words;; ++at) {
    // The terminating zero counts as a separator too, so the last word is stored before the loop
    // ends.
    if (*at == ' ' || *at == '\t' || *at == '\0') {
      if (!word.empty()) list.push_back(word);
      word.clear();
      if (*at == '\0') break;
    } else {
      word += *at;
    }
  }
  return list;
}

void CdArguments::addTo(Process& process, const List& arguments) {
  // Passed through "%s" so that a percent sign in a file name or volume label is not read as a
  // format.
  for (const std::string& argument : arguments) process.addArg("%s", argument.c_str());
}

CdArguments::List CdArguments::imageOptions(const WritingJob& job, const char* contentDir) {
  const JobOptions& options = job.options();
  const WritingSettings& settings = job.settings();
  List list = words(settings.mkisofsArgs.c_str());
  if (options.bootImage) addBootImage(list, job, contentDir);
  if (options.HFS) list.push_back("-hfs");
  if (options.Joliet) {
    // Joliet names are converted from the names the session holds: as stored by the
    // protocol, UTF-8 with useUTF8 on, single Latin-1 bytes with it off. Without the right
    // input character set the image builder aborts on the first such name mid-write.
    append(list, {"-joliet", "-input-charset", settings.useUTF8 ? "utf-8" : "iso8859-1"});
  }
  if (job.largeFiles()) addLargeFileLevel(list, settings);
  append(list, {"-follow-links", "-full-iso9660-filenames"});
  // The manifest lists the names as the session holds them, which only Rock Ridge keeps.
  const bool manifest = !job.manifestFile().empty();
  if (options.RockRidge || manifest) list.push_back("-rational-rock");
  append(list, {"-verbose", "-gui"});
  // The DVD writing tool puts the file system on the medium itself and refuses "-o".
  if (!settings.imageOnTheFly && options.medium == JobOptions::kCDR) {
    append(list, {"-o", writerImageFile(job)});
  }
  if (options.volumeID) append(list, {"-volid", options.volumeID->cString()});
  append(list, {"-p", preparer(settings.organization.c_str(), job.user().cString(),
                               job.burnStartTime())});
  addPreviousSession(list, job);
  // The checksum manifest is grafted onto the root; the session holds no file of that name.
  if (manifest) list.push_back("-graft-points");
  addDefaultFiles(list, settings, manifest);
  if (manifest) list.push_back("SHA256SUMS=" + graftSource(job.manifestFile()));
  list.push_back(".");
  return list;
}

// An empty result means no option: mkisofs then uses its default, floppy emulation. For example
// 1474560 bytes gives "", 2048 gives "-no-emul-boot" and 20971520 gives "-hard-disk-boot".
std::string CdArguments::bootEmulation(long long bytes) {
  for (long long diskette : kDisketteSizes) {
    if (bytes == diskette) return "";
  }
  return bytes > kLargestFloppyEmulation ? "-hard-disk-boot" : "-no-emul-boot";
}

std::string CdArguments::preparer(const char* organization, const char* user, time_t accepted) {
  return std::string("Org: ") + organization + ", User: " + user + ", " +
         timeText(accepted).cString() + ", " + kProductName + " " + kVersion;
}

CdArguments::List CdArguments::writeOptions(const WritingJob& job) {
  const JobOptions& options = job.options();
  const WritingSettings& settings = job.settings();
  List list = words(settings.cdrecordArgs.c_str());
  if (options.overburn) append(list, words(settings.overburnArgs.c_str()));
  if (settings.burnProof) list.push_back("driveropts=burnproof");
  if (simulated(job)) list.push_back("-dummy");
  addGracetime(list, settings);
  if (!options.closeCD) list.push_back("-multi");
  append(list, {"speed=" + std::to_string(options.speed), "-v"});
  return list;
}

// These go after the writeOptions, since cdrecord applies track options such as "-data" and "-pad"
// to the tracks named behind them.
CdArguments::List CdArguments::trackArguments(const WritingJob& job, Content content,
                                              const std::vector<std::string>& tracks) {
  List list;
  if (content == Content::kImageOnTheFly) {
    const int blocks = job.disc().imageBlocks;
    // The size must be given up front because a pipe has none. "-waiti" holds cdrecord back from
    // opening the drive until data arrives, as mkisofs may still be reading the previous session
    // from it.
    append(list, {"tsize=" + std::to_string(blocks) + "s", "-waiti"});
    // An image of 300 blocks gets "tsize=300s" and "padsize=212s"; from 512 blocks on there is no
    // padding.
    if (kMinimumImageBlocks - blocks > 0) {
      list.push_back("padsize=" + std::to_string(kMinimumImageBlocks - blocks) + "s");
    }
    append(list, {"-data", "-"});
  } else if (content == Content::kImageFile) {
    // The same file that imageOptions names after "-o", so both steps must see the same writer
    // number.
    append(list, {"-data", writerImageFile(job)});
  } else if (!tracks.empty() && tracks.front().find(".wav") != std::string::npos) {
    list.push_back("-pad");
    if (job.options().DAO) list.push_back("-dao");
    append(list, tracks);
  } else {
    list.push_back("-data");
    append(list, tracks);
  }
  return list;
}

CdArguments::List CdArguments::blankOptions(const WritingJob& job, const char* mode) {
  List list{std::string("blank=") + mode};
  addGracetime(list, job.settings());
  const int speed = job.options().speed;
  append(list, {"speed=" + std::to_string(speed), "-v"});
  return list;
}

CdArguments::List CdArguments::cdrecordCopyOptions(const WritingJob& job) {
  const WritingSettings& settings = job.settings();
  List list = words(settings.cdrecordArgs.c_str());
  if (settings.burnProof) list.push_back("driveropts=burnproof");
  if (simulated(job)) list.push_back("-dummy");
  addGracetime(list, settings);
  if (!job.options().closeCD) list.push_back("-multi");
  append(list,
         {"speed=" + std::to_string(job.options().speed), "-v", "-isosize", readerRawDevice(job)});
  return list;
}

CdArguments::List CdArguments::cdrdaoCopyArguments(const WritingJob& job) {
  List list{"copy", "-n", "--on-the-fly"};
  append(list, words(job.settings().cdrdaoArgs.c_str()));
  if (simulated(job)) list.push_back("--simulate");
  append(list, {"--speed", std::to_string(job.options().speed), "-v", "2", "--source-device",
                readerDevice(job), "--device", writerDevice(job)});
  return list;
}

// The arguments are positional: process 1234 at priority 50 becomes "1234", "RR", "50".
CdArguments::List CdArguments::schedulerArguments(int pid, int priority) {
  return {std::to_string(pid), "RR", std::to_string(priority)};
}

}  // namespace emberd
