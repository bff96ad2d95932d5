// ClientPortLoop: the client port's event loops, which answer complete page requests themselves and
// hand every other connection to a connection thread.
#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Descriptor.h"

namespace emberd {

class HTTPRequest;
class ProtocolConnection;
class ServerSocket;
class Socket;
class Thread;
class ThreadPool;

/// One of the client port's event loops, one per core, all on the same listening socket
/// (each woken alone for a new connection), or the TLS port's loop. A loop accepts and reads
/// the client's first bytes without blocking, keeping them while it waits for more, so that a
/// connection with nothing for a thread to do holds none. It answers complete HTTP requests
/// itself and closes those connections gracefully (shut down, the rest of the input drained
/// for at most the drain time) while it serves others; it ends a request that cannot be parsed
/// or does not come whole in the request's read time as a thread would; it greets a "KLNX"
/// client itself when the greeting fits the send buffer. Everything else goes to a connection
/// thread of `threads` (an Emberd) with the bytes read in front of its input: a request for a
/// file (sent as it is read, however large), a request larger than the loop reads, a "KLNX"
/// client with a large greeting, and a client silent for the whole greeting wait (counted from
/// the accept), which the thread greets. An answer the client does not take at once is written
/// by a thread too, so no client makes a loop wait.
///
/// A protocol connection of the client port waits in its loop between commands (parked): when
/// more arrives, a thread serves the command lines that have come (goOn) and gives it back;
/// when its idle time is up, a thread closes it. A connection that is done is shut down and
/// drained by its loop. On the TLS port the loop runs the handshake without waiting and reads
/// inside TLS; the connection then goes to a thread, which keeps it to the end.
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

  /// Makes `listener` non-blocking and starts `loops` loops on threads of `threads` (or, when
  /// it has none, one on a thread of its own), and returns. For the TLS port, whose loops run
  /// each handshake and wait for the client's first words, then give the connection to a
  /// connection thread with what it has sent. False (logged) when no loop could be made.
  static bool start(ServerSocket& listener, ThreadPool& threads, int loops);

  /// Unblocks SIGTERM in the calling thread (the daemon starts its threads with it blocked).
  static void takeTermination();

  /// Makes the loop's epoll instance and watches the listener; false (logged) when it cannot
  /// be made.
  bool open();
  /// Runs the (opened) loop in the calling thread until it has handed itself on to another
  /// thread; returns the connection thread object that the caller runs then.
  std::unique_ptr<Thread> run();

  /// In a connection thread: serves the command lines of `connection` that have arrived, and
  /// then lets it wait in this loop for more, or closes it when it is done.
  void goOn(std::unique_ptr<ProtocolConnection> connection);

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection;
  using Connections = std::list<std::unique_ptr<Connection>>;
  class AnswerRest;
  class Turn;
  class Resume;

  void acceptWaiting();
  /// Watches a connection of the TLS port through its handshake.
  void startHandshake(std::unique_ptr<Socket> socket);
  void stepHandshake(Connection* connection);
  /// What the client has sent so far, read (inside TLS on the TLS port) and kept with the
  /// connection: `got` is their count; `ended` is set when no more can come.
  const char* arrivedBytes(Connection* connection, ssize_t& got, bool& ended);
  /// Readies the connection for a connection thread: what was read of it goes back in front
  /// of its input, and its descriptor blocks again.
  void prepareForThread(Connection& connection);
  /// Keeps the new connection for its first words (not watched yet); null when it cannot be.
  Connection* startWaiting(std::unique_ptr<Socket> socket);
  /// Gives the connection a connection thread that waits at most `silenceMillis` for it.
  void startThread(std::unique_ptr<Socket> socket, int silenceMillis);
  void onReady(Connection* connection, uint32_t events);
  /// Reads what has arrived and serves the connection when its request is there (or it
  /// ended); `timeIsUp`: the request's read time has run out. True while it waits on.
  bool readFirstWords(Connection* connection, bool timeIsUp = false);
  /// Watches the connection's descriptor for `events` (epoll); false when it cannot be.
  bool watch(Connection* connection, uint32_t events);
  /// Ends the watch of a watched connection (see stopWatching).
  void unwatch(Connection& connection);
  /// Greets a "KLNX" client in the loop (see the definition).
  /// `requestBytes`: what the request line took of the bytes read; `lineFeedMayFollow`: it
  /// ended in a lone CR.
  void greetHere(Connection* connection, size_t requestBytes, bool lineFeedMayFollow);
  /// Keeps the connection watched until its request is complete (or its time is up).
  void awaitRestOfRequest(Connection* connection);
  /// Ends a connection whose request cannot be parsed (`error`), as a thread would.
  void refuse(Connection* connection, const std::string& error);
  /// Appends the connection to `list`; returns it.
  Connection* put(std::unique_ptr<Connection> connection, Connections& list);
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
  /// As close() for a connection taken out of its list already; `watched`: by this loop.
  void closeOwned(std::unique_ptr<Connection> owned, bool watched);
  /// From any thread: the connection waits in this loop for its next command line.
  void park(std::unique_ptr<ProtocolConnection> connection);
  /// From any thread: the connection is shut down and drained by this loop.
  void closeLater(std::unique_ptr<Socket> socket);
  /// Takes what threads gave back (park, closeLater) into the loop.
  void takeReturned();
  void watchParked(std::unique_ptr<ProtocolConnection> protocol);
  /// A parked connection's client has sent something (or gone): a thread serves it.
  void resume(Connection* connection);
  /// Ends a parked connection whose client has gone, in the loop (see endsWithoutWork).
  void endHere(Connection* connection);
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
  const bool secure_;  // the TLS port's loop
  Descriptor epoll_;
  bool listenerWatched_ = false;
  Clock::time_point listenerPausedUntil_{};
  Connections handshaking_;  // TLS port: in their handshake, in the order of deadlines
  Connections waiting_;      // for their first words, in the order of their deadlines
  Connections requesting_;   // for the rest of their request, likewise
  Connections draining_;     // shut down, in the order of their deadlines
  Connections parked_;       // protocol connections between commands, without a limit
  Connections parkedIdle_;   // the same with an idle limit, in the order of their limits
  Descriptor wakeup_;        // an eventfd: threads have given something back
  std::mutex returnedLock_;  // guards the two lists below, filled by threads
  std::vector<std::unique_ptr<ProtocolConnection>> returnedToWait_;
  std::vector<std::unique_ptr<Socket>> returnedToClose_;
  std::vector<epoll_event> unhandled_;  // of the last wait, for the loop's next thread
  std::unique_ptr<Thread> served_;      // the connection thread object found for this thread
  std::unique_ptr<char[]> peeked_;      // a client's first bytes, as they are read
};

}  // namespace emberd
