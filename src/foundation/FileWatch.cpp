// FileWatch: the inotify watches on the way to each path and the reading of their queue.
#include "foundation/FileWatch.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace emberd {

namespace {

/// A directory on the way to another: its own going, moving or change of permissions (what it
/// leads to is heard of through the watch of the next one).
constexpr uint32_t kPassageEvents =
    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;
/// The directory a path ends in, or where its next part is missing: besides, entries made,
/// removed or renamed.
constexpr uint32_t kDirectoryEvents =
    kPassageEvents | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
/// A file's own changes, heard whichever of its names they are made through.
constexpr uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
/// Events after which a watch no longer stands for what it was put on.
constexpr uint32_t kWatchLost = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

/// Beyond these, the watch starts afresh: names come from requests, which must not make it
/// grow without end.
constexpr size_t kMaxNames = 4096;
constexpr size_t kMaxPaths = 4096;

/// The components of an absolute path; empty when it is relative or has a ".." (which the
/// watch does not follow).
std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  if (path.empty() || path[0] != '/') return parts;
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (part == "..") return {};
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = end + 1;
  }
  return parts;
}

std::string below(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

}  // namespace

FileWatch::FileWatch(bool enabled) {
  if (enabled) queue_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

// The kernel's magic numbers of file systems whose files can change behind the local kernel's
// back (network, cluster and user space file systems) or without any event (proc, sysfs).
bool FileWatch::reportsChanges(long fileSystemType) {
  switch (static_cast<unsigned long>(fileSystemType) & 0xFFFFFFFFul) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9p
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x7461636F:  // OCFS2
    case 0x01161970:  // GFS2
    case 0x0BD00BD0:  // Lustre
    case 0x20030528:  // OrangeFS
    case 0x47504653:  // GPFS
    case 0x564C:      // NCP
    case 0x9FA0:      // proc
    case 0x62656572:  // sysfs
      return false;
    default: return true;
  }
}

FileWatch::Generation FileWatch::now() {
  if (!queue_) return 0;
  int queued = 0;
  // An empty queue says "nothing changed" only when no other thread holds events it took
  // from the queue and has not counted yet.
  if (ioctl(queue_.get(), FIONREAD, &queued) != 0 || queued > 0 || draining_.load() > 0) drain();
  return generation_.load();
}

void FileWatch::drain() {
  draining_.fetch_add(1);
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    bool changed = false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      ssize_t got = ::read(queue_.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (got <= 0) {  // unexpected: nothing watched can be trusted any more
        forgetAllLocked();
        changed = true;
        break;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (handleLocked(event->wd, event->mask, event->len > 0 ? event->name : nullptr)) {
          changed = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (changed) generation_.fetch_add(1);
  }
  draining_.fetch_sub(1);
}

bool FileWatch::handleLocked(int wd, uint32_t mask, const char* name) {
  if (mask & IN_Q_OVERFLOW) {
    forgetAllLocked();
    return true;
  }
  auto found = namesOf_.find(wd);
  if (found == namesOf_.end()) return false;  // a watch already forgotten
  // The watches below a directory that went stand for what is no longer on the paths, and
  // paths are covered again anyway once the generation moves: all start afresh.
  if (mask & kWatchLost) {
    forgetAllLocked();
    return true;
  }
  if (name == nullptr || *name == '\0') return true;  // the directory or file itself
  return found->second.count(name) > 0;
}

void FileWatch::forgetAllLocked() {
  for (const auto& [wd, names] : namesOf_) inotify_rm_watch(queue_.get(), wd);
  namesOf_.clear();
  covered_.clear();
  nameCount_ = 0;
}

bool FileWatch::cover(const std::string& path) {
  if (!queue_) return false;
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto found = covered_.find(path);
    if (found != covered_.end() && found->second.generation == generation_.load()) {
      return found->second.covered;
    }
  }
  std::unique_lock<std::shared_mutex> lock(mutex_);
  if (nameCount_ >= kMaxNames || covered_.size() >= kMaxPaths) {
    forgetAllLocked();
    generation_.fetch_add(1);
  }
  const bool covered = coverLocked(path);
  // The generation moves only under this lock: the answer holds while it stays.
  covered_[path] = Covering{generation_.load(), covered};
  return covered;
}

// Each directory is watched before the name in it is looked at, so a change of what the name
// leads to after that look is heard. Directories that only lead on to the next are watched for
// their own going alone, which keeps the changes of their other entries (in /tmp, say) out of
// the queue.
bool FileWatch::coverLocked(const std::string& path) {
  const std::vector<std::string> parts = componentsOf(path);
  if (parts.empty()) return false;
  std::string directory = "/";
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string next = below(directory, parts[i]);
    const bool last = i + 1 == parts.size();
    struct stat info;
    if (!last) {
      if (!watchLocked(directory, "", Kind::passage)) return false;
      if (lstat(next.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        directory = next;
        continue;
      }
    }
    if (!watchLocked(directory, parts[i], Kind::directory)) return false;
    // A name that does not exist yet: its directory's watch hears it come.
    if (lstat(next.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    // A link's target changes without a word to the link's directory.
    if (S_ISLNK(info.st_mode)) return false;
    if (last) return !S_ISREG(info.st_mode) || watchLocked(next, "", Kind::file);
    // Nothing lies below what is not a directory; what replaces it shows in its directory.
    if (!S_ISDIR(info.st_mode)) return true;
    directory = next;  // made between the two looks
  }
  return true;
}

// Asked again at every covering, since a path may lead to another inode by now: the kernel
// gives the watch an inode has already, or a new one.
bool FileWatch::watchLocked(const std::string& path, const std::string& name, Kind kind) {
  struct statfs fileSystem;
  if (statfs(path.c_str(), &fileSystem) != 0 || !reportsChanges(fileSystem.f_type)) return false;
  const uint32_t events = kind == Kind::passage     ? kPassageEvents
                          : kind == Kind::directory ? kDirectoryEvents
                                                    : kFileEvents;
  const int wd = inotify_add_watch(queue_.get(), path.c_str(), events);
  if (wd < 0) return false;  // out of watches, or the path changed under us
  std::set<std::string>& names = namesOf_[wd];
  if (kind == Kind::directory && names.insert(name).second) ++nameCount_;
  return true;
}

}  // namespace emberd
