// ShardedCounter: a count that many threads increase, kept in per-thread slots and summed when
// read.
#pragma once

#include <atomic>
#include <cstddef>

namespace emberd {

/// A process-wide count that many threads increase all the time and that is seldom read:
/// each thread adds to a slot of its own cache line (slots are handed out to threads in
/// turn, so beyond kSlots threads some share one), and a read sums the slots. Where a
/// single counter would be one cache line moving between every core at each increase, the
/// slots stay in their cores. The sum is exact when nobody adds meanwhile.
class ShardedCounter {
 public:
  static constexpr int kSlots = 64;

  ShardedCounter() = default;
  ShardedCounter(const ShardedCounter&) = delete;
  ShardedCounter& operator=(const ShardedCounter&) = delete;

  void add(long amount) {
    slots_[slotOfThisThread()].value.fetch_add(amount, std::memory_order_relaxed);
  }
  long sum() const;

 private:
  static constexpr std::size_t kCacheLine = 64;
  struct alignas(kCacheLine) Slot {
    std::atomic<long> value{0};
  };
  /// The calling thread's slot number, the same for every counter.
  static int slotOfThisThread();

  Slot slots_[kSlots];
};

}  // namespace emberd
