// ClientPortLoop: the client port's event loops, which answer complete page requests themselves and
// hand every other connection to a connection thread.
#pragma once

#include <chrono>
#include <list>
#include <memory>
#include <string>

#include "foundation/Descriptor.h"

namespace emberd {

class HTTPRequest;
class ServerSocket;
class Socket;
class Thread;
class ThreadPool;

/// One of the client port's event loops, one per core, all on the same listening socket
/// (each woken alone for a new connection). A loop accepts, waits for the client's first
/// words without blocking, answers complete HTTP requests itself and closes those connections
/// gracefully (shut down, the rest of the input drained for at most the drain time) while it
/// serves others. Everything else goes to a connection thread of `threads` (an Emberd), with
/// its input untouched: a "KLNX" request, a request for a file (sent as it is read, however
/// large), a request not complete in what has arrived, a client
/// that closed without a word, and a client silent for the whole greeting wait (counted from
/// the accept), which the thread greets. An answer the client does not take at once is
/// written by a thread too, so no client makes a loop wait.
///
/// A loop is not tied to a thread. When it finds a connection that it gives to a connection
/// thread (other than one silent for the whole wait), the thread running the loop serves that
/// connection itself, at once, and hands the loop on to a thread of `threads`: the client
/// waits for no thread to wake, and the loop goes on meanwhile. Exactly one thread runs a loop
/// at any time; the one that served the connection then returns to `threads` as any other.
class ClientPortLoop {
 public:
  ClientPortLoop(ServerSocket& listener, ThreadPool& threads);
  ~ClientPortLoop();
  ClientPortLoop(const ClientPortLoop&) = delete;
  ClientPortLoop& operator=(const ClientPortLoop&) = delete;

  /// Makes `listener` non-blocking and starts `loops` loops on threads of `threads`, the
  /// calling thread waiting for good (running a loop itself when `threads` has no thread for
  /// it). `threads` must live as long as the process.
  [[noreturn]] static void serve(ServerSocket& listener, ThreadPool& threads, int loops);

  /// Unblocks SIGTERM in the calling thread (the daemon starts its threads with it blocked).
  static void takeTermination();

  /// Makes the loop's epoll instance and watches the listener; false (logged) when it cannot
  /// be made.
  bool open();
  /// Runs the (opened) loop in the calling thread until it has handed itself on to another
  /// thread; returns the connection thread object that the caller runs then.
  std::unique_ptr<Thread> run();

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection;
  using Connections = std::list<std::unique_ptr<Connection>>;
  class AnswerRest;
  class Turn;

  void acceptWaiting();
  /// Watches the new connection for its first words; null when a thread took it at once.
  Connection* startWaiting(std::unique_ptr<Socket> socket);
  /// Gives the connection a connection thread that waits at most `silenceMillis` for it.
  void startThread(std::unique_ptr<Socket> socket, int silenceMillis);
  void onReadable(Connection* connection);
  void readFirstWords(Connection* connection);
  /// Answers the request in the loop, or leaves what the client did not take to a thread.
  void answer(Connection* connection, HTTPRequest& request);
  /// Stops watching the connection and gives it to a connection thread (see startThread).
  void handOver(Connection* connection, int silenceMillis);
  /// Stops watching the connection and keeps it for the thread running the loop (served_).
  void serveHere(Connection* connection, int silenceMillis);
  /// Starts a thread of `threads` that runs the loop on; false when none can be had.
  bool moveToAnotherThread();
  /// Shuts the connection down and drains it now or, when more may come, later.
  void close(Connection* connection);
  /// Ends the watch of the connection's descriptor (see the definition for why it matters).
  void stopWatching(int fd);
  /// Drains what has arrived; true when the input has ended (or failed).
  static bool drainArrived(int fd);
  void expire();
  int millisToNextDeadline() const;
  void watchListener(bool watch);
  /// Takes the connection out of its list; the caller owns it now.
  std::unique_ptr<Connection> take(Connection* connection);

  ServerSocket& listener_;
  ThreadPool& threads_;
  Descriptor epoll_;
  bool listenerWatched_ = false;
  Clock::time_point listenerPausedUntil_{};
  Connections waiting_;             // for their first words, in the order of their deadlines
  Connections draining_;            // shut down, in the order of their deadlines
  std::unique_ptr<Thread> served_;  // the connection thread object found for this thread
  std::unique_ptr<char[]> peeked_;  // a client's first words, looked at
};

}  // namespace emberd
