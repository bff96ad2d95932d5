// The spool store: the one owner of the spool directory. It admits connections to session
// slots (at most maxOpenSessions open, the rest waiting in arrival order), creates, reopens
// and removes session directories, keeps the space accounting of the spool area in KB and
// writes every uploaded byte, evicting the least recently used inactive sessions first when
// space runs short. Disk-heavy work pauses while a writer's buffer is not full.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/NumberSequence.h"
#include "foundation/String.h"
#include "net/ServiceQueue.h"

namespace emberd {

class QueueClient;
class Session;
class TrackConversion;
class WriterActivity;

/// The spool area: admits sessions into slots, accounts their space in KB and evicts the
/// least recently used inactive session when space runs short.
class Store {
 public:
  static constexpr int kMaxWriters = 10;

  /// Reads the configuration and scans the spool directory. `conversion` serves the audio
  /// tracks of the sessions, `writers` tells when disk-heavy work must wait; both must outlive
  /// the Store. The sessions of clients without an account that a crashed daemon left open are
  /// removed; with `firstOfProcess` (no session of this process exists yet) every session of
  /// such a client is, as only an earlier run can have left it and no client can reach it any
  /// more. Throws "can't create imageFile", "can't stat imageFile", "can't stat spoolDir" or
  /// "spoolDir does not exist".
  Store(TrackConversion& conversion, WriterActivity& writers, bool firstOfProcess = false);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  /// The spool directory name of a user's session (at most 64 characters); with an empty
  /// `id` the prefix shared by all that user's sessions.
  static String sessionName(const char* user, const char* id);

  /// Waits for a slot and opens the session; with `fresh` an existing session of that name
  /// is deleted first, otherwise it is reopened. The caller owns the Session. Throws "too
  /// many users at the same time", "Waiting for session cancelled.", "The session ID is
  /// already active.", "Cannot get session directory." and the Session's errors.
  std::unique_ptr<Session> createSession(QueueClient& handler, const char* user, const char* id,
                                         bool fresh);
  /// An ID for a session whose ID the server chooses: "%04lld" of a number higher than every
  /// one handed out before, kept in the spool directory so that it never comes again, not even
  /// after a restart; a number under which `user` has a session already is passed over.
  String newSessionID(const char* user);
  /// Whether a session name is that of a client that is not logged in.
  static bool isAnonymousName(const char* name) { return name[0] == ':'; }
  /// Frees the session's slot and its place in the wait queue (called by ~Session).
  void unregister(Session& session);
  /// Deletes a session directory; throws "Cannot remove an active session." for an open one.
  void removeSession(const char* name);
  /// The IDs of the user's sessions in the spool directory, at most `max` of them.
  std::vector<String> listSessions(const char* user, int max);
  /// Counters of a user's session from its info file; all 0 when there is no such session.
  void getSessionInfo(const char* user, const char* id, int& files, int& tracks, int& sizeInKBytes);
  /// The configured spool directory + "/" + name.
  String sessionPath(const char* name) const;
  /// Whether an open session has exactly this name.
  bool isActive(const char* name);
  /// The audio conversion for the sessions' audio tracks.
  TrackConversion& trackConversion() const { return conversion_; }

  /// Accounts for `length` bytes (whole KB), makes room, then writes them all to `fd`.
  /// Throws "out of disk space", "bad file descriptor", "file to big", "hardware error" or
  /// "unknown error".
  void write(const char* data, int length, int fd);
  /// Takes back `kbytes` that write() counted for data that was thrown away (a failed
  /// upload), so that the accounting stays that of the bytes on disk.
  void giveBackKBytes(std::int64_t kbytes);

  // Counters for the status page, readable without the store lock.
  int sessionsTotal() const { return sessionsTotal_; }
  int activeCount() const { return activeCount_; }
  /// The session slots, and the slot queue's entries (the first `slots()` hold a slot).
  int slots() const { return nSlots_; }
  std::vector<ServiceQueue::Entry> slotQueue() const { return waitQueue_.entries(); }
  std::int64_t sizeInKBytes() const { return sizeInKBytes_; }
  std::int64_t maxSizeInKBytes() const { return maxSizeInKBytes_; }

 private:
  void readSpoolFileSystem();
  void prepareImageFiles();
  void scanSpoolDirectory(bool firstOfProcess);
  Session* createSession3(QueueClient& handler, const String& name, bool fresh);
  bool isActiveLocked(const char* name) const;
  void removeSessionLocked(const char* name);
  void removeTree(const String& path);
  /// Pauses disk-heavy work: returns once no writer needs the disk.
  void waitWhileWriting();
  /// Evicts sessions until the space rules hold; returns how many were removed.
  int freeSpace();
  /// Whether the last look at the file system left so much room that the bytes written since
  /// cannot have used it up; the file system is then not asked again.
  bool roomSurelyLeft() const;
  /// Asks the file system for its free blocks and starts a new span of unchecked writes.
  std::int64_t checkFreeBlocks();
  void removeOldestSession();
  std::int64_t imageReserveBlocks() const;
  std::int64_t blocksOf(std::int64_t bytes) const;
  void addKBytes(std::int64_t kbytes);

  TrackConversion& conversion_;
  WriterActivity& writers_;
  std::mutex mutex_;
  String spoolDir_;
  int nSlots_;
  std::atomic<int> activeCount_{0};
  std::atomic<int> sessionsTotal_{0};
  std::vector<Session*> slots_;
  ServiceQueue waitQueue_;
  std::int64_t blockSize_ = 1;
  std::int64_t reservedBlocks_ = 0;
  std::atomic<std::int64_t> maxSizeInKBytes_{0};
  std::atomic<std::int64_t> sizeInKBytes_{0};
  bool imageOnSpoolDevice_[kMaxWriters] = {};
  // The free blocks beyond those needed at the last look at the file system (negative: look
  // again), when that was, and the bytes written since. Guarded by mutex_.
  std::int64_t headroomBlocks_ = -1;
  std::chrono::steady_clock::time_point checkedAt_;
  std::int64_t bytesSinceCheck_ = 0;
  NumberSequence sessionNumbers_;
};

/// The process-wide store; null while none could be built. A replaced Store is kept alive
/// (sessions opened in it still refer to it).
extern std::atomic<Store*> store;

}  // namespace emberd
