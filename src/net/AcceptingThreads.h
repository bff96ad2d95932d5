#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace emberd {

class ServerSocket;
class Socket;

/// The threads of a listening socket: each of them waits in accept() on the listener itself
/// and serves the connection it accepted in the same thread, for as long as the connection
/// lasts, and then goes back to accept() the next one. No thread hands connections to another,
/// so a burst of short connections (web clients) is spread over the waiting threads by the
/// kernel without a wake-up in between, and nothing is done one connection at a time.
/// Whenever a thread takes a connection and fewer than `minWaiting` are left waiting, it starts
/// another before it serves, so that every connection still has a thread of its own and the
/// listener is never without one. A thread whose connection is done does not wait again when
/// `maxWaiting` wait already; one that waited `idleTime` for nothing ends while more than
/// `minWaiting` wait. Lives as long as the process: the threads are detached, never joined.
class AcceptingThreads {
 public:
  /// Serves one accepted connection; what it throws is logged and ends only that connection.
  using Serve = std::function<void(std::unique_ptr<Socket>)>;

  AcceptingThreads(ServerSocket& listener, Serve serve, int minWaiting, int maxWaiting,
                   std::chrono::seconds idleTime);
  AcceptingThreads(const AcceptingThreads&) = delete;
  AcceptingThreads& operator=(const AcceptingThreads&) = delete;

  /// Starts the threads (minWaiting of them, less one for the calling thread) and makes the
  /// calling thread one of them for good: it accepts and serves until the process ends.
  [[noreturn]] void run();

  /// Threads waiting in (or on their way to) accept() just now.
  int waitingThreads();

 private:
  static void* body(void* self);
  /// Accepts and serves until the thread is not needed any more; a `permanent` one never ends.
  void acceptAndServe(bool permanent);
  /// Logs the failure of an accept and pauses: a full descriptor table must not spin.
  void pauseAfterFailedAccept();
  /// Counts the accepted connection's thread out of the waiting ones and starts another when
  /// too few are left. False when this thread is the last one that could accept and no other
  /// could be started: then it must not go away to serve.
  bool takeConnection();
  /// Counts the thread among the waiting ones again; false when enough wait (it ends).
  bool comeBack(bool permanent);
  /// Whether a thread that waited in vain may end (and then counts it out).
  bool leaveWhenSpare();
  /// Starts one more accepting thread, counted as waiting at once; false when it cannot.
  bool startThread();

  ServerSocket& listener_;
  const Serve serve_;
  const int minWaiting_;
  const int maxWaiting_;
  std::mutex mutex_;
  int waiting_ = 0;
  std::atomic<int> accepted_{0};
};

}  // namespace emberd
