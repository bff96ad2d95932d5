// FileCache: whole files kept in memory and read again only when they change.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "foundation/FileWatch.h"

namespace emberd {

/// Whole files kept in memory and read again only when they change: a file asked for once per
/// connection or per page (the greeting, page templates, translation tables) costs a look at
/// the change watch's queue instead of an open and a read. A file counts as changed when the
/// watch heard of a change on its way, or, where the watch cannot be trusted, when its inode,
/// size, modification or status change time differ from those it was read with (a `stat` per
/// read). Existence checks are kept the same way. Safe for any number of threads.
class FileCache {
 public:
  using Contents = std::shared_ptr<const std::string>;

  /// One look at the watch: the answers asked for with it are as of the moment it was taken.
  struct Moment {
    FileWatch::Generation generation = 0;
    /// Whether every answer given for this moment stays true while the watch's generation
    /// stays `generation` (false once one came from a look the watch does not stand for).
    bool lasting = true;
  };

  /// A file written less than this long before it was read may change again within the same
  /// tick of the file system's clock, leaving its times as they were: it is read again next
  /// time instead of kept.
  static constexpr int kSettleSeconds = 2;

  /// Files larger than `maxFileSize` bytes are read every time and not kept; at most
  /// `maxEntries` files (and as many existence checks) are kept (when full, the cache starts
  /// afresh). `watched` false leaves every check to a `stat`.
  explicit FileCache(size_t maxEntries = 256, size_t maxFileSize = 1024 * 1024,
                     int settleSeconds = kSettleSeconds, bool watched = true);
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  /// Takes a moment: every change completed before the call is seen by the answers for it.
  Moment now() { return Moment{watch_.now(), true}; }

  /// The bytes of the file at `path`, or null when it cannot be opened.
  Contents read(const std::string& path);
  Contents read(const std::string& path, Moment& moment);
  /// Whether `path` names anything (a `stat` of it succeeds).
  bool exists(const std::string& path, Moment& moment);
  /// Whether `path` names a directory.
  bool isDirectory(const std::string& path, Moment& moment);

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
  /// A kept answer, which holds without a look while the watch's generation is `watchedAt`
  /// (0: look again every time).
  struct Entry {
    Signature signature;
    Contents contents;
    mutable std::atomic<FileWatch::Generation> watchedAt;

    Entry(const Signature& signature, Contents contents, FileWatch::Generation watchedAt)
        : signature(signature), contents(std::move(contents)), watchedAt(watchedAt) {}
  };
  /// What an existence check found: -1 nothing, else the file's type bits.
  struct Presence {
    int type;
    mutable std::atomic<FileWatch::Generation> watchedAt;

    Presence(int type, FileWatch::Generation watchedAt) : type(type), watchedAt(watchedAt) {}
  };

  /// The kept contents when the watch vouches for them as of `moment`.
  Contents vouched(const std::string& path, const Moment& moment);
  /// The watch generation an answer looked at after this call may be kept with (0: none).
  FileWatch::Generation coverFor(const std::string& path, const Moment& moment);
  Contents cached(const std::string& path, const Signature& now, FileWatch::Generation mark);
  bool settled(const struct stat& info) const;
  void keep(const std::string& path, const Signature& signature, const Contents& contents,
            FileWatch::Generation mark);
  /// The type bits of what `path` names, or -1.
  int presence(const std::string& path, Moment& moment);

  const size_t maxEntries_;
  const size_t maxFileSize_;
  const int settleSeconds_;
  FileWatch watch_;
  /// Shared by the readers of kept files, which are many at once under load.
  std::shared_mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, Presence> presences_;
};

}  // namespace emberd
