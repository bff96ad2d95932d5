// ThreadPool: handing objects to idle threads or new ones, and the end of threads idle too long.
#include "foundation/ThreadPool.h"

#include <pthread.h>

#include <algorithm>

#include "foundation/Thread.h"

namespace emberd {

ThreadPool::ThreadPool(int maxIdle, std::chrono::seconds idleTime)
    : maxIdle_(maxIdle), idleTime_(idleTime) {}

// Each queued object is taken by one idle thread, or by the new thread started for it:
// while at least as many threads wait as objects are queued, no new one is needed.
// The waiting thread is woken after the lock is given up, so that it does not wake only to
// wait for the lock.
bool ThreadPool::start(Thread* thread) {
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(thread);
    waiting = idle_ >= static_cast<int>(queued_.size());
  }
  if (waiting) {
    workArrived_.notify_one();
    return true;
  }
  pthread_attr_t attributes;
  bool started = pthread_attr_init(&attributes) == 0;
  if (started) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, Thread::kStackSize);
    pthread_t id;
    started = pthread_create(&id, &attributes, &ThreadPool::body, this) == 0;
    pthread_attr_destroy(&attributes);
  }
  return started || !withdraw(thread);
}

bool ThreadPool::withdraw(Thread* thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find(queued_.begin(), queued_.end(), thread);
  if (found == queued_.end()) return false;
  queued_.erase(found);
  return true;
}

int ThreadPool::idleThreads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_;
}

void* ThreadPool::body(void* pool) {
  static_cast<ThreadPool*>(pool)->serve();
  return nullptr;
}

void ThreadPool::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (queued_.empty()) {
      if (idle_ >= maxIdle_) return;
      ++idle_;
      bool arrived = workArrived_.wait_for(lock, idleTime_, [this] { return !queued_.empty(); });
      --idle_;
      if (!arrived) return;
    }
    Thread* thread = queued_.front();
    queued_.pop_front();
    lock.unlock();
    Thread::runToEnd(thread);
    lock.lock();
  }
}

}  // namespace emberd
