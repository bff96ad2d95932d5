// TlsSession: the TLS handshake with the check of the server's name or address, and reading and
// writing inside TLS.
#include "TlsSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>

#include "ClientError.h"

namespace emberd::ember {
namespace {

// Reports the oldest error in OpenSSL's queue and clears the rest, so that nothing is left over
// for a later call to misread. The fallback serves when the queue is empty.
std::string libraryError(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

[[noreturn]] void fail(const std::string& where, const std::string& reason) {
  throw ClientError(ExitStatus::connection, "TLS with the server " + where + " failed: " + reason);
}

// The buffer of 16 bytes holds an IPv6 address, the longer of the two; the bytes themselves are
// not used.
bool isAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

/// The name or address the certificate must be issued for.
void expectHost(SSL* session, const std::string& host) {
  X509_VERIFY_PARAM* parameters = SSL_get0_param(session);
  if (isAddress(host)) {
    // An address is compared with the certificate's IP entries. It is not sent as the server name,
    // because that TLS extension carries host names only.
    X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str());
  } else {
    SSL_set_tlsext_host_name(session, host.c_str());
    // A wildcard must fill a whole label: "*" may match one, "www*" does not.
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(session, host.c_str());
  }
}

}  // namespace

// The descriptor must be in blocking mode, because SSL_connect is called once and anything but 1
// is a failure. The socket stays the caller's: SSL_set_fd does not take it over.
std::unique_ptr<TlsSession> TlsSession::connect(int fd, const std::string& host,
                                                const std::string& where,
                                                const TlsSettings& settings) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) fail(where, libraryError("no TLS context"));
  SSL* session = nullptr;
  std::unique_ptr<TlsSession> tls;
  // Until a TlsSession owns the context, each way out has to free it by hand.
  try {
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // A server that closes the connection without TLS's closing message is then read as an
    // ordinary end, not as an error.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A send may take only part of the data, and a repeated send may pass the same data from
    // another place in memory.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const int loaded = settings.caFile.empty() ? SSL_CTX_set_default_verify_paths(context)
                                               : SSL_CTX_load_verify_locations(
                                                     context, settings.caFile.c_str(), nullptr);
    if (loaded != 1) {
      const std::string what =
          settings.caFile.empty() ? "the system's certificates" : "--ca " + settings.caFile;
      fail(where, "cannot load " + what + ": " + libraryError("not readable"));
    }
    session = SSL_new(context);
  } catch (...) {
    SSL_CTX_free(context);
    throw;
  }
  if (session == nullptr) {
    SSL_CTX_free(context);
    fail(where, libraryError("no TLS session"));
  }
  // From here on the object owns both, so a failure below frees them when `tls` goes out of scope.
  tls.reset(new TlsSession(context, session));
  SSL_set_fd(session, fd);
  expectHost(session, host);
  ERR_clear_error();
  if (SSL_connect(session) != 1) {
    const long verified = SSL_get_verify_result(session);
    // The verification result is asked first, as it names what is wrong with the certificate more
    // clearly than the general handshake error.
    if (verified != X509_V_OK) {
      ERR_clear_error();
      fail(where, std::string("the server's certificate is not trusted: ") +
                      X509_verify_cert_error_string(verified));
    }
    fail(where, libraryError("the server closed the connection"));
  }
  // Only after the handshake: from now on a read or write that cannot proceed returns at once, and
  // result() reports it as EAGAIN.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return tls;
}

TlsSession::TlsSession(SSL_CTX* context, SSL* session)
    : context_(context, SSL_CTX_free), session_(session, SSL_free) {}

TlsSession::~TlsSession() {
  // SSL_shutdown must not be called before the handshake is done, as happens when connect() fails.
  // One call sends the closing message without waiting for the server's.
  if (SSL_is_init_finished(session_.get())) SSL_shutdown(session_.get());
  ERR_clear_error();
}

long TlsSession::receive(char* buffer, std::size_t length) {
  // SSL_get_error also looks at the thread's error queue, so an old entry would make a harmless
  // result look like a failure.
  ERR_clear_error();
  return result(SSL_read(session_.get(), buffer, static_cast<int>(length)));
}

long TlsSession::send(const char* data, std::size_t length) {
  ERR_clear_error();
  return result(SSL_write(session_.get(), data, static_cast<int>(length)));
}

// Translates OpenSSL's outcome into the convention of recv and send: a positive count, 0 for the
// end of the connection, or -1 with errno set.
long TlsSession::result(int returned) {
  if (returned > 0) return returned;
  // Saved at once, because the OpenSSL calls below may change errno.
  const int savedErrno = errno;
  switch (SSL_get_error(session_.get(), returned)) {
    case SSL_ERROR_ZERO_RETURN: return 0;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: errno = EAGAIN; return -1;
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      if (savedErrno == 0) return 0;
      errno = savedErrno;
      return -1;
    default:
      ERR_clear_error();
      errno = EPROTO;
      return -1;
  }
}

// Bytes already decrypted no longer make the socket readable, so a wait on the descriptor alone
// could block while data is at hand.
bool TlsSession::pending() const { return SSL_pending(session_.get()) > 0; }

}  // namespace emberd::ember
