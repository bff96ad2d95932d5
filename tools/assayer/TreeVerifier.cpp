// TreeVerifier: walking the source tree for the files to compare, then reading the disc once in
// order and comparing each file's bytes as the read passes them.
#include "TreeVerifier.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

namespace emberd {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t blockBytes = 2048;
// One read takes 512 * 2048 bytes, or 1 MiB, which also bounds the source buffer of a single
// comparison.
constexpr uint64_t chunkBlocks = 512;
constexpr size_t jolietNameLimit = 64;
constexpr const char* manifestDiscName = "SHA256SUMS";

// The name the image builder gives a file in a plain ISO 9660 tree: upper case, characters
// outside A-Z, 0-9, "_" and "." replaced by "_".
std::string isoName(const std::string& name) {
  // For example "my-file.txt" becomes "MY_FILE.TXT". The test for values below 128 keeps out
  // letters that only the current locale counts as alphanumeric.
  std::string result;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
    result += (std::isalnum(u) || u == '_' || u == '.') && u < 128 ? static_cast<char>(u) : '_';
  }
  return result;
}

// The sizes are compared first because std::equal would otherwise read past the end of a shorter
// second string.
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

// Builds paths without a leading slash, the form in which checkManifest looks them up among the
// manifest's lines.
std::string joinRelative(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// Gives 0 instead of throwing, so one source file whose size cannot be told does not end the walk.
uint64_t fileSize(const std::string& path) {
  std::error_code failed;
  const uintmax_t size = fs::file_size(path, failed);
  return failed ? 0 : static_cast<uint64_t>(size);
}

// The lines "HEX  PATH" of a manifest in the sha256sum format, by path; escaped names (a line
// that begins with a backslash) are left out.
std::map<std::string, std::string> manifestSums(const std::string& path) {
  std::map<std::string, std::string> sums;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The shortest usable line has 67 characters: 64 digits, two spaces and a path of one
    // character. The path therefore starts at position 66.
    if (line.size() < 67 || line[0] == '\\' || line.compare(64, 2, "  ") != 0) continue;
    sums[line.substr(66)] = line.substr(0, 64);
  }
  return sums;
}

}  // namespace

// A file of 4 GiB or more does not fit one directory record. With ISO 9660 level 3 it has a
// record per extent, all of its name, in order; an image builder without such files gives it
// one record holding the size modulo 4 GiB and keeps the true size in UDF, the data lying in
// one piece all the same. Any other file is the one extent of its record.
std::vector<TreeVerifier::Extent> TreeVerifier::extentsOf(
    const std::vector<IsoDisc::Entry>& entries, const IsoDisc::Entry& entry, uint64_t sourceSize) {
  // A size that fits one record, or already agrees with it, needs no search for further extents.
  if (sourceSize <= largestRecordedSize || entry.size == sourceSize)
    return {{entry.lsn, entry.size}};
  std::vector<Extent> extents;
  uint64_t total = 0;
  // Records of the same name are collected in directory order, which is taken as their order
  // within the file.
  for (const IsoDisc::Entry& record : entries) {
    if (record.name != entry.name || record.directory) continue;
    extents.push_back({record.lsn, record.size});
    total += record.size;
  }
  if (total == sourceSize) return extents;
  // A 5 GiB source, 5368709120 bytes, leaves 1073741824 in its record. When that remainder
  // matches, the extent is given the full source size.
  if (entry.size == (sourceSize & largestRecordedSize)) return {{entry.lsn, sourceSize}};
  // No layout explains the size, so the record is returned as it stands and addFile reports the
  // difference.
  return {{entry.lsn, entry.size}};
}

TreeVerifier::TreeVerifier(const IsoDisc& isoDisc, VerifyReport& verifyReport)
    : disc(isoDisc), report(verifyReport) {}

// The order matters: the walk and the manifest entry fill files and pieces, readDisc compares them
// and sets the sums, and only then can checkManifest look at those sums.
void TreeVerifier::compare(const std::string& sourceDir, const std::string& manifestPath) {
  compareDirectory(sourceDir, "/", "");
  if (!manifestPath.empty()) {
    std::vector<IsoDisc::Entry> root;
    try {
      // On failure root stays empty, so the match below finds nothing and the manifest is reported
      // missing.
      root = disc.list("/");
    } catch (const std::runtime_error&) {  // reported by the walk already
    }
    const IsoDisc::Entry* entry = match(root, manifestDiscName);
    const std::string shown = join("/", manifestDiscName);
    if (entry == nullptr || entry->directory) {
      report.error("missing on the disc: " + shown);
    } else {
      addFile(manifestPath, shown, manifestDiscName,
              extentsOf(root, *entry, fileSize(manifestPath)));
    }
  }
  readDisc();
  if (!manifestPath.empty()) checkManifest(manifestPath);
}

// An exact name wins over a shortened or converted one. The result points into the caller's vector
// and is valid only while that vector is unchanged; for a file with several records it is the
// first of them.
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

// Goes through the source and looks up each entry on the disc, so entries found only on the disc
// are not reported. A directory that cannot be read on either side costs one error and its
// subtree, while the rest of the walk goes on.
void TreeVerifier::compareDirectory(const std::string& sourcePath, const std::string& discPath,
                                    const std::string& relativePath) {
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
  // The iterator's order is unspecified; sorting makes the order of the messages repeatable.
  std::sort(sources.begin(), sources.end(),
            [](const auto& a, const auto& b) { return a.path() < b.path(); });
  for (const fs::directory_entry& source : sources) {
    std::string name = source.path().filename().string();
    bool isDirectory = source.is_directory(failed);  // follows links, as the image builder does
    bool isFile = !isDirectory && source.is_regular_file(failed);
    // Anything that is neither a directory nor a regular file, such as a socket or a dangling
    // link, is passed over without an error.
    if (!isDirectory && !isFile) continue;
    std::string shownPath = join(discPath, name);
    const IsoDisc::Entry* entry = match(entries, name);
    if (!entry) {
      report.error("missing on the disc: " + shownPath);
    } else if (entry->directory != isDirectory) {
      report.error(std::string(isDirectory ? "not a directory" : "a directory") +
                   " on the disc: " + shownPath);
    } else if (isDirectory) {
      // The disc path takes the name found on the disc, which may be shortened or converted and is
      // needed for the next listing. The relative path keeps the source name, which the manifest
      // uses.
      compareDirectory(source.path().string(), join(discPath, entry->name),
                       joinRelative(relativePath, name));
    } else {
      addFile(source.path().string(), shownPath, joinRelative(relativePath, name),
              extentsOf(entries, *entry, fileSize(source.path().string())));
    }
  }
}

void TreeVerifier::addFile(const std::string& sourcePath, const std::string& discPath,
                           const std::string& relativePath, const std::vector<Extent>& extents) {
  uint64_t discSize = 0;
  for (const Extent& extent : extents) discSize += extent.size;
  const uint64_t sourceSize = fileSize(sourcePath);
  // A file of the wrong size is left out of files altogether, so neither its contents nor its
  // manifest sum is checked later.
  if (sourceSize != discSize) {
    report.error("size differs: " + discPath + " (source " + std::to_string(sourceSize) +
                 " bytes, disc " + std::to_string(discSize) + " bytes)");
    return;
  }
  FileCheck file;
  file.sourcePath = sourcePath;
  file.discPath = discPath;
  file.relativePath = relativePath;
  file.size = sourceSize;
  files.push_back(std::move(file));
  uint64_t offset = 0;
  for (const Extent& extent : extents) {
    // Pieces refer to their file by index, because files may move in memory as it grows. Empty
    // extents get no piece, so readDisc has to deal with empty files separately.
    if (extent.size > 0)
      pieces.push_back({extent.lsn * blockBytes, extent.size, offset, files.size() - 1});
    offset += extent.size;
  }
}

// Resetting the descriptor to -1 makes repeated calls harmless; readDisc calls this for files that
// may already be closed.
void TreeVerifier::closeFile(FileCheck& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
}

void TreeVerifier::feedDigest(FileCheck& file, uint64_t fileOffset, const char* data,
                              uint64_t length) {
  if (!file.hashable) return;
  // SHA-256 needs the bytes in file order, while pieces arrive in disc order. Comparison goes on
  // without a sum, which stays empty and makes checkManifest skip the file.
  if (fileOffset != file.hashedUpTo) {  // extents out of order on the disc: no sum then
    file.hashable = false;
    file.digest.reset();
    return;
  }
  if (!file.digest) file.digest = std::make_unique<Sha256Digest>();
  file.digest->update(data, length);
  file.hashedUpTo += length;
  // The sum is set only once the whole file has been fed, so a non-empty sum stands for complete
  // contents.
  if (file.hashedUpTo == file.size) {
    file.sum = file.digest->finishHex();
    file.digest.reset();
  }
}

void TreeVerifier::comparePiece(const Piece& piece, const char* chunk, uint64_t chunkStart,
                                uint64_t chunkEnd) {
  FileCheck& file = files[piece.file];
  if (file.failed) return;
  // Clips the piece to the chunk. A piece of 100000 bytes at 1024000 gives 24576 bytes from file
  // offset 0 in the chunk that ends at 1048576, then 75424 bytes from file offset 24576 in the
  // next.
  const uint64_t from = std::max(piece.start, chunkStart);
  const uint64_t to = std::min(piece.start + piece.size, chunkEnd);
  if (from >= to) return;
  const uint64_t fileOffset = piece.fileOffset + (from - piece.start);
  const uint64_t length = to - from;
  // Opened at the first piece and kept open across chunks until the file is finished or fails, so
  // source files are not all open at once.
  if (file.fd < 0) file.fd = ::open(file.sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) {
    report.error("cannot read the source file " + file.sourcePath + ": " + std::strerror(errno));
    file.failed = true;
    return;
  }
  std::vector<char> source(length);
  if (pread(file.fd, source.data(), length, static_cast<off_t>(fileOffset)) !=
      static_cast<ssize_t>(length)) {
    report.error("cannot read the source file " + file.sourcePath + " at byte " +
                 std::to_string(fileOffset));
    file.failed = true;
    closeFile(file);
    return;
  }
  const char* onDisc = chunk + (from - chunkStart);
  if (std::memcmp(onDisc, source.data(), length) != 0) {
    // The memcmp above has found a difference, so this search stops within the buffer.
    size_t at = 0;
    while (onDisc[at] == source[at]) ++at;
    report.error("contents differ: " + file.discPath + " at byte " +
                 std::to_string(fileOffset + at));
    // Later pieces of a failed file are skipped, which limits it to one error.
    file.failed = true;
    closeFile(file);
    return;
  }
  feedDigest(file, fileOffset, onDisc, length);
  // Counts bytes in whatever order they come, so the file is closed at the right time even when
  // its extents lie out of order.
  file.compared += length;
  if (file.compared == file.size) closeFile(file);
}

// Every file with bytes from `from` on that are not compared yet cannot be read on the disc.
void TreeVerifier::unreadable(uint64_t from) {
  for (const Piece& piece : pieces) {
    FileCheck& file = files[piece.file];
    // A piece ending at or before this position was already handled. For one that began earlier,
    // the reported offset counts from its start: start 1024000 and position 1048576 give byte
    // 24576 if it opens the file.
    if (file.failed || piece.start + piece.size <= from) continue;
    report.error("cannot read " + file.discPath + " on the disc at byte " +
                 std::to_string(piece.fileOffset + (std::max(piece.start, from) - piece.start)));
    file.failed = true;
    closeFile(file);
  }
}

void TreeVerifier::readDisc() {
  // With pieces in disc order, a single index finds those that begin in each chunk and the disc is
  // read once, front to back.
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.start < b.start; });
  uint64_t end = disc.volumeBlocks() * blockBytes;
  // Pieces may lie beyond the size the volume descriptor gives, or that size may be 0 because it
  // could not be read; the end is moved out to cover them.
  for (const Piece& piece : pieces) end = std::max(end, piece.start + piece.size);
  // Rounds up to whole blocks, since the disc is read in blocks: 1124000 becomes 549 * 2048 =
  // 1124352. Every chunk length is then an exact multiple of a block.
  end = (end + blockBytes - 1) / blockBytes * blockBytes;
  Sha256Digest image;
  std::vector<char> chunk(chunkBlocks * blockBytes);
  std::vector<size_t> active;  // pieces that lie in the chunk being read
  size_t next = 0;
  for (uint64_t at = 0; at < end;) {
    const uint64_t length = std::min<uint64_t>(chunk.size(), end - at);
    const long blocks = static_cast<long>(length / blockBytes);
    // A partial read counts as a failure of the whole chunk, because none of its bytes have been
    // compared yet.
    if (disc.read(static_cast<uint32_t>(at / blockBytes), chunk.data(), blocks) <
        static_cast<long>(length)) {
      unreadable(at);
      for (FileCheck& file : files) closeFile(file);
      return;  // no image sum of a disc that cannot be read to its end
    }
    image.update(chunk.data(), length);
    while (next < pieces.size() && pieces[next].start < at + length) active.push_back(next++);
    for (size_t index : active) comparePiece(pieces[index], chunk.data(), at, at + length);
    at += length;
    // Runs after the position has moved on, so a piece that continues in the next chunk stays
    // active and finished ones are dropped.
    std::erase_if(active,
                  [&](size_t index) { return pieces[index].start + pieces[index].size <= at; });
    report.verified(length);
  }
  for (FileCheck& file : files) {
    closeFile(file);
    // An empty file has no piece to set its sum, so it gets the digest of no bytes here.
    if (!file.failed && file.size == 0) file.sum = Sha256Digest().finishHex();
  }
  report.imageSum(image.finishHex(), end);
}

void TreeVerifier::checkManifest(const std::string& manifestPath) {
  const std::map<std::string, std::string> sums = manifestSums(manifestPath);
  for (const FileCheck& file : files) {
    // Left out are files that already have an error, files without a complete sum, and the
    // manifest itself.
    if (file.failed || file.sum.empty() || file.relativePath == manifestDiscName) continue;
    const auto listed = sums.find(file.relativePath);
    // A file the manifest does not list is not an error; only a listed sum that disagrees is
    // reported.
    if (listed != sums.end() && listed->second != file.sum)
      report.error("sum differs from " + std::string(manifestDiscName) + ": " + file.discPath);
  }
}

}  // namespace emberd
