// TlsContext: the certificate and key that every TLS connection of the daemon presents.
#pragma once

#include <memory>

typedef struct ssl_ctx_st SSL_CTX;

namespace emberd {

/// The server side of TLS: the certificate chain and private key (PEM files) that every TLS
/// connection of the daemon presents, with TLS 1.2 as the lowest version. Loaded once at start,
/// shared read-only by the connection threads.
class TlsContext {
 public:
  /// Loads the certificate chain and the key and checks that they belong together. Throws an
  /// Exception naming the file that is missing, unreadable or wrong. A key file that other
  /// users may read or write is refused: the key is the server's identity. Nothing of the
  /// key's content is ever part of a message.
  TlsContext(const char* certificatePath, const char* keyPath);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* get() const { return context_.get(); }

  /// The text of the oldest error OpenSSL queued for this thread (and the queue cleared), or
  /// `fallback` when there is none.
  static const char* lastError(const char* fallback, char* text, int size);

 private:
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
};

}  // namespace emberd
