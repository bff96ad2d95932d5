// DeviceSlot and DeviceTable: what each reader and writer is doing, as the drivers report it and
// the status documents show it.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

namespace emberd {

class QueueClient;

/// The job a device works on, as the status documents show it: what kind of job, whose, since
/// when, and the bytes the tools reported for the current run with the rate they came at and
/// the time left. Copied as a whole under the slot's job lock, so a reader never sees half an
/// update.
struct DeviceJob {
  std::string kind;  // data, audio, image, copy, blank, dvd; empty while the device has no job
  std::string user;
  std::string peer;
  int jobId = 0;  // the job's id in the daemon's registry; 0 when not known
  time_t started = 0;
  long long bytesDone = -1;  // -1 where the tool reports nothing
  long long bytesTotal = -1;
  double rate = -1;  // bytes per second over the last reports (DeviceSlot::kRateWindow)
  // Seconds left when the copy was taken: the time left at the last report, less the time
  // since, never below 0; -1 while the rate or the total is unknown.
  double secondsLeft = -1;
  std::string medium;            // "CD-R", "DVD+RW", "BD-R", ...; empty where not known
  long long capacityBytes = -1;  // the medium's nominal capacity; -1 where not known
  double oneXRate = -1;          // the medium's 1x in bytes per second; -1 where not known
};

/// What one reader or writer is doing, as the tool drivers update it (the record of the
/// device a job holds comes with its WritingJob) and the status page shows it. The thread that
/// holds the device writes the fields; the status page reads them
/// without a lock, so each is atomic on its own. The job record has a lock of its own.
struct DeviceSlot {
  using Clock = std::chrono::steady_clock;

  /// The span of the latest reports the rate is taken over: long enough to even out the
  /// tools' uneven reports, short enough to follow a drive that slows down or speeds up.
  static constexpr std::chrono::seconds kRateWindow{10};

  enum State {
    kFree = 0,
    kReserved = 1,
    kBlanking = 2,  // also formatting a DVD+RW
    kMakingImage = 3,
    kWriting = 4,  // also copying a CD and writing a DVD
    kFixating = 5,
    kVerifying = 6,
    kReading = 7,  // readers only
  };

  std::atomic<int> level{100};  // fill level of the writer's buffer in percent
  std::atomic<const QueueClient*> owner{nullptr};
  std::atomic<int> state{kFree};
  std::atomic<int> percentDone{0};
  std::atomic<time_t> reservedUntil{0};

  /// Shows the start of a tool run: the buffer full, nothing done yet, the run's `newState`.
  void startRun(State newState) {
    level = 100;
    percentDone = 0;
    forgetBytes();
    state = newState;
  }

  /// Starts the job record: its kind, whose it is, its id, started now, no bytes reported yet.
  void beginJob(const char* kind, const std::string& user, const std::string& peer, int jobId = 0);
  /// Records the medium of the job: its name, nominal capacity and 1x rate.
  void setMedium(const std::string& name, long long capacityBytes, double oneXRate);
  /// Records the bytes a tool reported for the current run; a total below 0 is unknown.
  void reportBytes(long long done, long long total) { reportBytesAt(done, total, Clock::now()); }
  /// The same, reported at `now`.
  void reportBytesAt(long long done, long long total, Clock::time_point now);
  /// Forgets the bytes of the previous run (a new run or phase starts).
  void forgetBytes();
  /// Clears the job record: the device has no job.
  void endJob();
  /// A copy of the job record, its time left counted down to now.
  DeviceJob job() const { return jobAt(Clock::now()); }
  /// The same, counted down to `now`.
  DeviceJob jobAt(Clock::time_point now) const;

 private:
  /// One report of the run: when it came and the bytes done then.
  struct Report {
    Clock::time_point at;
    long long bytes;
  };

  /// Forgets the reports of the run, the base of its rate and time left (under the lock).
  void forgetReports();

  mutable std::mutex jobMutex_;
  DeviceJob job_;
  // The run's reports of the last kRateWindow, and the newest one before it as the base.
  std::deque<Report> reports_;
  double leftAtReport_ = -1;  // seconds left as of the last report; -1 when unknown
};

/// Who reserved a writer, copied when it was reserved so that the status page never reads a
/// connection that has ended.
struct SlotOwner {
  std::string user;
  std::string peer;
  int jobId = 0;  // the job it holds the device or waits for; 0 when none
};

/// The slots of the readers or of the writers, indexed by device number, with the mutex under
/// which a free device is chosen.
class DeviceTable {
 public:
  static constexpr int kSlots = 10;

  DeviceSlot& operator[](int index) { return slots_[index]; }

  /// Takes the lowest-numbered free slot among the first `configured` ones (state 1) and
  /// returns its number, or -1 when none is free.
  int takeFree(int configured);
  /// Records the connection that reserved the slot.
  void setOwner(int index, const QueueClient* owner, const std::string& user,
                const std::string& peer);
  /// The owner recorded for the slot; empty texts when it has none.
  SlotOwner ownerOf(int index);
  /// Gives the device back: state free, no owner.
  void release(int index);

 private:
  std::mutex mutex_;
  DeviceSlot slots_[kSlots];
  SlotOwner owners_[kSlots];
};

/// The readers' and the writers' tables, as the daemon hands them to a reservation.
struct DeviceTables {
  DeviceTable& readers;
  DeviceTable& writers;
};

}  // namespace emberd
