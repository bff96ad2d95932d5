// DeviceSlot and DeviceTable: the job record of a device, its byte reports with their rate, and
// taking and giving back free devices.
#include "writing/DeviceSlot.h"

namespace emberd {

void DeviceSlot::beginJob(const char* kind, const std::string& user, const std::string& peer,
                          int jobId) {
  std::lock_guard<std::mutex> guard(jobMutex_);
  job_ = DeviceJob{kind, user, peer, jobId, time(nullptr)};
  firstBytes_ = -1;
}

void DeviceSlot::reportBytes(long long done, long long total) {
  std::lock_guard<std::mutex> guard(jobMutex_);
  const Clock::time_point now = Clock::now();
  // A count that goes back starts a new run: its rate has a new base.
  if (firstBytes_ < 0 || done < job_.bytesDone) {
    firstReport_ = now;
    firstBytes_ = done;
    job_.rate = -1;
  } else {
    const double seconds = std::chrono::duration<double>(now - firstReport_).count();
    if (seconds > 0 && done > firstBytes_) job_.rate = (done - firstBytes_) / seconds;
  }
  job_.bytesDone = done;
  job_.bytesTotal = total;
}

void DeviceSlot::forgetBytes() {
  std::lock_guard<std::mutex> guard(jobMutex_);
  job_.bytesDone = -1;
  job_.bytesTotal = -1;
  job_.rate = -1;
  firstBytes_ = -1;
}

void DeviceSlot::endJob() {
  std::lock_guard<std::mutex> guard(jobMutex_);
  job_ = DeviceJob{};
  firstBytes_ = -1;
}

DeviceJob DeviceSlot::job() const {
  std::lock_guard<std::mutex> guard(jobMutex_);
  return job_;
}

int DeviceTable::takeFree(int configured) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (int i = 0; i < configured && i < kSlots; ++i) {
    if (slots_[i].state == DeviceSlot::kFree) {
      slots_[i].state = DeviceSlot::kReserved;
      return i;
    }
  }
  return -1;
}

void DeviceTable::setOwner(int index, const QueueClient* owner, const std::string& user,
                           const std::string& peer) {
  std::lock_guard<std::mutex> guard(mutex_);
  slots_[index].owner = owner;
  owners_[index] = SlotOwner{user, peer};
}

SlotOwner DeviceTable::ownerOf(int index) {
  std::lock_guard<std::mutex> guard(mutex_);
  return slots_[index].owner ? owners_[index] : SlotOwner{};
}

void DeviceTable::release(int index) {
  if (index < 0 || index >= kSlots) return;
  std::lock_guard<std::mutex> guard(mutex_);
  slots_[index].state = DeviceSlot::kFree;
  slots_[index].endJob();
  slots_[index].owner = nullptr;
  owners_[index] = SlotOwner{};
}

}  // namespace emberd
