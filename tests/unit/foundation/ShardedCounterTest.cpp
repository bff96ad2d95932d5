// Tests of ShardedCounter: the sum of what every thread added, also in StringBuffer's count of
// created buffers.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "foundation/ShardedCounter.h"
#include "foundation/StringBuffer.h"

namespace emberd {
namespace {

// More threads than slots, so that some share one: no addition may get lost.
TEST(ShardedCounter, SumsWhatEveryThreadAdded) {
  ShardedCounter counter;
  constexpr int kThreads = ShardedCounter::kSlots + 8;
  constexpr int kAdds = 1000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&counter] {
      for (int j = 0; j < kAdds; ++j) counter.add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  counter.add(-5);
  EXPECT_EQ(counter.sum(), static_cast<long>(kThreads) * kAdds - 5);
}

TEST(StringBuffer, CreatedCountsBuffersOfEveryThread) {
  {
    // Many alive at once first: the count report (a line built of buffers itself) is not
    // due again while only a few are alive below.
    std::vector<std::unique_ptr<StringBuffer>> held;
    for (int i = 0; i < 50; ++i) held.push_back(std::make_unique<StringBuffer>(1));
  }
  const long before = StringBuffer::created();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int j = 0; j < 100; ++j) StringBuffer buffer(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(StringBuffer::created(), before + 400);
}

}  // namespace
}  // namespace emberd
