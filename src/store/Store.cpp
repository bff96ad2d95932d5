// Store: the spool file system and the writers' image files on it, the scan of the spool directory
// at start (with the removal of what clients without an account left), the session slots, the
// creation, reopening and removal of session directories, the space accounting with eviction, and
// the pauses of disk-heavy work while a writer needs the disk.
#include "store/Store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "config/Config.h"
#include "foundation/Descriptor.h"
#include "foundation/DirectoryHandle.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "net/QueueClient.h"
#include "store/Session.h"
#include "store/WriterActivity.h"

namespace emberd {

std::atomic<Store*> store{nullptr};

namespace {

constexpr int kMaxSessionName = 64;
constexpr int kMaxUserPart = 63;
// The file system is asked for its free space again after this many bytes written, after this
// long, or when its last answer left no more room than this beyond what must stay free.
constexpr std::int64_t kSpaceCheckBytes = 4 * 1048576;
constexpr auto kSpaceCheckInterval = std::chrono::seconds(1);
// The last number that newSessionID handed out. No session name is without a "-", so this
// name is never a session's.
constexpr const char* kSessionNumberFile = ".sessionNumber";

String withoutTrailingSlashes(const char* path) { return FilePath(path ? path : "").path(); }

String configuredSpoolDir() {
  return withoutTrailingSlashes(config.spoolDir ? config.spoolDir->cString() : "");
}

// Matches exactly "." and "..", so other hidden entries such as ".x" are still handled. Without
// this test removeTree would descend into the directory itself and its parent.
bool isDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The limit is for the whole name built so far, not for the text being added. Slashes would break
// the path, and dashes are replaced so that the one dash in a name is the separator: user "a/b"
// with id "x-1" gives "a_b-x_1".
void appendNameCharacters(std::string& name, const char* text, size_t limit) {
  for (const char* p = text; *p && name.size() < limit; ++p) {
    name += (*p == '/' || *p == '-') ? '_' : *p;
  }
}

}  // namespace

Store::Store(TrackConversion& conversion, WriterActivity& writers, bool firstOfProcess)
    : conversion_(conversion), writers_(writers), waitQueue_(config.maxOpenConnections) {
  spoolDir_ = configuredSpoolDir();
  nSlots_ = config.maxOpenSessions;
  slots_.assign(nSlots_ > 0 ? nSlots_ : 0, nullptr);
  readSpoolFileSystem();
  maxSizeInKBytes_ = static_cast<std::int64_t>(config.maxMBytesInSpoolDir) * 1024;
  sizeInKBytes_ = 0;
  if (!config.imageOnTheFly) prepareImageFiles();
  scanSpoolDirectory(firstOfProcess);
  log.printf(3, "sessionsTotal=%d, sizeInKBytes = %lld, reservedBlocks = %lld",
             sessionsTotal_.load(), static_cast<long long>(sizeInKBytes_.load()),
             static_cast<long long>(reservedBlocks_));
}

Store::~Store() = default;

void Store::readSpoolFileSystem() {
  struct statvfs fileSystem;
  if (statvfs(spoolDir_.cString(), &fileSystem) != 0) {
    throw new Exception("spoolDir does not exist");
  }
  // f_frsize is the unit in which statvfs counts f_bavail, so the reserve can be compared with the
  // free blocks directly. At least 10 MB stay reserved: with 4096-byte blocks that is 10 * 1048576
  // / 4096 = 2560 blocks.
  blockSize_ = fileSystem.f_frsize > 0 ? fileSystem.f_frsize : 1;
  const std::int64_t reservedMBytes = config.reservedMBytes < 10 ? 10 : config.reservedMBytes;
  reservedBlocks_ = reservedMBytes * 1048576 / blockSize_;
}

// Each writer's image file is created now; one that lies on the spool's device takes a
// session's worth of room from what the sessions may occupy.
void Store::prepareImageFiles() {
  const int writers = config.nWriters < kMaxWriters ? config.nWriters : kMaxWriters;
  for (int w = 0; w < writers; ++w) {
    const char* path = config.imageFiles[w] ? config.imageFiles[w]->cString() : "";
    // O_TRUNC empties an image left from an earlier run, so its full growth is still to be
    // reserved afterwards.
    Descriptor fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) throw new Exception("can't create imageFile");
    struct stat image;
    const int imageStat = fstat(fd.get(), &image);
    fd.reset();
    if (imageStat != 0) throw new Exception("can't stat imageFile");
    struct stat spool;
    if (stat(spoolDir_.cString(), &spool) != 0) throw new Exception("can't stat spoolDir");
    log.printf(3, "imageFileDevice = %d, spoolDirDevice = %d", static_cast<int>(image.st_dev),
               static_cast<int>(spool.st_dev));
    imageOnSpoolDevice_[w] = image.st_dev == spool.st_dev;
    if (imageOnSpoolDevice_[w]) {
      // With 700 MB per session, each image on this device lowers the limit by 700 * 1024 = 716800
      // KB.
      maxSizeInKBytes_ -= static_cast<std::int64_t>(config.maxMBytesPerSession) * 1024;
    }
  }
}

// The accounting is rebuilt from the session directories and their info files.
void Store::scanSpoolDirectory(bool firstOfProcess) {
  DirectoryHandle dir = openDirectory(spoolDir_.cString());
  if (!dir) throw new Exception("spoolDir does not exist");
  sessionsTotal_ = 0;
  while (dirent* entry = readdir(dir.get())) {
    if (isDotEntry(entry->d_name)) continue;
    const std::string path = std::string(spoolDir_.cString()) + "/" + entry->d_name;
    if (!Session::isSessionDir(path.c_str())) continue;
    // A session that a crashed daemon left open may hold half an upload and counters that
    // were never written: it is brought back to what its directory holds. One of a client
    // without an account has lost its owner for good and goes.
    const bool leftOpen = Session::wasLeftOpen(path.c_str());
    if (isAnonymousName(entry->d_name) && (leftOpen || firstOfProcess)) {
      log.printf(3, "removing %s, a session of a client without an account that is gone",
                 path.c_str());
      removeTree(String(path.c_str()));
      continue;
    }
    if (leftOpen) Session::recover(path.c_str());
    ++sessionsTotal_;
    addKBytes(Session::readSizeInKBytes(path.c_str()));
  }
}

String Store::sessionName(const char* user, const char* id) {
  std::string name;
  appendNameCharacters(name, user, kMaxUserPart);
  name += '-';
  appendNameCharacters(name, id, kMaxSessionName);
  return String(name.c_str());
}

String Store::sessionPath(const char* name) const {
  return withoutTrailingSlashes((std::string(configuredSpoolDir().cString()) + "/" + name).c_str());
}

std::unique_ptr<Session> Store::createSession(QueueClient& handler, const char* user,
                                              const char* id, bool fresh) {
  const String name = sessionName(user, id);
  const int connection = handler.connectionId();
  // The place in the queue outlives this call on success and is given up by unregister; every
  // failure from here on must leave the queue itself.
  waitQueue_.enter(connection);
  try {
    if (waitQueue_.waitForService(handler, nSlots_ - 1)) {
      throw new Exception("Waiting for session cancelled.");
    }
    // Taken only after the wait: unregister needs this mutex to free the slot that a waiting
    // connection hopes for.
    std::lock_guard<std::mutex> guard(mutex_);
    return std::unique_ptr<Session>(createSession3(handler, name, fresh));
  } catch (...) {
    // Also reached when the Session constructor throws. Its destructor does not run then, so
    // unregister is not called and the place is left just once.
    waitQueue_.leave(connection);
    throw;
  }
}

Session* Store::createSession3(QueueClient& handler, const String& name, bool fresh) {
  if (isActiveLocked(name.cString())) throw new Exception("The session ID is already active.");
  const String path = sessionPath(name.cString());
  bool isNew = true;
  if (Session::isSessionDir(path.cString())) {
    if (fresh) {
      removeSessionLocked(name.cString());
    } else {
      // The new modification time makes the reopened session the youngest in the eyes of
      // removeOldestSession.
      if (std::time(nullptr) > 0) utime(path.cString(), nullptr);
      isNew = false;
    }
  } else {
    struct stat existing;
    // Something other than a session directory holds the name. lstat also notices a dangling
    // symbolic link, which stat would report as absent.
    if (lstat(path.cString(), &existing) == 0) throw new Exception("Cannot get session directory.");
  }
  // The slot is found before the Session is built: a Session given up under the store lock
  // would unregister itself and wait for that same lock.
  auto slot = std::find(slots_.begin(), slots_.end(), nullptr);
  if (slot == slots_.end()) throw new Exception("internal error in Store::createSession3");
  auto session = std::make_unique<Session>(*this, handler, name.cString(), path.cString());
  // A fresh session replacing an old one leaves the total unchanged: removal takes 5 to 4, and
  // this brings it back to 5.
  if (isNew) ++sessionsTotal_;
  *slot = session.get();
  ++activeCount_;
  // The slot keeps a plain pointer while the caller becomes the owner, so the entry is valid only
  // until unregister clears it.
  return session.release();
}

String Store::newSessionID(const char* user) {
  const String counter = sessionPath(kSessionNumberFile);
  for (;;) {
    char id[32];
    std::snprintf(id, sizeof id, "%04lld", sessionNumbers_.next(counter.cString()));
    const String taken = sessionPath(sessionName(user, id).cString());
    struct stat existing;
    if (lstat(taken.cString(), &existing) != 0) return String(id);
  }
}

void Store::unregister(Session& session) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto slot = std::find(slots_.begin(), slots_.end(), &session);
    if (slot != slots_.end()) {
      *slot = nullptr;
      --activeCount_;
    } else {
      log.print(3, "internal error in Store::unregister");
    }
  }
  // Left after the slot is cleared, so that the connection admitted next finds a null entry in
  // createSession3.
  waitQueue_.leave(session.handler().connectionId());
}

bool Store::isActive(const char* name) {
  std::lock_guard<std::mutex> guard(mutex_);
  return isActiveLocked(name);
}

bool Store::isActiveLocked(const char* name) const {
  for (const Session* session : slots_) {
    if (session && session->name().equals(name)) return true;
  }
  return false;
}

void Store::removeSession(const char* name) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Test and removal share one lock, so the session cannot be opened between them.
  if (isActiveLocked(name)) throw new Exception("Cannot remove an active session.");
  removeSessionLocked(name);
}

// The caller holds the mutex and has made sure that the session is not active.
void Store::removeSessionLocked(const char* name) {
  const String path = sessionPath(name);
  if (Session::isSessionDir(path.cString())) {
    if (sessionsTotal_ > 0) --sessionsTotal_;  // a directory made behind the store's back
    // The size comes from the session's own directory, so it must be read before the tree is
    // deleted.
    addKBytes(-static_cast<std::int64_t>(Session::readSizeInKBytes(path.cString())));
  }
  log.write(3, emptyString + "remove(" + path + ")");
  removeTree(path);
  log.write(3, emptyString + "remove(" + path + ")");
}

// Deletes a tree like removeTree of the foundation, pausing before every entry while a
// writer needs the disk.
void Store::removeTree(const String& path) {
  waitWhileWriting();
  struct stat status;
  // lstat keeps a symbolic link from being followed: the link itself is unlinked and its target
  // stays.
  if (lstat(path.cString(), &status) != 0) return;
  if (!S_ISDIR(status.st_mode)) {
    unlink(path.cString());
    return;
  }
  {
    DirectoryHandle dir = openDirectory(path.cString());
    if (!dir) return;
    while (dirent* entry = readdir(dir.get())) {
      if (isDotEntry(entry->d_name)) continue;
      removeTree(String((std::string(path.cString()) + "/" + entry->d_name).c_str()));
    }
  }
  // Succeeds only on an empty directory, hence after the entries; the handle is closed by the end
  // of the block above.
  rmdir(path.cString());
}

// The prefix ends in the dash, so user "ann" matches "ann-disc1", returned as "disc1", but not
// "anna-disc1". IDs come in directory order and in their stored spelling, with replaced
// characters.
std::vector<String> Store::listSessions(const char* user, int max) {
  const String prefix = sessionName(user, "");
  DirectoryHandle dir = openDirectory(spoolDir_.cString());
  if (!dir) throw new Exception("can't open spoolDir");
  std::vector<String> ids;
  while (static_cast<int>(ids.size()) < max) {
    dirent* entry = readdir(dir.get());
    if (!entry) break;
    if (isDotEntry(entry->d_name)) continue;
    String name(entry->d_name);
    if (name.startsWith(prefix.cString())) ids.emplace_back(name.cString() + prefix.length());
  }
  return ids;
}

void Store::getSessionInfo(const char* user, const char* id, int& files, int& tracks,
                           int& sizeInKBytes) {
  const String name = sessionName(user, id);
  Session::getSessionInfo(*this, name.cString(), files, tracks, sizeInKBytes);
}

void Store::write(const char* data, int length, int fd) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The mutex stays held during this pause, so other calls that need it wait as well.
  waitWhileWriting();
  // Rounds up to whole KB for each call: 1 and 1024 bytes count as 1, 1025 bytes as 2.
  if (length > 0) addKBytes((length - 1) / 1024 + 1);
  if (length > 0) bytesSinceCheck_ += length;
  freeSpace();
  while (length > 0) {
    ssize_t written = ::write(fd, data, length);
    // A write may take only part of the data; the loop goes on with the rest.
    if (written >= 0) {
      data += written;
      length -= static_cast<int>(written);
      continue;
    }
    switch (errno) {
      // Leaves the switch only, so the interrupted write is tried again.
      case EINTR: break;
      case EBADF: throw new Exception("bad file descriptor");
      case EFBIG: throw new Exception("file to big");
      case EIO: throw new Exception("hardware error");
      case ENOSPC:
        // The file system is full although the accounting allowed the write: evict one more
        // session, and give up with "out of disk space" when none is left to evict.
        headroomBlocks_ = -1;
        // A result of 0 means the figures still look sufficient, so one eviction is forced;
        // otherwise freeSpace has already removed something. The write is then retried.
        if (freeSpace() == 0) removeOldestSession();
        break;
      default: throw new Exception("unknown error");
    }
  }
}

void Store::giveBackKBytes(std::int64_t kbytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  addKBytes(-kbytes);
}

// Two limits must hold: the accounted KB and the free blocks of the file system. Each pass evicts
// one session and tests again; the loop ends when both hold or when removeOldestSession throws
// because no candidate is left.
int Store::freeSpace() {
  int removed = 0;
  for (;;) {
    if (sizeInKBytes_ <= maxSizeInKBytes_ && roomSurelyLeft()) return removed;
    const std::int64_t free = checkFreeBlocks();
    const std::int64_t needed = imageReserveBlocks() + reservedBlocks_;
    // With 50000 blocks free and 2560 needed the headroom is 47440. Free blocks merely equal to
    // the need give -1, which forces a new look on the next pass.
    headroomBlocks_ = free > needed ? free - needed : -1;
    if (free > needed && sizeInKBytes_ <= maxSizeInKBytes_) return removed;
    log.printf(4, "freeSpace: free = %lld, reserved = %lld", static_cast<long long>(free),
               static_cast<long long>(needed));
    if (sizeInKBytes_ > maxSizeInKBytes_) {
      log.printf(4, "sizeInKBytes = %lld, maxSizeInKBytes = %lld",
                 static_cast<long long>(sizeInKBytes_.load()),
                 static_cast<long long>(maxSizeInKBytes_.load()));
    }
    removeOldestSession();
    ++removed;
  }
}

bool Store::roomSurelyLeft() const {
  if (headroomBlocks_ < 0 || bytesSinceCheck_ >= kSpaceCheckBytes) return false;
  // Other programs can fill the file system too, so an answer is trusted for a limited time. The
  // steady clock is unaffected by changes of the system time.
  if (std::chrono::steady_clock::now() - checkedAt_ >= kSpaceCheckInterval) return false;
  // With 4096-byte blocks, 4 MB are 1024 blocks. After 2 MB written (512 blocks), a headroom of
  // 3000 leaves 2488 and passes, while 1500 leaves 988 and asks again.
  return headroomBlocks_ - blocksOf(bytesSinceCheck_) > blocksOf(kSpaceCheckBytes);
}

std::int64_t Store::checkFreeBlocks() {
  struct statvfs fileSystem;
  if (statvfs(configuredSpoolDir().cString(), &fileSystem) != 0) {
    throw new Exception("can't stat spoolDir");
  }
  checkedAt_ = std::chrono::steady_clock::now();
  bytesSinceCheck_ = 0;
  return static_cast<std::int64_t>(fileSystem.f_bavail);
}

// Evicts the inactive session whose directory was opened or changed longest ago.
void Store::removeOldestSession() {
  DirectoryHandle dir = openDirectory(spoolDir_.cString());
  if (!dir) throw new Exception("can't open spoolDir");
  std::string oldest;
  time_t oldestTime = 0;
  while (dirent* entry = readdir(dir.get())) {
    // Active sessions are never candidates, since their directories are in use.
    if (isDotEntry(entry->d_name) || isActiveLocked(entry->d_name)) continue;
    std::string path = std::string(spoolDir_.cString()) + "/" + entry->d_name;
    struct stat status;
    if (!Session::isSessionDir(path.c_str()) || stat(path.c_str(), &status) != 0) continue;
    // The first candidate is taken as it is; on equal times the one met first stays.
    if (oldest.empty() || status.st_mtime < oldestTime) {
      oldest = entry->d_name;
      oldestTime = status.st_mtime;
    }
  }
  dir.reset();
  // This exception also ends the loop in freeSpace when nothing can be evicted.
  if (oldest.empty()) throw new Exception("out of disk space");
  removeSessionLocked(oldest.c_str());
}

// A writer whose buffer is not full needs the disk's bandwidth more than uploads do.
void Store::waitWhileWriting() {
  while (writers_.aWriterNeedsTheDisk()) std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::int64_t Store::blocksOf(std::int64_t bytes) const {
  // Rounds up: with 4096-byte blocks, 4096 bytes need 1 block and 4097 need 2.
  return bytes <= 0 ? 0 : (bytes - 1) / blockSize_ + 1;
}

// The blocks that the writers' image files may still grow by on the spool file system.
std::int64_t Store::imageReserveBlocks() const {
  if (config.imageOnTheFly) return 0;
  std::int64_t blocks = 0;
  const std::int64_t imageBytes = static_cast<std::int64_t>(config.maxMBytesPerSession) * 1048576;
  const int writers = config.nWriters < kMaxWriters ? config.nWriters : kMaxWriters;
  for (int w = 0; w < writers; ++w) {
    if (!imageOnSpoolDevice_[w]) continue;
    blocks += blocksOf(imageBytes);
    struct stat image;
    if (config.imageFiles[w] && stat(config.imageFiles[w]->cString(), &image) == 0) {
      // Only the growth still to come is reserved: of a 700 MB image with 100 MB written, 179200 -
      // 25600 = 153600 blocks of 4096 bytes remain. If stat fails, the full size stays reserved.
      blocks -= blocksOf(image.st_size);
    }
  }
  return blocks;
}

void Store::addKBytes(std::int64_t kbytes) {
  // Load and store are separate steps, so concurrent callers must hold the mutex; the atomic only
  // serves readers without it. A total that would turn negative becomes 0.
  std::int64_t size = sizeInKBytes_ + kbytes;
  sizeInKBytes_ = size < 0 ? 0 : size;
}

}  // namespace emberd
