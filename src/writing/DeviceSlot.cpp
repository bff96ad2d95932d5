// DeviceSlot and DeviceTable: the job record of a device, its byte reports with their rate and
// time left, and taking and giving back free devices.
#include "writing/DeviceSlot.h"

#include <algorithm>

namespace emberd {

void DeviceSlot::beginJob(const char* kind, const std::string& user, const std::string& peer,
                          int jobId) {
  std::lock_guard<std::mutex> guard(jobMutex_);
  job_ = DeviceJob{};
  job_.kind = kind;
  job_.user = user;
  job_.peer = peer;
  job_.jobId = jobId;
  job_.started = time(nullptr);
  forgetReports();
}

void DeviceSlot::setMedium(const std::string& name, long long capacityBytes, double oneXRate) {
  std::lock_guard<std::mutex> guard(jobMutex_);
  job_.medium = name;
  job_.capacityBytes = capacityBytes;
  job_.oneXRate = oneXRate;
}

void DeviceSlot::reportBytesAt(long long done, long long total, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(jobMutex_);
  // A count that goes back starts a new run: its rate has a new base.
  if (done < job_.bytesDone) forgetReports();
  reports_.push_back(Report{now, done});
  // The oldest report kept is the newest one at least a window old: the rate spans the whole
  // window once the run is that long.
  while (reports_.size() > 2 && reports_[1].at <= now - kRateWindow) reports_.pop_front();
  const Report& base = reports_.front();
  const double seconds = std::chrono::duration<double>(now - base.at).count();
  // In doubles: a tool's counts are outside text and may be anything a long long holds.
  if (seconds > 0 && done >= base.bytes) {
    job_.rate = (static_cast<double>(done) - static_cast<double>(base.bytes)) / seconds;
  }
  job_.bytesDone = done;
  job_.bytesTotal = total;
  job_.secondsLeft = -1;
  leftAtReport_ = job_.rate > 0 && total >= done
                      ? (static_cast<double>(total) - static_cast<double>(done)) / job_.rate
                      : -1;
}

void DeviceSlot::forgetBytes() {
  std::lock_guard<std::mutex> guard(jobMutex_);
  job_.bytesDone = -1;
  job_.bytesTotal = -1;
  job_.rate = -1;
  forgetReports();
}

void DeviceSlot::forgetReports() {
  reports_.clear();
  job_.rate = -1;
  job_.secondsLeft = -1;
  leftAtReport_ = -1;
}

void DeviceSlot::endJob() {
  std::lock_guard<std::mutex> guard(jobMutex_);
  job_ = DeviceJob{};
  forgetReports();
}

DeviceJob DeviceSlot::jobAt(Clock::time_point now) const {
  std::lock_guard<std::mutex> guard(jobMutex_);
  DeviceJob copy = job_;
  if (leftAtReport_ >= 0 && !reports_.empty()) {
    const double since = std::chrono::duration<double>(now - reports_.back().at).count();
    copy.secondsLeft = std::max(leftAtReport_ - since, 0.0);
  }
  return copy;
}

int DeviceTable::takeFree(int configured) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (int i = 0; i < configured && i < kSlots; ++i) {
    if (slots_[i].state == DeviceSlot::kFree) {
      // Marked before the mutex is dropped, so two callers cannot get the same device.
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
  // Also ignores the -1 that takeFree returns when nothing was free.
  if (index < 0 || index >= kSlots) return;
  std::lock_guard<std::mutex> guard(mutex_);
  slots_[index].state = DeviceSlot::kFree;
  slots_[index].endJob();
  slots_[index].owner = nullptr;
  owners_[index] = SlotOwner{};
}

}  // namespace emberd
