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
class ClientPortLoop {
 public:
  ClientPortLoop(ServerSocket& listener, ThreadPool& threads);
  ~ClientPortLoop();
  ClientPortLoop(const ClientPortLoop&) = delete;
  ClientPortLoop& operator=(const ClientPortLoop&) = delete;

  /// Makes `listener` non-blocking, starts `loops` loops less one and runs the last in the
  /// calling thread, for good. `threads` must live as long as the process.
  [[noreturn]] static void serve(ServerSocket& listener, ThreadPool& threads, int loops);

  /// Runs the loop; returns only when its epoll instance cannot be made.
  void run();

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection;
  using Connections = std::list<std::unique_ptr<Connection>>;
  class AnswerRest;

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
  Connections waiting_;   // for their first words, in the order of their deadlines
  Connections draining_;  // shut down, in the order of their deadlines
};

}  // namespace emberd
