// Tests of ThreadPool: every object runs and is deleted, as many at once as are started, idle
// threads are reused and end.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/NeverDestroyed.h"
#include "foundation/Thread.h"
#include "foundation/ThreadPool.h"
#include "support/Polling.h"

namespace emberd {
namespace {

using std::chrono::seconds;
using test_support::eventually;
using test_support::kPatience;

/// Work for the pool: runs `work`, and counts its deletion.
class Task : public Thread {
 public:
  Task(std::function<void()> work, std::atomic<int>& deleted)
      : work_(std::move(work)), deleted_(deleted) {}
  ~Task() override { ++deleted_; }

 protected:
  void run() override { work_(); }

 private:
  std::function<void()> work_;
  // The counter belongs to the test and has to outlive the task, which a pool thread deletes.
  std::atomic<int>& deleted_;
};

/// A pool is never destroyed while its idle threads wait in it: each test's pool lives on.
template <int maxIdle, int idleSeconds>
ThreadPool& pool() {
  struct Holder {
    ThreadPool pool{maxIdle, seconds(idleSeconds)};
  };
  // Each pair of template arguments has its own static pool: pool<4, 60> and pool<4, 1> share no
  // idle threads, while two tests using the same pair would.
  static NeverDestroyed<Holder> holder;
  return holder.value.pool;
}

TEST(ThreadPoolTest, RunsEveryObjectAndDeletesIt) {
  ThreadPool& threads = pool<4, 60>();
  std::atomic<int> ran{0};
  std::atomic<int> deleted{0};
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(threads.start(new Task([&ran] { ++ran; }, deleted)));
  }
  ASSERT_TRUE(eventually([&] { return deleted == 200; }));
  EXPECT_EQ(ran, 200);
}

TEST(ThreadPoolTest, RunsAsManyObjectsAtOnceAsAreStarted) {
  // Every object waits for all the others: with fewer threads than objects none would end.
  ThreadPool& threads = pool<2, 60>();
  constexpr int kObjects = 16;
  std::mutex mutex;
  std::condition_variable allThere;
  int there = 0;
  std::atomic<int> metAll{0};
  std::atomic<int> deleted{0};
  for (int i = 0; i < kObjects; ++i) {
    threads.start(new Task(
        [&] {
          std::unique_lock<std::mutex> lock(mutex);
          if (++there == kObjects) allThere.notify_all();
          // Waiting releases the mutex, which lets the next object in to count itself. The
          // sixteenth finds the condition true and does not wait. With too few threads the waits
          // run out and metAll stays below 16.
          if (allThere.wait_for(lock, kPatience, [&] { return there == kObjects; })) ++metAll;
        },
        deleted));
  }
  ASSERT_TRUE(eventually([&] { return deleted == kObjects; }));
  EXPECT_EQ(metAll, kObjects);
  EXPECT_TRUE(eventually([&] { return threads.idleThreads() == 2; }))
      << "at most two wait for more";
}

TEST(ThreadPoolTest, TheNextObjectRunsOnTheThreadThatWaits) {
  ThreadPool& threads = pool<1, 60>();
  std::atomic<int> deleted{0};
  pthread_t first{};
  pthread_t second{};
  threads.start(new Task([&] { first = pthread_self(); }, deleted));
  // The deletion count alone does not show that the thread is back waiting, and the second object
  // must find it there.
  ASSERT_TRUE(eventually([&] { return deleted == 1 && threads.idleThreads() == 1; }));
  threads.start(new Task([&] { second = pthread_self(); }, deleted));
  ASSERT_TRUE(eventually([&] { return deleted == 2; }));
  EXPECT_TRUE(pthread_equal(first, second));
}

TEST(ThreadPoolTest, AnIdleThreadEndsAfterTheIdleTime) {
  ThreadPool& threads = pool<4, 1>();
  std::atomic<int> deleted{0};
  threads.start(new Task([] {}, deleted));
  ASSERT_TRUE(eventually([&] { return deleted == 1; }));
  EXPECT_TRUE(eventually([&] { return threads.idleThreads() == 0; }));
}

}  // namespace
}  // namespace emberd
