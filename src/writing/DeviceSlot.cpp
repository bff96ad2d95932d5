#include "writing/DeviceSlot.h"

namespace emberd {

DeviceTable readerSlots;
DeviceTable writerSlots;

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
  slots_[index].owner = nullptr;
  owners_[index] = SlotOwner{};
}

}  // namespace emberd
