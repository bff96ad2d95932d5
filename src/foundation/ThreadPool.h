// ThreadPool: threads that wait idle for the next Thread object to run instead of ending.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace emberd {

class Thread;

/// Threads that outlive the work they ran: a Thread handed to start() runs on a thread that
/// waits idle in the pool, or on a new one when none is idle, so that there is never a wait
/// for a busy one and as many objects run at once as are started. When its object is done a
/// thread waits for the next one, unless `maxIdle` threads wait already or nothing came for
/// `idleTime`; then it ends. Starting and ending a thread (its stack mapped, released, the
/// address space changed under its lock in every core) costs far more than handing it work.
/// Lives as long as the process: its threads are detached and never joined.
class ThreadPool {
 public:
  ThreadPool(int maxIdle, std::chrono::seconds idleTime);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  /// Runs `thread`'s run() and then deletes it, as Thread::start does. Returns whether it was
  /// handed to a thread; if not, the object stays with the caller.
  bool start(Thread* thread);

  /// Threads waiting for work just now.
  int idleThreads();

 private:
  static void* body(void* pool);
  void serve();
  /// Takes `thread` back out of the queue; false when a thread has taken it meanwhile.
  bool withdraw(Thread* thread);

  const int maxIdle_;
  const std::chrono::seconds idleTime_;
  std::mutex mutex_;
  std::condition_variable workArrived_;
  std::deque<Thread*> queued_;
  int idle_ = 0;
};

}  // namespace emberd
