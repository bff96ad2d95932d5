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

FileCache::FileCache(size_t maxEntries, size_t maxFileSize, int settleSeconds)
    : maxEntries_(maxEntries), maxFileSize_(maxFileSize), settleSeconds_(settleSeconds) {}

bool FileCache::settled(const struct stat& info) const {
  time_t now = time(nullptr);
  return now - info.st_mtim.tv_sec >= settleSeconds_ && now - info.st_ctim.tv_sec >= settleSeconds_;
}

FileCache::Contents FileCache::read(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    if (Contents kept = cached(path, Signature(info))) return kept;
  }
  Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return nullptr;
  bool known = fstat(file.get(), &info) == 0;
  auto contents = std::make_shared<const std::string>(
      readRest(file.get(), known ? static_cast<size_t>(info.st_size) : 0));
  // Only a regular file whose bytes are all read and that has settled is kept.
  if (known && S_ISREG(info.st_mode) && contents->size() == static_cast<size_t>(info.st_size) &&
      contents->size() <= maxFileSize_ && settled(info)) {
    keep(path, Signature(info), contents);
  }
  return contents;
}

FileCache::Contents FileCache::cached(const std::string& path, const Signature& now) {
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto found = entries_.find(path);
    if (found == entries_.end()) return nullptr;
    if (found->second.signature == now) return found->second.contents;
  }
  std::lock_guard<std::shared_mutex> lock(mutex_);
  auto found = entries_.find(path);
  if (found != entries_.end() && !(found->second.signature == now)) entries_.erase(found);
  return nullptr;
}

void FileCache::keep(const std::string& path, const Signature& signature,
                     const Contents& contents) {
  std::lock_guard<std::shared_mutex> lock(mutex_);
  if (entries_.size() >= maxEntries_ && entries_.find(path) == entries_.end()) entries_.clear();
  entries_.insert_or_assign(path, Entry{signature, contents});
}

}  // namespace emberd
