// Socket: the connection's stream and input buffer, the TLS switch, the graceful close with its
// drain, and the peer's address.
#include "net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "foundation/Exception.h"
#include "net/DescriptorWait.h"
#include "net/PlainStream.h"
#include "net/TlsStream.h"

namespace emberd {

Socket::Socket(Descriptor fd, int drainMillis)
    : fd(std::move(fd)),
      drainMillis(drainMillis),
      stream_(std::make_unique<PlainStream>(this->fd.get())),
      name("unknown") {}

Socket::~Socket() {
  in.reset();
  handshaking_.reset();
  stream_.reset();  // a TLS stream sends its closing alert here
  if (!fd) return;  // released
  shutdown(fd.get(), SHUT_WR);
  drain();
}

BufferedInputStream* Socket::getInputStream() {
  if (!in && stream_) in = std::make_unique<BufferedInputStream>(*stream_, kInputBufferSize);
  return in.get();
}

Descriptor Socket::release() {
  in.reset();
  handshaking_.reset();
  stream_.reset();
  return std::move(fd);
}

void Socket::secure() {
  if (tls_ == nullptr) return;
  std::unique_ptr<ByteStream> secured;
  try {
    secured = TlsStream::accept(fd.get(), *tls_);
  } catch (Exception* e) {
    // The log line names the client.
    std::unique_ptr<Exception> owned(e);
    throw new Exception(owned->kind, "%s (client %s)", owned->message.cString(),
                        getHostAddress().cString());
  }
  in = std::make_unique<BufferedInputStream>(*secured, kInputBufferSize);
  stream_ = std::move(secured);
  tls_ = nullptr;
  secured_ = true;
}

short Socket::continueHandshake() {
  if (tls_ == nullptr) return 0;
  short events;
  try {
    if (!handshaking_) handshaking_ = TlsStream::beginHandshake(fd.get(), *tls_);
    events = handshaking_->handshakeStep();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    throw new Exception("%s (client %s)", owned->message.cString(), getHostAddress().cString());
  }
  if (events != 0) return events;
  in = std::make_unique<BufferedInputStream>(*handshaking_, kInputBufferSize);
  stream_ = std::move(handshaking_);
  tls_ = nullptr;
  secured_ = true;
  return 0;
}

void Socket::setBlocking(bool blocking) {
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0) return;
  fcntl(fd.get(), F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void Socket::drain() {
  // The drain time is one limit for the whole drain: a peer trickling bytes must not hold the
  // connection (and on the status port everyone behind it) by restarting the wait per byte.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(drainMillis);
  char discard[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 ||
        waitForDescriptor(fd.get(), POLLIN, static_cast<int>(left.count())) <= 0) {
      return;
    }
    ssize_t got;
    do {
      got = ::read(fd.get(), discard, sizeof discard);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return;
  }
}

void Socket::rememberPeer(const char* numericAddress) {
  name.assign(numericAddress);
  peerKnown_ = true;
}

const String& Socket::getHostAddress() {
  if (peerKnown_) return name;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  char text[INET_ADDRSTRLEN];
  if (getpeername(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      address.sin_family == AF_INET &&
      inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) {
    name.assign(text);
  }
  return name;
}

}  // namespace emberd
