// TlsStream: a connection inside TLS, server side.
#pragma once

#include <memory>

#include "net/ByteStream.h"

typedef struct ssl_st SSL;

namespace emberd {

class TlsContext;

/// A connection inside TLS (server side) over a descriptor it does not own. The socket stays
/// blocking after the handshake, with a send time-out, so that a write to a peer that stopped
/// reading returns (EAGAIN) instead of hanging; reads block as on a plain connection.
class TlsStream : public ByteStream {
 public:
  static constexpr int kHandshakeMillis = 10000;
  static constexpr int kSendTimeoutSeconds = 60;

  /// Runs the server's handshake on `fd`, for at most `handshakeMillis` in all. Throws
  /// "TLS handshake failed: <reason>" (a plain client on the TLS port among them) or "TLS
  /// handshake timed out".
  static std::unique_ptr<TlsStream> accept(int fd, const TlsContext& context,
                                           int handshakeMillis = kHandshakeMillis);
  /// The server's side of a handshake on `fd` that proceeds without waiting (the descriptor
  /// is non-blocking): handshakeStep() takes it on as far as the peer's bytes go. Throws as
  /// accept() does when no session can be made.
  static std::unique_ptr<TlsStream> beginHandshake(int fd, const TlsContext& context);
  /// Takes the handshake on: 0 once it is done (then the send time-out is set), else the poll
  /// events it waits for. Throws "TLS handshake failed: <reason>".
  short handshakeStep();
  /// Sends the closing alert; the descriptor is left to its owner.
  ~TlsStream() override;

  long read(void* buffer, int length) override;
  long write(const void* bytes, int length) override;
  long writeNow(const void* bytes, int length) override { return write(bytes, length); }
  bool pending() const override;
  int fd() const override { return fd_; }

 private:
  TlsStream(int fd, SSL* session);
  /// Turns the result of an SSL_read or SSL_write into the system call's form.
  long result(int returned);

  int fd_;
  std::unique_ptr<SSL, void (*)(SSL*)> session_;
};

}  // namespace emberd
