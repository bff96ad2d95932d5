// The event loops of the client port and the TLS port. Most clients of the port are browsers
// asking for one page per connection; a loop answers them without a thread switch per
// connection. Anything a loop could only serve by waiting goes to a connection thread with the
// bytes read in front of its input, so the threads see what they always saw; connections that
// wait for their client (for the first words, the rest of a request, the next command line)
// wait here, not in a thread.
#include "daemon/ClientPortLoop.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "daemon/Emberd.h"
#include "daemon/ProtocolConnection.h"
#include "daemon/Server.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/NeverDestroyed.h"
#include "foundation/Thread.h"
#include "foundation/ThreadPool.h"
#include "net/BufferedInputStream.h"
#include "net/PeekedInput.h"
#include "net/PrintWriter.h"
#include "net/ServerSocket.h"
#include "net/Socket.h"
#include "net/TlsStream.h"
#include "web/HTTPRequest.h"
#include "web/HTTPServer.h"

namespace emberd {

namespace {

constexpr int kEventsPerWait = 64;
/// Connections accepted per wake-up at most, so that one loop does not take a whole burst.
constexpr int kAcceptsPerWake = 1;
constexpr auto kPauseAfterFailedAccept = std::chrono::seconds(1);

/// Numbers the accepted connections of all loops, for the log.
std::atomic<int> acceptedConnections{0};

/// What the bytes that arrived on a connection make of its request.
struct PeekedRequest {
  std::optional<HTTPRequest> request;  // empty when it is not complete or malformed
  bool ranOut = false;                 // the parse needed more bytes than had arrived
  std::string error;                   // the parse error, when it failed
  size_t requestBytes = 0;             // the bytes the request took
};

/// Parses the request in `arrived` into `peeked.request` (built there: a request's copy costs
/// a buffer for each of its texts). A request that needed more bytes than arrived is not
/// complete, unless `ended` says that no more come: then it is what a thread would read.
void parseArrivedRequest(std::string arrived, bool ended, PeekedRequest& peeked) {
  PeekedInput bytes(std::move(arrived));
  BufferedInputStream in(bytes, Socket::kInputBufferSize);
  try {
    peeked.request.emplace(&in, 0);
    peeked.ranOut = bytes.ranOut();
    peeked.requestBytes = bytes.taken() - static_cast<size_t>(in.bufferedCount());
    if (peeked.ranOut && !ended) peeked.request.reset();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    peeked.ranOut = bytes.ranOut();
    peeked.request.reset();
    peeked.error = owned->message.cString();
  } catch (...) {
    peeked.request.reset();  // out of memory: the thread tries again
    peeked.ranOut = true;
  }
}

int millisUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  // Rounded up: a wait is never cut short.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

struct ClientPortLoop::Connection {
  std::unique_ptr<Socket> socket;  // until it is shut down
  Descriptor drained;              // after that
  bool draining = false;
  bool peerEnded = false;  // the client has shut its side down: what arrived is all
  bool watched = false;    // by the loop's epoll instance
  std::unique_ptr<ProtocolConnection> protocol;  // a parked protocol connection
  std::string arrived;  // what the client sent before it is served, read and kept
  Clock::time_point deadline;
  Connections* list = nullptr;
  Connections::iterator place;

  int fd() const {
    if (draining) return drained.get();
    return protocol ? protocol->fd() : socket->getFD();
  }
};

/// The part of an answer the client did not take at once, written by a thread of its own as
/// a connection thread writes every answer (waiting for the client, for at most the writer's
/// time-out); the access log line follows once it has gone, and then the graceful close.
class ClientPortLoop::AnswerRest : public Thread {
 public:
  AnswerRest(std::unique_ptr<Socket> socket, std::unique_ptr<HTTPServer> web, std::string rest)
      : socket_(std::move(socket)), web_(std::move(web)), rest_(std::move(rest)) {}

 protected:
  void run() override {
    {
      PrintWriter writer(socket_->stream());
      writer.write(rest_.data(), 0, static_cast<int>(rest_.size()));
    }
    web_->writeAccessLog();
    log.debug("threads", "%s", "terminated");
  }

 private:
  std::unique_ptr<Socket> socket_;
  std::unique_ptr<HTTPServer> web_;
  std::string rest_;
};

/// A parked connection's turn in a thread: its arrived command lines are served (or, once it
/// waited too long, it is closed as idle), and then it waits in its loop again.
class ClientPortLoop::Resume : public Thread {
 public:
  enum class Turn { serveArrived, closeIdle, serveToEnd };

  Resume(ClientPortLoop& loop, std::unique_ptr<ProtocolConnection> connection, Turn turn)
      : loop_(loop), connection_(std::move(connection)), turn_(turn) {}

 protected:
  void run() override {
    switch (turn_) {
      case Turn::serveArrived: loop_.goOn(std::move(connection_)); break;
      case Turn::closeIdle:
        connection_->closeIdle();
        loop_.closeLater(connection_->finish());
        break;
      case Turn::serveToEnd: connection_->serveToEnd(); break;
    }
  }

 private:
  ClientPortLoop& loop_;
  std::unique_ptr<ProtocolConnection> connection_;
  Turn turn_;
};

ClientPortLoop::ClientPortLoop(ServerSocket& listener, ThreadPool& threads)
    : listener_(listener),
      threads_(threads),
      secure_(listener.requiresTls()),
      peeked_(std::make_unique_for_overwrite<char[]>(Socket::kInputBufferSize)) {}

ClientPortLoop::~ClientPortLoop() = default;

/// A loop's time in one thread: it runs the loop until the loop has moved on, then serves the
/// connection it kept for itself, and ends (a pool thread goes back to the pool).
class ClientPortLoop::Turn : public Thread {
 public:
  explicit Turn(ClientPortLoop& loop) : loop_(loop) {}

 protected:
  void run() override { Thread::runToEnd(loop_.run().release()); }

 private:
  ClientPortLoop& loop_;
};

// The daemon's threads are started with SIGTERM blocked, so that a SIGTERM sent to the process
// reaches the thread calling serve, the main one, whose handler ends the daemon the orderly way.
// It takes the signal only after starting the loops' threads, which inherit its mask.
void ClientPortLoop::takeTermination() {
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
}

// The loops live as long as the process, here, wherever they run.
void ClientPortLoop::serve(ServerSocket& listener, ThreadPool& threads, int loops) {
  listener.setNonBlocking();
  std::vector<std::unique_ptr<ClientPortLoop>> started;
  while (static_cast<int>(started.size()) < loops) {
    auto loop = std::make_unique<ClientPortLoop>(listener, threads);
    if (!loop->open()) {
      if (!started.empty()) break;
      sleep(1);  // no epoll instance (out of descriptors): tried again
      continue;
    }
    ClientPortLoop& opened = *started.emplace_back(std::move(loop));
    if (!opened.moveToAnotherThread()) {
      log.print(1, "ClientPortLoop: no thread for another loop");
      // This thread runs the loop until its first hand-over and then serves that connection.
      takeTermination();
      Thread::runToEnd(opened.run().release());
      break;
    }
  }
  takeTermination();
  for (;;) pause();
}

bool ClientPortLoop::start(ServerSocket& listener, ThreadPool& threads, int loops) {
  // Loops live as long as the process.
  static NeverDestroyed<std::vector<std::unique_ptr<ClientPortLoop>>> started;
  int opened = 0;
  while (opened < loops) {
    auto loop = std::make_unique<ClientPortLoop>(listener, threads);
    if (!loop->open()) break;
    if (opened == 0) listener.setNonBlocking();
    ClientPortLoop& running = *started.value.emplace_back(std::move(loop));
    ++opened;
    if (!running.moveToAnotherThread()) {
      std::thread([&running] { Thread::runToEnd(running.run().release()); }).detach();
      break;
    }
  }
  return opened > 0;
}

bool ClientPortLoop::open() {
  epoll_ = Descriptor(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_) {
    log.printf(1, "ClientPortLoop: epoll_create1: %s", std::strerror(errno));
    return false;
  }
  wakeup_ = Descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = &wakeup_;
  if (!wakeup_ || epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wakeup_.get(), &event) != 0) {
    log.printf(1, "ClientPortLoop: eventfd: %s", std::strerror(errno));
    wakeup_ = Descriptor();  // protocol connections keep their threads
  }
  watchListener(true);
  log.print(4, "waiting for request...");
  return true;
}

// The events of a wait after the one that found the kept connection are kept for the loop's
// next thread, which handles them before it waits again: the connections are watched
// edge-triggered, and an event not handled would not come again.
std::unique_ptr<Thread> ClientPortLoop::run() {
  epoll_event events[kEventsPerWait];
  for (;;) {
    if (unhandled_.empty()) {
      int ready = epoll_wait(epoll_.get(), events, kEventsPerWait, millisToNextDeadline());
      if (ready > 0) unhandled_.assign(events, events + ready);
    }
    size_t handled = 0;
    for (; handled < unhandled_.size() && !served_; ++handled) {
      const epoll_event& event = unhandled_[handled];
      if (event.data.ptr == nullptr) {
        acceptWaiting();
      } else if (event.data.ptr == &wakeup_) {
        takeReturned();
      } else {
        onReady(static_cast<Connection*>(event.data.ptr), event.events);
      }
    }
    unhandled_.erase(unhandled_.begin(), unhandled_.begin() + static_cast<long>(handled));
    if (served_) {
      std::unique_ptr<Thread> here = std::move(served_);
      if (moveToAnotherThread()) return here;  // the loop is no longer this thread's
      // No thread for the loop: the connection gets one as it always did, or is closed.
      if (threads_.start(here.get())) (void)here.release();
    }
    // Not while events wait: an expired connection goes, and an event may name it.
    if (unhandled_.empty()) expire();
  }
}

bool ClientPortLoop::moveToAnotherThread() {
  try {
    auto turn = std::make_unique<Turn>(*this);
    if (!threads_.start(turn.get())) return false;
    (void)turn.release();  // deletes itself when done
    return true;
  } catch (...) {
    Exception::logCurrent("Exception: ");
    return false;
  }
}

// Every loop watches the listener with EPOLLEXCLUSIVE: a new connection wakes one loop (or a
// few), not all; the one that finds it taken by another goes back to waiting.
void ClientPortLoop::watchListener(bool watch) {
  if (watch == listenerWatched_) return;
  if (watch) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.ptr = nullptr;
    listenerWatched_ = epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.getFD(), &event) == 0;
  } else {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listener_.getFD(), nullptr);
    listenerWatched_ = false;
  }
}

// A failed accept (typically a full descriptor table) is logged as the accept loop always
// logged it, and this loop stops accepting for a second, serving its connections meanwhile.
void ClientPortLoop::acceptWaiting() {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    std::unique_ptr<Socket> socket;
    try {
      socket.reset(listener_.acceptIfWaiting());
    } catch (...) {
      Exception::logCurrent("Exception: ");
      watchListener(false);
      listenerPausedUntil_ = Clock::now() + kPauseAfterFailedAccept;
      return;
    }
    if (!socket) return;
    log.printf(4, "Connection %d accepted", ++acceptedConnections);
    if (socket->needsHandshake()) {
      startHandshake(std::move(socket));
    } else if (Connection* connection = startWaiting(std::move(socket))) {
      // Under load the request is often there by now: read at once, it costs no wait, and
      // the connection is watched only when it has to wait.
      if (readFirstWords(connection) && !watch(connection, EPOLLIN | EPOLLRDHUP | EPOLLET)) {
        // Not watched here: a connection thread waits for the client instead.
        handOver(connection, millisUntil(connection->deadline));
      }
    }
    log.print(4, "waiting for request...");
  }
}

ClientPortLoop::Connection* ClientPortLoop::startWaiting(std::unique_ptr<Socket> socket) {
  try {
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(socket);
    connection->deadline = Clock::now() + std::chrono::milliseconds(Server::kGreetingWaitMillis);
    return put(std::move(connection), waiting_);
  } catch (...) {
    Exception::logCurrent("Exception: ");
    return nullptr;
  }
}

// Edge-triggered, every connection: what has arrived is read to its end (or, for a protocol
// connection, the thread looks until nothing more is there), so each new arrival is news.
bool ClientPortLoop::watch(Connection* connection, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = connection;
  connection->watched = epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, connection->fd(), &event) == 0;
  return connection->watched;
}

void ClientPortLoop::unwatch(Connection& connection) {
  if (connection.watched) stopWatching(connection.fd());
  connection.watched = false;
}

// The handshake is taken on as far as the client's bytes go whenever more of them arrive (or
// room to send); a client that goes silent on the way costs no thread.
void ClientPortLoop::startHandshake(std::unique_ptr<Socket> socket) {
  try {
    socket->setBlocking(false);
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(socket);
    connection->deadline = Clock::now() + std::chrono::milliseconds(TlsStream::kHandshakeMillis);
    if (!watch(connection.get(), EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET)) {
      // Not watched here: a connection thread runs the handshake and waits for the client.
      connection->socket->setBlocking(true);
      startThread(std::move(connection->socket), Server::kGreetingWaitMillis);
      return;
    }
    stepHandshake(put(std::move(connection), handshaking_));
  } catch (...) {
    Exception::logCurrent("Exception: ");
  }
}

void ClientPortLoop::stepHandshake(Connection* connection) {
  short waitsFor = 0;
  try {
    waitsFor = connection->socket->continueHandshake();
  } catch (...) {
    Exception::logCurrent("Exception: ");
    log.debug("threads", "%s", "terminated");
    close(connection);
    return;
  }
  if (waitsFor != 0) return;
  // Secure: the wait for the client's first words starts now, as it did after a handshake in
  // a connection thread.
  connection->deadline = Clock::now() + std::chrono::milliseconds(Server::kGreetingWaitMillis);
  waiting_.splice(waiting_.end(), handshaking_, connection->place);
  connection->list = &waiting_;
  (void)readFirstWords(connection);
}

void ClientPortLoop::prepareForThread(Connection& connection) {
  connection.socket->getInputStream()->putBack(connection.arrived);
  connection.arrived.clear();
  if (secure_) connection.socket->setBlocking(true);
}

void ClientPortLoop::startThread(std::unique_ptr<Socket> socket, int silenceMillis) {
  try {
    // A TLS connection's protocol keeps its thread: its reads block inside the library.
    auto thread =
        std::make_unique<Emberd>(std::move(socket), silenceMillis, secure_ ? nullptr : this);
    // The thread deletes the object when done; without a thread the connection is closed.
    if (threads_.start(thread.get())) thread.release();
  } catch (...) {
    Exception::logCurrent("Exception: ");
  }
}

void ClientPortLoop::onReady(Connection* connection, uint32_t events) {
  if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) connection->peerEnded = true;
  if (connection->protocol && connection->peerEnded && connection->protocol->endsWithoutWork()) {
    endHere(connection);
  } else if (connection->protocol) {
    resume(connection);
  } else if (connection->list == &handshaking_) {
    stepHandshake(connection);
  } else if (!connection->draining) {
    (void)readFirstWords(connection);
  } else if (drainArrived(connection->fd())) {
    unwatch(*connection);
    take(connection);
  }
}

// What the loop reads of a connection that it does not answer itself goes to the connection
// thread in front of its input: the thread reads what the client sent as it always did.
bool ClientPortLoop::readFirstWords(Connection* connection, bool timeIsUp) {
  ssize_t got = 0;
  bool ended = timeIsUp || connection->peerEnded;
  const char* bytes = arrivedBytes(connection, got, ended);
  if (got == 0 && !ended) return true;  // nothing yet
  const bool full = got == Socket::kInputBufferSize;
  PeekedRequest peeked;
  parseArrivedRequest(std::string(bytes, static_cast<size_t>(got)), ended || full, peeked);
  if (peeked.request) {
    const bool commandProtocol = peeked.request->getMethod().equalsIgnoreCase("KLNX");
    if (commandProtocol && !secure_ && Server::greetingIsSmall()) {
      greetHere(connection, peeked.requestBytes, peeked.request->lineFeedMayFollow());
    } else if (secure_ || commandProtocol || !HTTPServer::answerIsBuilt(*peeked.request)) {
      // A TLS connection's answer goes out inside TLS, written by a thread.
      serveHere(connection, millisUntil(connection->deadline));
    } else {
      answer(connection, *peeked.request);
    }
  } else if (peeked.ranOut && full) {
    serveHere(connection, 0);  // larger than a look takes in: a thread reads it
  } else if (peeked.ranOut && !ended) {
    awaitRestOfRequest(connection);
    return true;
  } else {
    refuse(connection, peeked.error);
  }
  return false;
}

// Read to the end of what is there, as the edge-triggered watch wants (or up to the most a
// request may take in the loop), in the loop's buffer and kept with the connection.
const char* ClientPortLoop::arrivedBytes(Connection* connection, ssize_t& got, bool& ended) {
  std::string& arrived = connection->arrived;
  while (arrived.size() < static_cast<size_t>(Socket::kInputBufferSize)) {
    const int room = Socket::kInputBufferSize - static_cast<int>(arrived.size());
    const long n = secure_ ? connection->socket->stream().read(peeked_.get(), room)
                           : recv(connection->fd(), peeked_.get(), room, MSG_DONTWAIT);
    if (n > 0) {
      arrived.append(peeked_.get(), static_cast<size_t>(n));
      if (!secure_ && n < room) break;  // all there was: the next arrival is reported
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // The end of the input, or a failure, which a thread would have read as the end.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
      break;
    }
  }
  got = static_cast<ssize_t>(arrived.size());
  return arrived.data();
}

// A greeting that fits the connection's send buffer goes out without waiting, so the loop
// sends it itself: the client waits neither for a thread nor for the loop to move to one. The
// connection then waits here for its first command line, or, when it has sent one already, a
// thread serves it.
void ClientPortLoop::greetHere(Connection* connection, size_t requestBytes,
                               bool lineFeedMayFollow) {
  unwatch(*connection);
  std::unique_ptr<Connection> owned = take(connection);
  Server::EarlyInput early{owned->arrived.substr(requestBytes), lineFeedMayFollow};
  const bool peerEnded = owned->peerEnded;
  std::unique_ptr<ProtocolConnection> protocol;
  try {
    protocol = std::make_unique<ProtocolConnection>(std::move(owned->socket), early);
  } catch (...) {
    Exception::logCurrent("Exception: ");
    return;
  }
  if (protocol->ended()) {
    auto closing = std::make_unique<Connection>();
    closing->socket = protocol->finish();
    closeOwned(std::move(closing), false);
  } else if (!early.bytes.empty() || peerEnded) {
    served_ = std::make_unique<Resume>(*this, std::move(protocol), Resume::Turn::serveArrived);
  } else {
    protocol->rest();
    watchParked(std::move(protocol));
  }
}

// The request is read as a thread reads it: complete within the read time-out from its first
// bytes, else ended there.
void ClientPortLoop::awaitRestOfRequest(Connection* connection) {
  if (connection->list == &requesting_) return;
  connection->deadline = Clock::now() + std::chrono::milliseconds(HTTPRequest::kReadTimeoutMillis);
  requesting_.splice(requesting_.end(), waiting_, connection->place);
  connection->list = &requesting_;
}

// As a thread ends a request it cannot parse: logged, no answer, the connection closed.
void ClientPortLoop::refuse(Connection* connection, const std::string& error) {
  log.write(1, emptyString + "Exception: " + (error.empty() ? "out of memory" : error.c_str()));
  log.debug("threads", "%s", "terminated");
  close(connection);
}

void ClientPortLoop::handOver(Connection* connection, int silenceMillis) {
  unwatch(*connection);
  std::unique_ptr<Connection> owned = take(connection);
  prepareForThread(*owned);
  startThread(std::move(owned->socket), silenceMillis);
}

void ClientPortLoop::serveHere(Connection* connection, int silenceMillis) {
  unwatch(*connection);
  std::unique_ptr<Connection> owned = take(connection);
  try {
    prepareForThread(*owned);
    served_ =
        std::make_unique<Emberd>(std::move(owned->socket), silenceMillis, secure_ ? nullptr : this);
  } catch (...) {
    Exception::logCurrent("Exception: ");
  }
}

// The answer is collected and sent without waiting; the access log line is written once it
// has gone, as a connection thread writes it after its last write.
void ClientPortLoop::answer(Connection* connection, HTTPRequest& request) {
  Socket& socket = *connection->socket;
  auto web = std::make_unique<HTTPServer>(&socket);
  web->deferAccessLog();
  std::string collected;
  try {
    log.write(4, emptyString + "HTTPServer::run() start " + socket.getFD());
    PrintWriter writer(collected);
    (void)web->respond(request, writer);  // "KLNX" never comes here
  } catch (...) {
    Exception::logCurrent("Exception: ");
  }
  // MSG_MORE: the answer's last segment waits for the shutdown that follows at once and goes
  // out with the FIN, one packet and one wake-up of the client instead of two. A rest left
  // to a thread is written without it, which sends what waits.
  size_t sent = 0;
  while (sent < collected.size()) {
    ssize_t done = send(socket.getFD(), collected.data() + sent, collected.size() - sent,
                        MSG_DONTWAIT | MSG_NOSIGNAL | MSG_MORE);
    if (done > 0) {
      sent += static_cast<size_t>(done);
    } else if (done < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (sent < collected.size() && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    unwatch(*connection);
    std::unique_ptr<Connection> owned = take(connection);
    try {
      auto rest = std::make_unique<AnswerRest>(std::move(owned->socket), std::move(web),
                                               collected.substr(sent));
      if (threads_.start(rest.get())) rest.release();
    } catch (...) {
      Exception::logCurrent("Exception: ");
    }
    return;
  }
  // Sent, or the client has gone (a failed write ends the answer, as it does in a thread).
  web->writeAccessLog();
  log.debug("threads", "%s", "terminated");
  close(connection);
}

void ClientPortLoop::close(Connection* connection) {
  const bool watched = connection->watched;
  closeOwned(take(connection), watched);
}

void ClientPortLoop::closeOwned(std::unique_ptr<Connection> owned, bool watched) {
  const int drainMillis = owned->socket->drainTime();
  owned->drained = owned->socket->release();
  owned->socket.reset();
  owned->draining = true;
  shutdown(owned->drained.get(), SHUT_WR);
  if (drainArrived(owned->drained.get())) {
    if (watched) stopWatching(owned->drained.get());
    return;  // closed with `owned`
  }
  owned->watched = watched;
  if (!watched && !watch(owned.get(), EPOLLIN | EPOLLRDHUP | EPOLLET)) return;
  owned->deadline = Clock::now() + std::chrono::milliseconds(drainMillis);
  put(std::move(owned), draining_);
}

ClientPortLoop::Connection* ClientPortLoop::put(std::unique_ptr<Connection> connection,
                                                Connections& list) {
  connection->list = &list;
  list.push_back(std::move(connection));
  list.back()->place = std::prev(list.end());
  return list.back().get();
}

// A read that got less than it asked for took what there was: the next arrival (or the end)
// is reported by the wait, without another read now.
// Always before a connection goes: closing its descriptor alone does not end the watch while a
// child process forked meanwhile (a tool starting) holds a copy of it, and the watch would
// report the connection after it has gone.
void ClientPortLoop::stopWatching(int fd) { epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr); }

bool ClientPortLoop::drainArrived(int fd) {
  char discard[4096];
  for (;;) {
    ssize_t got = recv(fd, discard, sizeof discard, MSG_DONTWAIT);
    if (got == static_cast<ssize_t>(sizeof discard)) continue;
    if (got > 0) return false;
    if (got < 0 && errno == EINTR) continue;
    return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
}

std::unique_ptr<ClientPortLoop::Connection> ClientPortLoop::take(Connection* connection) {
  Connections& list = *connection->list;
  std::unique_ptr<Connection> owned = std::move(*connection->place);
  list.erase(connection->place);
  return owned;
}

// Every connection of a list waits equally long, so the lists are in the order of their
// deadlines and only their fronts need a look.
void ClientPortLoop::expire() {
  const Clock::time_point now = Clock::now();
  while (!handshaking_.empty() && handshaking_.front()->deadline <= now) {
    Connection* late = handshaking_.front().get();
    log.write(1, emptyString + "Exception: TLS handshake timed out (client " +
                     late->socket->getHostAddress() + ")");
    log.debug("threads", "%s", "terminated");
    close(late);
  }
  while (!waiting_.empty() && waiting_.front()->deadline <= now) {
    handOver(waiting_.front().get(), 0);
  }
  while (!requesting_.empty() && requesting_.front()->deadline <= now) {
    readFirstWords(requesting_.front().get(), true);
  }
  while (!parkedIdle_.empty() && parkedIdle_.front()->deadline <= now) {
    Connection* idle = parkedIdle_.front().get();
    unwatch(*idle);
    std::unique_ptr<Connection> owned = take(idle);
    try {
      auto closing =
          std::make_unique<Resume>(*this, std::move(owned->protocol), Resume::Turn::closeIdle);
      if (threads_.start(closing.get())) closing.release();
    } catch (...) {
      Exception::logCurrent("Exception: ");
    }
  }
  while (!draining_.empty() && draining_.front()->deadline <= now) {
    unwatch(*draining_.front());
    draining_.pop_front();
  }
  if (!listenerWatched_ && listenerPausedUntil_ <= now) watchListener(true);
}

// ---- Protocol connections between their commands -----------------------------------------

void ClientPortLoop::goOn(std::unique_ptr<ProtocolConnection> connection) {
  if (!wakeup_) {
    connection->serveToEnd();
    connection.reset();
    return;
  }
  if (connection->serveArrived()) {
    park(std::move(connection));
  } else {
    closeLater(connection->finish());
  }
}

void ClientPortLoop::park(std::unique_ptr<ProtocolConnection> connection) {
  {
    std::lock_guard<std::mutex> lock(returnedLock_);
    returnedToWait_.push_back(std::move(connection));
  }
  const uint64_t one = 1;
  (void)!write(wakeup_.get(), &one, sizeof one);
}

void ClientPortLoop::closeLater(std::unique_ptr<Socket> socket) {
  if (!socket) return;
  {
    std::lock_guard<std::mutex> lock(returnedLock_);
    returnedToClose_.push_back(std::move(socket));
  }
  const uint64_t one = 1;
  (void)!write(wakeup_.get(), &one, sizeof one);
}

void ClientPortLoop::takeReturned() {
  uint64_t count = 0;
  (void)!read(wakeup_.get(), &count, sizeof count);
  std::vector<std::unique_ptr<ProtocolConnection>> toWait;
  std::vector<std::unique_ptr<Socket>> toClose;
  {
    std::lock_guard<std::mutex> lock(returnedLock_);
    toWait.swap(returnedToWait_);
    toClose.swap(returnedToClose_);
  }
  for (auto& protocol : toWait) watchParked(std::move(protocol));
  for (auto& socket : toClose) {
    try {
      auto connection = std::make_unique<Connection>();
      connection->socket = std::move(socket);
      closeOwned(std::move(connection), false);
    } catch (...) {
      Exception::logCurrent("Exception: ");  // the socket closes as it goes
    }
  }
}

// Edge-triggered, as every connection here: a line that arrived after the thread looked last
// is reported at once, when the watch starts.
void ClientPortLoop::watchParked(std::unique_ptr<ProtocolConnection> protocol) {
  auto connection = std::make_unique<Connection>();
  connection->protocol = std::move(protocol);
  if (!watch(connection.get(), EPOLLIN | EPOLLRDHUP | EPOLLET)) {
    // Not watched here: the connection waits for its client in a thread of its own.
    auto thread =
        std::make_unique<Resume>(*this, std::move(connection->protocol), Resume::Turn::serveToEnd);
    if (threads_.start(thread.get())) thread.release();
    return;
  }
  std::optional<Clock::time_point> limit = connection->protocol->idleDeadline();
  if (!limit) {
    put(std::move(connection), parked_);
    return;
  }
  connection->deadline = *limit;
  // Usually the latest limit of all: the search from the back ends at once.
  auto place = parkedIdle_.end();
  while (place != parkedIdle_.begin() && (*std::prev(place))->deadline > *limit) --place;
  Connection* parked = connection.get();
  parked->list = &parkedIdle_;
  parked->place = parkedIdle_.insert(place, std::move(connection));
}

// The handler reads the end of the input and ends as it does in a thread; it executes nothing.
void ClientPortLoop::endHere(Connection* connection) {
  unwatch(*connection);
  std::unique_ptr<Connection> owned = take(connection);
  (void)owned->protocol->serveArrived();
  auto closing = std::make_unique<Connection>();
  closing->socket = owned->protocol->finish();
  closeOwned(std::move(closing), false);
}

void ClientPortLoop::resume(Connection* connection) {
  unwatch(*connection);
  std::unique_ptr<Connection> owned = take(connection);
  try {
    served_ =
        std::make_unique<Resume>(*this, std::move(owned->protocol), Resume::Turn::serveArrived);
  } catch (...) {
    Exception::logCurrent("Exception: ");
  }
}

int ClientPortLoop::millisToNextDeadline() const {
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point deadline) {
    if (!next || deadline < *next) next = deadline;
  };
  if (!handshaking_.empty()) consider(handshaking_.front()->deadline);
  if (!waiting_.empty()) consider(waiting_.front()->deadline);
  if (!requesting_.empty()) consider(requesting_.front()->deadline);
  if (!draining_.empty()) consider(draining_.front()->deadline);
  if (!parkedIdle_.empty()) consider(parkedIdle_.front()->deadline);
  if (!listenerWatched_) consider(listenerPausedUntil_);
  return next ? millisUntil(*next) : -1;
}

}  // namespace emberd
