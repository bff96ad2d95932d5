// TreeVerifier: walking the source tree and comparing each directory and file with the disc.
#include "TreeVerifier.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace emberd {

namespace fs = std::filesystem;

namespace {

constexpr long blockBytes = 2048;
constexpr long chunkBlocks = 512;
constexpr size_t jolietNameLimit = 64;

// The name the image builder gives a file in a plain ISO 9660 tree: upper case, characters
// outside A-Z, 0-9, "_" and "." replaced by "_".
std::string isoName(const std::string& name) {
  std::string result;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
    result += (std::isalnum(u) || u == '_' || u == '.') && u < 128 ? static_cast<char>(u) : '_';
  }
  return result;
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

constexpr uint64_t largestRecordedSize = UINT32_MAX;  // of one ISO 9660 directory record

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

uint64_t fileSize(const std::string& path) {
  std::error_code failed;
  const uintmax_t size = fs::file_size(path, failed);
  return failed ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

// A file of 4 GiB or more does not fit one directory record. With ISO 9660 level 3 it has a
// record per extent, all of its name, in order; an image builder without such files gives it
// one record holding the size modulo 4 GiB and keeps the true size in UDF, the data lying in
// one piece all the same. Any other file is the one extent of its record.
std::vector<TreeVerifier::Extent> TreeVerifier::extentsOf(
    const std::vector<IsoDisc::Entry>& entries, const IsoDisc::Entry& entry, uint64_t sourceSize) {
  if (sourceSize <= largestRecordedSize || entry.size == sourceSize)
    return {{entry.lsn, entry.size}};
  std::vector<Extent> extents;
  uint64_t total = 0;
  for (const IsoDisc::Entry& record : entries) {
    if (record.name != entry.name || record.directory) continue;
    extents.push_back({record.lsn, record.size});
    total += record.size;
  }
  if (total == sourceSize) return extents;
  if (entry.size == (sourceSize & largestRecordedSize)) return {{entry.lsn, sourceSize}};
  return {{entry.lsn, entry.size}};
}

TreeVerifier::TreeVerifier(const IsoDisc& isoDisc, VerifyReport& verifyReport)
    : disc(isoDisc), report(verifyReport) {}

void TreeVerifier::compare(const std::string& sourceDir) { compareDirectory(sourceDir, "/"); }

const IsoDisc::Entry* TreeVerifier::match(const std::vector<IsoDisc::Entry>& entries,
                                          const std::string& name) const {
  for (const IsoDisc::Entry& entry : entries)
    if (entry.name == name) return &entry;
  if (disc.naming() == IsoDisc::Naming::joliet && name.size() > jolietNameLimit)
    for (const IsoDisc::Entry& entry : entries)
      if (entry.name == name.substr(0, jolietNameLimit)) return &entry;
  if (disc.naming() == IsoDisc::Naming::iso9660)
    for (const IsoDisc::Entry& entry : entries)
      if (equalIgnoringCase(entry.name, isoName(name))) return &entry;
  return nullptr;
}

void TreeVerifier::compareDirectory(const std::string& sourcePath, const std::string& discPath) {
  std::vector<IsoDisc::Entry> entries;
  try {
    entries = disc.list(discPath);
  } catch (const std::runtime_error& failure) {
    report.error(failure.what());
    return;
  }
  std::vector<fs::directory_entry> sources;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(sourcePath, failed)) sources.push_back(entry);
  if (failed) {
    report.error("cannot read the source directory " + sourcePath + ": " + failed.message());
    return;
  }
  std::sort(sources.begin(), sources.end(),
            [](const auto& a, const auto& b) { return a.path() < b.path(); });
  for (const fs::directory_entry& source : sources) {
    std::string name = source.path().filename().string();
    bool isDirectory = source.is_directory(failed);  // follows links, as the image builder does
    bool isFile = !isDirectory && source.is_regular_file(failed);
    if (!isDirectory && !isFile) continue;
    std::string shownPath = join(discPath, name);
    const IsoDisc::Entry* entry = match(entries, name);
    if (!entry) {
      report.error("missing on the disc: " + shownPath);
    } else if (entry->directory != isDirectory) {
      report.error(std::string(isDirectory ? "not a directory" : "a directory") +
                   " on the disc: " + shownPath);
    } else if (isDirectory) {
      compareDirectory(source.path().string(), join(discPath, entry->name));
    } else {
      compareFile(source.path().string(), shownPath,
                  extentsOf(entries, *entry, fileSize(source.path().string())));
    }
  }
}

void TreeVerifier::compareFile(const std::string& sourcePath, const std::string& discPath,
                               const std::vector<Extent>& extents) {
  int fd = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    report.error("cannot read the source file " + sourcePath + ": " + std::strerror(errno));
    return;
  }
  uint64_t discSize = 0;
  for (const Extent& extent : extents) discSize += extent.size;
  uint64_t sourceSize = static_cast<uint64_t>(::lseek(fd, 0, SEEK_END));
  if (sourceSize != discSize) {
    report.error("size differs: " + discPath + " (source " + std::to_string(sourceSize) +
                 " bytes, disc " + std::to_string(discSize) + " bytes)");
    ::close(fd);
    return;
  }
  uint64_t offset = 0;
  for (const Extent& extent : extents) {
    if (!compareExtent(fd, sourcePath, discPath, extent, offset)) break;
    offset += extent.size;
  }
  ::close(fd);
}

bool TreeVerifier::compareExtent(int fd, const std::string& sourcePath, const std::string& discPath,
                                 const Extent& extent, uint64_t fileOffset) {
  std::vector<char> discData(chunkBlocks * blockBytes);
  std::vector<char> sourceData(chunkBlocks * blockBytes);
  uint64_t offset = 0;  // within the extent
  while (offset < extent.size) {
    uint64_t want = std::min<uint64_t>(discData.size(), extent.size - offset);
    long blocks = static_cast<long>((want + blockBytes - 1) / blockBytes);
    long got =
        disc.read(extent.lsn + static_cast<uint32_t>(offset / blockBytes), discData.data(), blocks);
    if (got < static_cast<long>(want)) {
      report.error("cannot read " + discPath + " on the disc at byte " +
                   std::to_string(fileOffset + offset));
      return false;
    }
    if (pread(fd, sourceData.data(), want, static_cast<off_t>(fileOffset + offset)) !=
        static_cast<ssize_t>(want)) {
      report.error("cannot read the source file " + sourcePath + " at byte " +
                   std::to_string(fileOffset + offset));
      return false;
    }
    if (std::memcmp(discData.data(), sourceData.data(), want) != 0) {
      size_t at = 0;
      while (discData[at] == sourceData[at]) ++at;
      report.error("contents differ: " + discPath + " at byte " +
                   std::to_string(fileOffset + offset + at));
      return false;
    }
    offset += want;
    report.verified(want);
  }
  return true;
}

}  // namespace emberd
