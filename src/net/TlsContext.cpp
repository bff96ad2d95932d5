// TlsContext: loading the certificate chain and private key, and the texts of OpenSSL's errors.
#include "net/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "foundation/Exception.h"

namespace emberd {

namespace {

// The check follows links, so the mode that counts is that of the file a link leads to. Only the
// bits for other users matter: 0640 passes, 0644 is refused.
void refuseOpenKey(const char* keyPath) {
  struct stat status {};
  if (stat(keyPath, &status) != 0) {
    throw new Exception("tlsKey %s: %s", keyPath, std::strerror(errno));
  }
  if ((status.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    throw new Exception("tlsKey %s may be read or written by every user; chmod o-rwx it", keyPath);
  }
}

}  // namespace

const char* TlsContext::lastError(const char* fallback, char* text, int size) {
  // Takes the oldest queued error and drops the rest, so that a later call on this thread doesn't
  // report a stale one. The result is either `fallback` or `text`, so the caller's buffer must
  // live as long as the message is used.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  ERR_error_string_n(code, text, static_cast<size_t>(size));
  return text;
}

TlsContext::TlsContext(const char* certificatePath, const char* keyPath)
    : context_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
  char text[256];
  if (!context_) throw new Exception("TLS: %s", lastError("no context", text, sizeof text));
  SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
  // A client that closes without close_notify only ends its connection.
  SSL_CTX_set_options(context_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  // With partial writes a write may take fewer bytes than it was given, so callers must go on from
  // the count returned. A write that would block may be repeated with the same bytes at another
  // address.
  SSL_CTX_set_mode(context_.get(),
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(context_.get(), certificatePath) != 1) {
    throw new Exception("tlsCertificate %s: %s", certificatePath,
                        lastError("cannot load", text, sizeof text));
  }
  // Comes before the key is loaded, so a key open to others never enters the context.
  refuseOpenKey(keyPath);
  if (SSL_CTX_use_PrivateKey_file(context_.get(), keyPath, SSL_FILETYPE_PEM) != 1) {
    ERR_clear_error();  // the library's text could quote what it read
    throw new Exception("tlsKey %s: not a PEM private key that can be read", keyPath);
  }
  // Compares the two files loaded above, so it must come after both.
  if (SSL_CTX_check_private_key(context_.get()) != 1) {
    ERR_clear_error();
    throw new Exception("tlsKey %s does not belong to tlsCertificate %s", keyPath, certificatePath);
  }
}

TlsContext::~TlsContext() = default;

}  // namespace emberd
