/*
 * Runs a listener's connections on detached threads that accept and serve in turn. run() starts
 * them and joins in, and acceptAndServe() is the loop for both kinds; the object must outlive
 * them, since body() gets a bare pointer to it. waiting_, guarded by mutex_, steers the pool:
 * takeConnection() lowers it before serving, comeBack() raises it afterwards, and leaveWhenSpare()
 * lowers it when a wait brought nothing.
 */
#include "net/AcceptingThreads.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Thread.h"
#include "net/ServerSocket.h"
#include "net/Socket.h"

namespace emberd {

// Clamps the limits so that 1 <= minWaiting_ <= maxWaiting_: 0 and 0 become 1 and 1, 4 and 2
// become 4 and 4.
AcceptingThreads::AcceptingThreads(ServerSocket& listener, Serve serve, int minWaiting,
                                   int maxWaiting, std::chrono::seconds idleTime)
    : listener_(listener),
      serve_(std::move(serve)),
      minWaiting_(std::max(minWaiting, 1)),
      maxWaiting_(std::max(maxWaiting, std::max(minWaiting, 1))) {
  listener_.setAcceptTimeout(static_cast<int>(idleTime.count()));
}

void AcceptingThreads::run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++waiting_;  // the calling thread
  }
  // The caller counts as the first, so a minWaiting_ of 4 starts three; a failed start ends the
  // loop and serving begins with fewer.
  for (int started = 1; started < minWaiting_ && startThread(); ++started) {
  }
  acceptAndServe(true);
  abort();  // a permanent thread does not come back
}

int AcceptingThreads::waitingThreads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

void* AcceptingThreads::body(void* self) {
  static_cast<AcceptingThreads*>(self)->acceptAndServe(false);
  return nullptr;
}

bool AcceptingThreads::startThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the thread exists, so that others deciding meanwhile see it on its way;
    // undone below when creation fails.
    ++waiting_;
  }
  pthread_attr_t attributes;
  bool started = pthread_attr_init(&attributes) == 0;
  if (started) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, Thread::kStackSize);
    pthread_t id;
    started = pthread_create(&id, &attributes, &AcceptingThreads::body, this) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) {
    std::lock_guard<std::mutex> lock(mutex_);
    --waiting_;
  }
  return started;
}

void AcceptingThreads::acceptAndServe(bool permanent) {
  for (;;) {
    log.print(4, "waiting for request...");
    std::unique_ptr<Socket> socket;
    try {
      socket.reset(listener_.acceptWithinTimeout());
    } catch (...) {
      pauseAfterFailedAccept();
      continue;
    }
    if (!socket) {
      if (!permanent && leaveWhenSpare()) return;
      continue;
    }
    log.printf(4, "Connection %d accepted", ++accepted_);
    // Without a thread of its own the connection is closed, as when the accept loop could not
    // start one: this thread stays at the listener for the others.
    if (!takeConnection()) continue;
    try {
      serve_(std::move(socket));
    } catch (...) {
      Exception::logCurrent("Exception: ");
    }
    if (!comeBack(permanent)) return;
  }
}

// Identical log lines are counted, so a lasting failure does not flood the log.
void AcceptingThreads::pauseAfterFailedAccept() {
  Exception::logCurrent("Exception: ");
  sleep(1);
}

bool AcceptingThreads::takeConnection() {
  bool replace;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --waiting_;
    replace = waiting_ < minWaiting_;
  }
  if (!replace || startThread()) return true;
  // The lock was free during startThread(), so another thread may have come back to wait; if none
  // has, this one counts itself in again.
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_ > 0) return true;
  ++waiting_;
  return false;
}

bool AcceptingThreads::comeBack(bool permanent) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!permanent && waiting_ >= maxWaiting_) return false;
  ++waiting_;
  return true;
}

bool AcceptingThreads::leaveWhenSpare() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Test and decrement share one lock: with minWaiting_ 2 and 3 waiting, two threads timing out
  // together cannot both leave.
  if (waiting_ <= minWaiting_) return false;
  --waiting_;
  return true;
}

}  // namespace emberd
