// The client side of TLS on one connected socket.
#pragma once

#include <memory>
#include <string>

#include "TlsSettings.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace emberd::ember {

/// TLS 1.2 or newer over a connected socket that stays owned by the caller. The handshake
/// verifies the server's certificate against the system's store or the --ca file, and that it
/// was issued for the host name (or address) ember was given. Afterwards the socket is
/// non-blocking: reads and writes give -1 with errno EAGAIN when they would wait.
class TlsSession {
 public:
  /// Throws ClientError (connection) naming `where` and the reason, also for a certificate
  /// that does not verify.
  static std::unique_ptr<TlsSession> connect(int fd, const std::string& host,
                                             const std::string& where, const TlsSettings& settings);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  /// As recv/send on a non-blocking socket: bytes, 0 at the end, -1 with errno (EAGAIN).
  long receive(char* buffer, std::size_t length);
  long send(const char* data, std::size_t length);
  /// Whether decrypted bytes wait, so that receive() returns without the socket being readable.
  bool pending() const;

 private:
  TlsSession(SSL_CTX* context, SSL* session);
  long result(int returned);

  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
  std::unique_ptr<SSL, void (*)(SSL*)> session_;
};

}  // namespace emberd::ember
