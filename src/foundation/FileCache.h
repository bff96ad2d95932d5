#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace emberd {

/// Whole files kept in memory and read again only when they change: a file asked for once per
/// connection or per page (the greeting, page templates, translation tables) costs a `stat`
/// instead of an open and a read. A file counts as changed when its inode, size, modification
/// or status change time differ from those it was read with. Safe for any number of threads.
class FileCache {
 public:
  using Contents = std::shared_ptr<const std::string>;

  /// A file written less than this long before it was read may change again within the same
  /// tick of the file system's clock, leaving its times as they were: it is read again next
  /// time instead of kept.
  static constexpr int kSettleSeconds = 2;

  /// Files larger than `maxFileSize` bytes are read every time and not kept; at most
  /// `maxEntries` files are kept (when full, the cache starts afresh).
  explicit FileCache(size_t maxEntries = 256, size_t maxFileSize = 1024 * 1024,
                     int settleSeconds = kSettleSeconds);
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  /// The bytes of the file at `path`, or null when it cannot be opened.
  Contents read(const std::string& path);

 private:
  /// What tells one state of a file from the next.
  struct Signature {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    explicit Signature(const struct stat& info);
    bool operator==(const Signature& other) const;
  };
  struct Entry {
    Signature signature;
    Contents contents;
  };

  Contents cached(const std::string& path, const Signature& now);
  bool settled(const struct stat& info) const;
  void keep(const std::string& path, const Signature& signature, const Contents& contents);

  const size_t maxEntries_;
  const size_t maxFileSize_;
  const int settleSeconds_;
  /// Shared by the readers of kept files, which are many at once under load.
  std::shared_mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace emberd
