#pragma once

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

namespace emberd {

class QueueClient;

/// What one reader or writer is doing, as the tool drivers update it and the status page
/// shows it. The thread that holds the device writes the fields; the status page reads them
/// without a lock, so each is atomic on its own.
struct DeviceSlot {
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
    state = newState;
  }
};

/// Who reserved a writer, copied when it was reserved so that the status page never reads a
/// connection that has ended.
struct SlotOwner {
  std::string user;
  std::string peer;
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

extern DeviceTable readerSlots;
extern DeviceTable writerSlots;

}  // namespace emberd
