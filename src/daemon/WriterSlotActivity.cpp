// WriterSlotActivity: the test of the configured writers' states and buffer levels.
#include "daemon/WriterSlotActivity.h"

#include "config/Config.h"
#include "daemon/DeviceSlots.h"

namespace emberd {

bool WriterSlotActivity::aWriterNeedsTheDisk() {
  const int writers = config.nWriters < DeviceTable::kSlots ? config.nWriters : DeviceTable::kSlots;
  for (int w = 0; w < writers; ++w) {
    if (writerSlots[w].state == DeviceSlot::kWriting && writerSlots[w].level <= 99) return true;
  }
  return false;
}

}  // namespace emberd
