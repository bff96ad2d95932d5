// AdaptiveMutex: a mutex that spins a moment before it sleeps, for the log's short, busy lock.
#pragma once

#include <pthread.h>

namespace emberd {

/// A mutex that spins for a short while before it puts the thread to sleep: for a lock held
/// only for a moment and taken by many threads at once (the log's), where a sleep and a wake-up
/// cost far more than the wait. Usable with std::lock_guard and std::unique_lock.
class AdaptiveMutex {
 public:
  AdaptiveMutex();
  ~AdaptiveMutex();
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

 private:
  pthread_mutex_t mutex_;
};

}  // namespace emberd
