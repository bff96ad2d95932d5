// TlsStream: the TLS handshake of an accepted connection with its time limit, and reading and
// writing inside TLS.
#include "net/TlsStream.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/Exception.h"
#include "net/DescriptorWait.h"
#include "net/TlsContext.h"

namespace emberd {

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 once the deadline has passed, because poll takes a negative time as waiting without
// limit.
int millisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

/// One SSL_accept on the non-blocking descriptor: 0 when the handshake is done, else the poll
/// events it waits for; throws when it failed.
short acceptStep(SSL* session) {
  char text[256];
  ERR_clear_error();
  errno = 0;
  const int returned = SSL_accept(session);
  if (returned == 1) return 0;
  const int error = SSL_get_error(session, returned);
  if (error == SSL_ERROR_WANT_READ) return POLLIN;
  if (error == SSL_ERROR_WANT_WRITE) return POLLOUT;
  const char* reason =
      error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0
          ? (errno != 0 ? std::strerror(errno) : "the client closed the connection")
          : TlsContext::lastError("no TLS from the client", text, sizeof text);
  throw new Exception("TLS handshake failed: %s", reason);
}

/// Runs SSL_accept on the non-blocking descriptor until it is done, fails or the time is up.
void handshake(SSL* session, int fd, int handshakeMillis) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(handshakeMillis);
  for (;;) {
    const short events = acceptStep(session);
    if (events == 0) return;
    const int ready = waitForDescriptor(fd, events, millisLeft(deadline));
    if (ready == 0) throw new Exception("TLS handshake timed out");
    if (ready < 0) throw new Exception("TLS handshake failed: %s", std::strerror(errno));
  }
}

/// Blocking from here on, like a plain connection; the send time-out keeps a write to a client
/// that stopped reading from hanging for ever inside the library.
void limitSendTime(int fd) {
  timeval limit{TlsStream::kSendTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

std::unique_ptr<TlsStream> TlsStream::beginHandshake(int fd, const TlsContext& context) {
  SSL* session = SSL_new(context.get());
  char text[256];
  if (session == nullptr) {
    throw new Exception("TLS handshake failed: %s",
                        TlsContext::lastError("no session", text, sizeof text));
  }
  std::unique_ptr<TlsStream> stream(new TlsStream(fd, session));
  if (SSL_set_fd(session, fd) != 1) {
    throw new Exception("TLS handshake failed: %s",
                        TlsContext::lastError("bad descriptor", text, sizeof text));
  }
  return stream;
}

short TlsStream::handshakeStep() {
  const short events = acceptStep(session_.get());
  if (events == 0) limitSendTime(fd_);
  return events;
}

std::unique_ptr<TlsStream> TlsStream::accept(int fd, const TlsContext& context,
                                             int handshakeMillis) {
  std::unique_ptr<TlsStream> stream = beginHandshake(fd, context);
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  try {
    handshake(stream->session_.get(), fd, handshakeMillis);
  } catch (...) {
    fcntl(fd, F_SETFL, flags);
    throw;
  }
  fcntl(fd, F_SETFL, flags);
  limitSendTime(fd);
  return stream;
}

TlsStream::TlsStream(int fd, SSL* session) : fd_(fd), session_(session, SSL_free) {}

TlsStream::~TlsStream() {
  // One closing alert, not waiting for the client's: the owner's graceful close follows.
  if (SSL_is_init_finished(session_.get())) {
    ERR_clear_error();
    SSL_shutdown(session_.get());
  }
  ERR_clear_error();
}

long TlsStream::read(void* buffer, int length) {
  if (length <= 0) return 0;
  ERR_clear_error();
  return result(SSL_read(session_.get(), buffer, length));
}

long TlsStream::write(const void* bytes, int length) {
  if (length <= 0) return 0;
  ERR_clear_error();
  return result(SSL_write(session_.get(), bytes, length));
}

long TlsStream::result(int returned) {
  if (returned > 0) return returned;
  // Taken before SSL_get_error and the queue clearing can disturb it.
  const int savedErrno = errno;
  switch (SSL_get_error(session_.get(), returned)) {
    // The peer's closing alert reads as an ordinary end of input.
    case SSL_ERROR_ZERO_RETURN: return 0;
    case SSL_ERROR_WANT_READ:
    // An expired send time-out also arrives here, so callers see the EAGAIN of a plain socket.
    case SSL_ERROR_WANT_WRITE: errno = EAGAIN; return -1;
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      if (savedErrno == 0) return 0;  // the peer closed without a closing alert
      errno = savedErrno;
      return -1;
    default:
      ERR_clear_error();
      // TLS protocol errors have no errno of their own; the library's details are dropped.
      errno = EPROTO;
      return -1;
  }
}

// Bytes already decrypted inside the library do not make the descriptor readable, so a caller that
// only polled would miss them.
bool TlsStream::pending() const { return SSL_pending(session_.get()) > 0; }

}  // namespace emberd
