// Connection: connecting to the server, reading lines and writing, with waits that also watch for
// Ctrl-C.
#include "Connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ClientError.h"
#include "TlsSession.h"

namespace emberd::ember {
namespace {

// Connection makes one socket, plain or wrapped in TLS, and serves all input through a single text
// buffer that the line readers consume from the front. Opening tries the resolved addresses in
// turn and runs the TLS handshake on the first that connects. Input then goes from the socket
// through receiveSome() into fill(), which appends to the buffer, and the read and wait methods
// look at that buffer before they touch the socket. Sending shares the buffer too, because a
// blocked send takes in replies meanwhile. Once the end of input or a read error is seen, a flag
// stays set and the reads return only what is left in the buffer.
std::string systemError() { return std::strerror(errno); }

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& host, int port,
                                             const TlsSettings& tls) {
  return openUnless(-1, host, port, tls);
}

std::unique_ptr<Connection> Connection::openUnless(int otherFd, const std::string& host, int port,
                                                   const TlsSettings& tls) {
  const std::string where = host + ":" + std::to_string(port);
  addrinfo hints{};
  // AF_UNSPEC lets the lookup return both IPv4 and IPv6 addresses; the loop below tries them in
  // the order given.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0)
    throw ClientError(ExitStatus::connection,
                      "cannot find the server " + host + ": " + gai_strerror(status));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
  // Each failed attempt overwrites this text, so the final error names the cause of the last
  // address tried.
  std::string lastError = "no address";
  for (addrinfo* address = found; address; address = address->ai_next) {
    const int fd =
        ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) {
      lastError = systemError();
      continue;
    }
    if (connectUnless(otherFd, fd, address->ai_addr, address->ai_addrlen)) {
      if (!tls.enabled) return std::make_unique<Connection>(fd);
      auto connection = std::make_unique<Connection>(fd);  // closes fd if the handshake fails
      connection->tls_ = TlsSession::connect(fd, host, where, tls);
      return connection;
    }
    // errno has to be read here, before close() can change it. EINTR means giving up only when
    // another descriptor was watched; otherwise it is one more failed address.
    const bool interrupted = otherFd >= 0 && errno == EINTR;
    lastError = systemError();
    ::close(fd);
    if (interrupted) return nullptr;
  }
  throw ClientError(ExitStatus::connection,
                    "cannot connect to the server " + where + ": " + lastError);
}

// With `otherFd` the connection is made without blocking, so that the wait for a server that
// does not accept (its queue full, packets lost) also watches `otherFd`.
bool Connection::connectUnless(int otherFd, int fd, const sockaddr* address, socklen_t length) {
  // With nothing else to watch, a plain blocking connect is enough and the descriptor's flags stay
  // untouched.
  if (otherFd < 0) return ::connect(fd, address, length) == 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (::connect(fd, address, length) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd watched[2] = {{fd, POLLOUT, 0}, {otherFd, POLLIN, 0}};
    for (;;) {
      const int n = ::poll(watched, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      // The socket is looked at before otherFd, so a connection attempt that has already ended
      // wins when both are ready at once.
      if (watched[0].revents) break;
      if (watched[1].revents) {
        errno = EINTR;
        return false;
      }
    }
    // Readiness only says that the attempt is over, not that it succeeded. SO_ERROR holds the
    // outcome, which is moved into errno because the caller builds its message from there.
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return false;
    if (failure != 0) {
      errno = failure;
      return false;
    }
  }
  // The socket becomes blocking again: the plain recv() in receiveSome() relies on that to wait
  // for input.
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

Connection::Connection(int fd) : fd_(fd) {}

Connection::Connection(int fd, std::unique_ptr<TlsSession> tls) : fd_(fd), tls_(std::move(tls)) {}

Connection::~Connection() {
  tls_.reset();  // its closing alert goes out before the socket closes
  ::close(fd_);
}

// A plain socket ignores `wait` and blocks in recv(), so callers that must not block poll first.
// Under TLS a readable socket may yield no data yet; then EAGAIN is either handed back or, with
// `wait`, answered by polling and trying again.
long Connection::receiveSome(char* buffer, std::size_t length, bool wait) {
  if (!tls_) return ::recv(fd_, buffer, length, 0);
  for (;;) {
    const long n = tls_->receive(buffer, length);
    if (n >= 0 || errno != EAGAIN || !wait) return n;
    pollfd watched{fd_, POLLIN, 0};
    if (::poll(&watched, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

long Connection::sendSome(const char* data, std::size_t length) {
  // MSG_DONTWAIT makes a full socket fail with EAGAIN although the socket is blocking, which lets
  // send() go to waitWritable(). MSG_NOSIGNAL turns a broken connection into an error instead of a
  // SIGPIPE that would end the process.
  if (!tls_) return ::send(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  return tls_->send(data, length);
}

bool Connection::tlsPending() const { return tls_ && tls_->pending(); }

void Connection::send(const char* data, std::size_t length) {
  while (length > 0) {
    const long n = sendSome(data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waitWritable();
      continue;
    }
    if (n <= 0)
      throw ClientError(ExitStatus::connection, "connection to the server lost: " + systemError());
    // One call may take only part of the data; the loop goes on with the rest until nothing is
    // left.
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

void Connection::waitWritable() {
  for (;;) {
    // After the end of input the socket stays readable for good, so asking for POLLIN then would
    // make this loop spin.
    pollfd watched{fd_, static_cast<short>(ended_ ? POLLOUT : POLLOUT | POLLIN), 0};
    const int n = ::poll(&watched, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ClientError(ExitStatus::connection, "poll: " + systemError());
    if ((watched.revents & POLLIN) && !ended_) fill(false);
    // Writable, or an error or hang-up that the next send reports.
    if (watched.revents & ~POLLIN) return;
  }
}

bool Connection::fill(bool wait) {
  char chunk[16384];
  for (;;) {
    const long n = receiveSome(chunk, sizeof chunk, wait);
    if (n < 0 && errno == EINTR) continue;
    // True here means only that the input has not ended; nothing may have been added to the
    // buffer.
    if (n < 0 && errno == EAGAIN && !wait) return true;
    // A read error is treated like an orderly end: neither throws, and both set the flag that
    // stops further reads.
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    // Lines already read are dropped only now, once per chunk, so taking many lines from one chunk
    // moves no memory. Offsets into the buffer do not survive this call.
    if (consumed_ > 0) {
      buffer_.erase(0, consumed_);
      consumed_ = 0;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

bool Connection::lineBuffered() const { return buffer_.find('\n', consumed_) != std::string::npos; }

bool Connection::waitReadable(int otherFd) {
  return waitReadableFor(otherFd, -1) == Wake::connection;
}

Connection::Wake Connection::waitReadableFor(int otherFd, int timeoutMillis) {
  // poll() sees only the socket. A line already buffered, or bytes already decrypted inside TLS,
  // would go unnoticed and the wait could last forever, so these are checked first.
  if (lineBuffered() || ended_ || tlsPending()) return Wake::connection;
  pollfd watched[2] = {{fd_, POLLIN, 0}, {otherFd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(watched, otherFd >= 0 ? 2 : 1, timeoutMillis);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ClientError(ExitStatus::connection, "poll: " + systemError());
    if (n == 0) return Wake::timeout;
    if (watched[0].revents) return Wake::connection;
    if (otherFd >= 0 && watched[1].revents) return Wake::other;
  }
}

bool Connection::inputPending() {
  // Part of a line is enough here, unlike in lineReady(), which asks for a whole one.
  if (buffer_.size() > consumed_ || ended_ || tlsPending()) return true;
  pollfd watched{fd_, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0;
}

bool Connection::lineReady() {
  if (lineBuffered() || ended_) return true;
  pollfd watched{fd_, POLLIN, 0};
  // Without this check fill() could block on a plain socket. At most one chunk is taken in, so a
  // line that is still incomplete gives false.
  if (!tlsPending() && ::poll(&watched, 1, 0) <= 0) return false;
  fill(false);
  return lineBuffered() || ended_;
}

std::optional<std::string> Connection::readLine() {
  std::size_t end;
  while ((end = buffer_.find('\n', consumed_)) == std::string::npos) {
    if (ended_ || !fill()) {
      // Input that ends without a line feed still yields its last piece. For "a\r\nb" the calls
      // return "a", then "b", then nothing.
      if (buffer_.size() == consumed_) return std::nullopt;
      std::string rest = buffer_.substr(consumed_);
      buffer_.clear();
      consumed_ = 0;
      return rest;
    }
  }
  std::string line = buffer_.substr(consumed_, end - consumed_);
  consumed_ = end + 1;
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string Connection::readAll() {
  while (!ended_ && fill()) {
  }
  std::string all = buffer_.substr(consumed_);
  buffer_.clear();
  consumed_ = 0;
  return all;
}

std::optional<std::string> Connection::readAllUnless(int otherFd) {
  pollfd watched[2] = {{fd_, POLLIN, 0}, {otherFd, POLLIN, 0}};
  while (!ended_) {
    if (otherFd >= 0 && !tlsPending()) {
      const int n = ::poll(watched, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ClientError(ExitStatus::connection, "poll: " + systemError());
      // Input from the server wins when both are ready. On giving up, what was read so far stays
      // in the buffer.
      if (watched[1].revents && !watched[0].revents) return std::nullopt;
    }
    // Readable (or inside TLS a record that may hold no data): what is there is taken.
    if (!fill(otherFd < 0)) break;
  }
  // The end flag is set by now, so this reads no more from the socket and only hands over the
  // buffer.
  return readAll();
}

void Connection::shutdownSending() { ::shutdown(fd_, SHUT_WR); }

}  // namespace emberd::ember
