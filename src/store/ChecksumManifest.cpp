// The sums of a session's uploads, kept in a file of the session directory, and the SHA256SUMS
// manifest of a data track made from them (reading the files they do not cover).
#include "store/ChecksumManifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/DirectoryHandle.h"
#include "foundation/Exception.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"
#include "store/Session.h"
#include "store/Sha256.h"

namespace emberd {

namespace {

// Links to directories are followed as the image builder follows them; deeper than this the
// walk takes a loop of links for what it is.
constexpr int kDeepestDirectory = 256;
// The sums file is written in batches of about this size.
constexpr size_t kBatchBytes = 65536;

// A name of the sums file: a backslash and a line break escaped, so that one line is one entry.
std::string escaped(std::string_view name) {
  // Escaping the backslash as well keeps the text reversible: a name holding a backslash followed
  // by an n stays distinct from one holding a line break.
  std::string text;
  text.reserve(name.size());
  for (char c : name) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

// Reverses escaped() by taking a backslash and the character after it as one pair. Two backslashes
// and an n thus give one backslash and an n, not a line break. A lone backslash at the end is kept
// as it is.
std::string unescaped(std::string_view text) {
  std::string name;
  name.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      name += text[i] == 'n' ? '\n' : text[i];
    } else {
      name += text[i];
    }
  }
  return name;
}

// Capital digits are refused: the sum goes into the manifest unchanged, and that is in lowercase.
bool isHexDigest(const char* text) {
  if (std::strlen(text) != 64) return false;
  for (const char* c = text; *c; ++c) {
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
  }
  return true;
}

// Whether `path` is `name` or lies below it.
bool isAtOrBelow(const std::string& path, const std::string& name) {
  // The empty name stands for the track's root, so every path lies below it.
  if (name.empty()) return true;
  if (path.compare(0, name.size(), name) != 0) return false;
  // The character after the prefix decides: for the name "a", the path "a/b" matches and "ab" does
  // not.
  return path.size() == name.size() || path[name.size()] == '/';
}

}  // namespace

ChecksumManifest::ChecksumManifest(std::string sessionDir) : sessionDir_(std::move(sessionDir)) {}

ChecksumManifest::~ChecksumManifest() { flush(); }

std::string ChecksumManifest::normalName(std::string_view name) {
  std::string normal;
  // Each round cuts one component and moves past its slash; "./a//b/" becomes "a/b". A ".."
  // component is kept as it stands, and a name of only slashes and dots such as "/./" gives the
  // empty name.
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (!normal.empty()) normal += '/';
    normal.append(component);
  }
  return normal;
}

std::string ChecksumManifest::manifestLine(const std::string& hex, const std::string& path) {
  // A line with an escaped path starts with a backslash, which tells the reader of the manifest to
  // undo the escapes. Other lines carry the path unchanged.
  const bool escape = path.find_first_of("\\\n") != std::string::npos;
  return (escape ? "\\" : "") + hex + "  " + (escape ? escaped(path) : path) + "\n";
}

bool ChecksumManifest::holdsSums() {
  // The disk is asked once only; after that the answer changes only through append().
  if (!sumsFileLookedFor_) {
    sumsFileLookedFor_ = true;
    sumsFileStands_ = access((sessionDir_ + "/" + kSumsFileName).c_str(), F_OK) == 0;
  }
  return sumsFileStands_;
}

void ChecksumManifest::append(const std::string& line) {
  // Lines still held in memory count as a standing sums file. Otherwise holdsSums() could answer
  // no before the first batch is written, and a caller relying on it would skip a needed forget().
  sumsFileLookedFor_ = sumsFileStands_ = true;
  pending_ += line;
  if (pending_.size() >= kBatchBytes) flush();
}

void ChecksumManifest::flush() {
  if (pending_.empty()) return;
  // The descriptor stays open for later batches. When opening fails, the next batch tries again.
  if (!sumsFile_) {
    const std::string path = sessionDir_ + "/" + kSumsFileName;
    sumsFile_.reset(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  }
  // One write to a batch of whole lines; a line torn by a crash fails to parse.
  if (!sumsFile_ || ::write(sumsFile_.get(), pending_.data(), pending_.size()) !=
                        static_cast<ssize_t>(pending_.size())) {
    log.printf(3, "cannot note checksums in %s: %s", sessionDir_.c_str(), std::strerror(errno));
  }
  // Dropped even when the write failed: the batch is not tried again, and the held text does not
  // pile up.
  pending_.clear();
}

void ChecksumManifest::record(int track, std::string_view name, const struct stat& status,
                              const std::string& hex) {
  char fields[160];
  std::snprintf(fields, sizeof fields, "+ %d %llu %lld %lld %ld %s ", track,
                static_cast<unsigned long long>(status.st_ino),
                static_cast<long long>(status.st_size),
                static_cast<long long>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec, hex.c_str());
  // The name comes last because it may hold blanks, while the fields before it hold none. Its
  // normal form matches the member paths that addTree() builds, which is how a sum is found again.
  append(fields + escaped(normalName(name)) + "\n");
}

void ChecksumManifest::forget(int track, std::string_view name) {
  // A removal is a line of its own; earlier lines stay in the file and readSums() applies the
  // removal when it replays them.
  append("- " + std::to_string(track) + " " + escaped(normalName(name)) + "\n");
}

// Replays the sums file from top to bottom for one track, so the order of lines matters: a later
// upload replaces the sum of an earlier one, and a removal affects only what stands before it.
// Without a file the result is empty, and the manifest then reads every file.
ChecksumManifest::TrackSums ChecksumManifest::readSums(int track) const {
  TrackSums sums;
  const std::string path = sessionDir_ + "/" + kSumsFileName;
  FileHandle file(std::fopen(path.c_str(), "re"));
  if (!file) return sums;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, file.get())) > 0) {
    if (line[length - 1] != '\n') break;  // torn by a crash
    line[length - 1] = '\0';
    int lineTrack = 0;
    int used = 0;
    // sscanf does not count %n in its result, so `used` shows whether the format matched up to the
    // name; it is also the offset where the name starts.
    if (line[0] == '-' && std::sscanf(line, "- %d %n", &lineTrack, &used) == 1 && used > 0) {
      if (lineTrack != track) continue;
      const std::string name = unescaped(line + used);
      for (auto at = sums.lower_bound(name); at != sums.end() && isAtOrBelow(at->first, name);) {
        at = sums.erase(at);
      }
      continue;
    }
    Sum sum;
    char hex[80] = "";
    // The width of 79 leaves room in `hex` for the terminator. Lines of another track, with
    // missing fields or with a malformed sum are passed over, which costs no more than reading the
    // file they were about.
    if (std::sscanf(line, "+ %d %llu %lld %lld %lld %79s %n", &lineTrack, &sum.inode, &sum.size,
                    &sum.modifiedSeconds, &sum.modifiedNanoseconds, hex, &used) != 6 ||
        used == 0 || lineTrack != track || !isHexDigest(hex)) {
      continue;
    }
    sum.hex = hex;
    sums[unescaped(line + used)] = std::move(sum);
  }
  std::free(line);
  return sums;
}

void ChecksumManifest::addTree(const std::string& directory, const std::string& relative,
                               const TrackSums& sums, std::map<std::string, std::string>& lines,
                               int depth, int& filesRead) const {
  // The track's root has depth 0, so 256 levels below it are walked and the next one throws. This
  // is what ends the recursion when a link leads back to a directory above it.
  if (depth > kDeepestDirectory) {
    throw new Exception(emptyString + "directories nested too deep at " + directory.c_str());
  }
  DirectoryHandle handle = openDirectory(directory.c_str());
  if (!handle) {
    throw new Exception(emptyString + "cannot read " + directory.c_str() + ": " +
                        std::strerror(errno));
  }
  const int fd = descriptorOf(handle);
  while (dirent* entry = readdir(handle.get())) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    const std::string path = directory + "/" + name;
    // The root has an empty `relative`, so its members get no leading slash and match the keys of
    // `sums`.
    const std::string member = relative.empty() ? std::string(name) : relative + "/" + name;
    struct stat status;
    if (fstatat(fd, name, &status, 0) != 0) continue;  // a dangling link has nothing to list
    if (S_ISDIR(status.st_mode)) {
      addTree(path, member, sums, lines, depth + 1, filesRead);
      continue;
    }
    if (!S_ISREG(status.st_mode)) continue;
    const auto known = sums.find(member);
    // The status above is that of a link's target, so the link itself must be detected separately.
    // Some file systems report no entry type; only then is a second look-up made, without
    // following the link.
    const bool link =
        entry->d_type == DT_LNK || (entry->d_type == DT_UNKNOWN && [&] {
          struct stat own;
          return fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
        }());
    // A noted sum holds only for the very file it was taken of. A replacement usually has another
    // inode, and a rewrite in place that keeps the size still moves the modification time, hence
    // the comparison down to nanoseconds. Links are always read.
    const bool same = known != sums.end() && !link && known->second.inode == status.st_ino &&
                      known->second.size == status.st_size &&
                      known->second.modifiedSeconds == status.st_mtim.tv_sec &&
                      known->second.modifiedNanoseconds == status.st_mtim.tv_nsec;
    if (same) {
      lines[member] = known->second.hex;
    } else {
      lines[member] = Sha256::ofFile(path.c_str());
      ++filesRead;
    }
  }
}

std::string ChecksumManifest::write(int track, const std::string& trackPath) {
  struct stat status;
  // lstat does not follow links, so even a dangling link of that name counts as the client's own
  // file.
  if (lstat((trackPath + "/" + kDiscName).c_str(), &status) == 0) {
    throw new Exception(emptyString + "the session holds a " + kDiscName +
                        " of its own at its root, where the checksum manifest goes");
  }
  // readSums() sees only what is on disk, so lines still held must be written first, or recent
  // uploads and removals would be missed.
  flush();
  const TrackSums sums = readSums(track);
  std::map<std::string, std::string> lines;  // path -> sum, in byte order
  int filesRead = 0;
  addTree(trackPath, "", sums, lines, 0, filesRead);
  const std::string target = sessionDir_ + "/" + kManifestFileName;
  const std::string temporary = sessionDir_ + "/" + Session::kTemporaryPrefix + kManifestFileName;
  unlink(temporary.c_str());  // a failed earlier write's
  ReplacementFile file(target.c_str(), temporary.c_str());
  if (!file) throw new Exception("cannot write the checksum manifest");
  for (const auto& [path, hex] : lines) std::fputs(manifestLine(hex, path).c_str(), file.get());
  if (!file.commit(false)) throw new Exception("cannot write the checksum manifest");
  // With 10 files listed and 2 read, 8 sums came from the uploads.
  log.printf(3, "checksum manifest of %s: %d files, %d read", trackPath.c_str(),
             static_cast<int>(lines.size()), filesRead);
  return target;
}

}  // namespace emberd
