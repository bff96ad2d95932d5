// FileCache: the cached files, and the tests of their change through the FileWatch or their status.
#include "foundation/FileCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "foundation/Descriptor.h"

namespace emberd {

namespace {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/// The rest of the descriptor's bytes; a read error ends the text where it happened.
std::string readRest(int fd, size_t sizeHint) {
  std::string text;
  text.reserve(sizeHint);
  char block[16384];
  for (;;) {
    ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block, static_cast<size_t>(got));
  }
  return text;
}

}  // namespace

FileCache::Signature::Signature(const struct stat& info)
    : device(info.st_dev),
      inode(info.st_ino),
      size(info.st_size),
      modified(info.st_mtim),
      changed(info.st_ctim) {}

bool FileCache::Signature::operator==(const Signature& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

FileCache::FileCache(size_t maxEntries, size_t maxFileSize, int settleSeconds, bool watched)
    : maxEntries_(maxEntries),
      maxFileSize_(maxFileSize),
      settleSeconds_(settleSeconds),
      watch_(watched) {}

// Both times must be old enough, since a modification time can be set back while the status change
// time stays recent. With settleSeconds_ at 2, a file last changed at second 100 is not settled at
// 101 but is at 102.
bool FileCache::settled(const struct stat& info) const {
  time_t now = time(nullptr);
  return now - info.st_mtim.tv_sec >= settleSeconds_ && now - info.st_ctim.tv_sec >= settleSeconds_;
}

FileCache::Contents FileCache::read(const std::string& path) {
  Moment moment = now();
  return read(path, moment);
}

FileCache::Contents FileCache::read(const std::string& path, Moment& moment) {
  if (Contents kept = vouched(path, moment)) return kept;
  const FileWatch::Generation mark = coverFor(path, moment);
  if (mark == 0) moment.lasting = false;
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    if (Contents kept = cached(path, Signature(info), mark)) return kept;
  }
  Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    moment.lasting = false;
    return nullptr;
  }
  // Looked at again through the descriptor: the path may have come to name another file since the
  // stat, and the signature must belong to the bytes read.
  bool known = fstat(file.get(), &info) == 0;
  auto contents = std::make_shared<const std::string>(
      readRest(file.get(), known ? static_cast<size_t>(info.st_size) : 0));
  // Only a regular file whose bytes are all read and that has settled is kept.
  if (known && S_ISREG(info.st_mode) && contents->size() == static_cast<size_t>(info.st_size) &&
      contents->size() <= maxFileSize_ && settled(info)) {
    // A file that grows from 100 to 120 bytes after the fstat fails the size comparison, so its
    // bytes are returned but not kept.
    keep(path, Signature(info), contents, mark);
  } else {
    moment.lasting = false;  // the next read gives other bytes
  }
  return contents;
}

FileCache::Contents FileCache::vouched(const std::string& path, const Moment& moment) {
  // Entries may carry a mark of 0, which would equal a moment of generation 0, so that case is
  // refused before the comparison.
  if (moment.generation == 0) return nullptr;
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto found = entries_.find(path);
  if (found == entries_.end() || found->second.watchedAt.load() != moment.generation) {
    return nullptr;
  }
  return found->second.contents;
}

// The watch is set up before the look that follows: a change after that look shows as a new
// generation, one before it in what the look finds.
FileWatch::Generation FileCache::coverFor(const std::string& path, const Moment& moment) {
  return moment.generation != 0 && watch_.cover(path) ? moment.generation : 0;
}

FileCache::Contents FileCache::cached(const std::string& path, const Signature& now,
                                      FileWatch::Generation mark) {
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto found = entries_.find(path);
    if (found == entries_.end()) return nullptr;
    if (found->second.signature == now) {
      // The mark is atomic, so several readers can renew it under the shared lock.
      found->second.watchedAt.store(mark);
      return found->second.contents;
    }
  }
  // A shared lock cannot be upgraded, so another thread may have replaced the entry in between. It
  // is looked up anew and erased only if it still differs from this signature.
  std::lock_guard<std::shared_mutex> lock(mutex_);
  auto found = entries_.find(path);
  if (found != entries_.end() && !(found->second.signature == now)) entries_.erase(found);
  return nullptr;
}

void FileCache::keep(const std::string& path, const Signature& signature, const Contents& contents,
                     FileWatch::Generation mark) {
  std::lock_guard<std::shared_mutex> lock(mutex_);
  // At the limit a new path empties the map, while replacing a path already in it does not.
  if (entries_.size() >= maxEntries_ && entries_.find(path) == entries_.end()) entries_.clear();
  // try_emplace leaves an existing entry untouched, so the old one has to go first.
  entries_.erase(path);
  entries_.try_emplace(path, signature, contents, mark);
}

bool FileCache::exists(const std::string& path, Moment& moment) {
  return presence(path, moment) >= 0;
}

bool FileCache::isDirectory(const std::string& path, Moment& moment) {
  return presence(path, moment) == S_IFDIR;
}

int FileCache::presence(const std::string& path, Moment& moment) {
  if (moment.generation != 0) {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto found = presences_.find(path);
    if (found != presences_.end() && found->second.watchedAt.load() == moment.generation) {
      return found->second.type;
    }
  }
  const FileWatch::Generation mark = coverFor(path, moment);
  struct stat info;
  const int type = stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & S_IFMT) : -1;
  // A kept presence has no signature to compare later, so without a mark it could not be confirmed
  // and is not stored.
  if (mark == 0) {
    moment.lasting = false;
    return type;
  }
  std::lock_guard<std::shared_mutex> lock(mutex_);
  if (presences_.size() >= maxEntries_ && presences_.find(path) == presences_.end()) {
    presences_.clear();
  }
  presences_.erase(path);
  presences_.try_emplace(path, type, mark);
  return type;
}

}  // namespace emberd
