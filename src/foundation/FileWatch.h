// FileWatch: the kernel's change notes on the paths a cache looked at, read in one look at their
// queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <shared_mutex>
#include <string>

#include "foundation/Descriptor.h"

namespace emberd {

/// Tells whether anything that a set of paths depends on may have changed since a moment, for
/// about one system call however many paths there are: the kernel queues a note of every
/// change in the watched directories and files (inotify) within the call that makes it, so a
/// look at the queue finds a change completed before the look. Each path is covered by a watch
/// on every directory on its way (for the one name that leads on) down to the nearest one that
/// exists, and one on the file itself, which also hears writes through other links to it.
///
/// The count of changes (the generation) goes up with every change noted for a covered name,
/// and whenever a watch is lost (its directory gone, moved or unmounted, the queue overflowed,
/// anything unexpected): whoever trusted a generation looks again the old way. Where the watch
/// cannot be trusted (no inotify, out of watches, a symbolic link on the way, a file system whose
/// changes the kernel does not hear of: network and user space ones), `cover` says so and only a
/// look at the path itself tells. Safe for any number of threads; the check takes no lock while
/// nothing is queued.
class FileWatch {
 public:
  /// 0 means "nothing can be trusted", which a watch without inotify always gives.
  using Generation = uint64_t;

  /// `enabled` false makes a watch that trusts nothing (as when inotify is unavailable).
  explicit FileWatch(bool enabled = true);
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  /// The generation as of now: every change completed before the call counts in it.
  Generation now();

  /// Makes sure that a change of what `path` names shows in a later generation, and says
  /// whether it will: false when the path cannot be watched (then every answer about it needs
  /// a look of its own). To be called before the path is looked at. Every path on the way
  /// is taken as it is given: it must be absolute, without "." or ".." components.
  bool cover(const std::string& path);

  /// Whether the kernel tells of changes on a file system of this type (statfs f_type);
  /// false for those whose files can change without the local kernel knowing.
  static bool reportsChanges(long fileSystemType);

 private:
  /// What a watch is put on: a directory on the way to the next, the directory where a path
  /// ends or stops existing, a regular file.
  enum class Kind { passage, directory, file };
  /// Watches `path` and, for a directory where a path ends, counts changes of `name` in it;
  /// false when it cannot. Under the exclusive lock.
  bool watchLocked(const std::string& path, const std::string& name, Kind kind);
  bool coverLocked(const std::string& path);
  void drain();
  /// Whether the event says that something covered changed; drops lost watches.
  bool handleLocked(int wd, uint32_t mask, const char* name);
  void forgetAllLocked();

  Descriptor queue_;
  std::atomic<Generation> generation_{1};
  /// Threads in `drain`: while one is, an empty queue does not yet mean "nothing changed"
  /// (the events it took may not be counted yet).
  std::atomic<int> draining_{0};
  std::shared_mutex mutex_;
  /// The names whose changes count, by watch (none for a file's own watch).
  std::map<int, std::set<std::string>> namesOf_;
  size_t nameCount_ = 0;
  /// What `cover` answered for a path, valid while the generation it was answered in lasts.
  struct Covering {
    Generation generation;
    bool covered;
  };
  std::map<std::string, Covering> covered_;
};

}  // namespace emberd
