// ShardedCounter: handing out the slots to threads and summing them.
#include "foundation/ShardedCounter.h"

namespace emberd {

namespace {
std::atomic<int> slotsHandedOut{0};
}

int ShardedCounter::slotOfThisThread() {
  // The 65th thread draws 64, and 64 % 64 puts it in slot 0.
  thread_local const int slot = slotsHandedOut.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

long ShardedCounter::sum() const {
  long total = 0;
  for (const Slot& slot : slots_) total += slot.value.load(std::memory_order_relaxed);
  return total;
}

}  // namespace emberd
