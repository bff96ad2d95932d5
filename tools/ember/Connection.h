// One TCP connection to the server, with buffered line reading and waits that also watch the
// Ctrl-C descriptor.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "TlsSettings.h"

namespace emberd::ember {

class TlsSession;

class Connection {
 public:
  /// Connects to host:port (name or address, IPv4 or IPv6). Throws ClientError
  /// (ExitStatus::connection) with a message naming the server.
  /// With `tls` enabled the connection runs inside TLS, the server's certificate verified
  /// (TlsSession).
  static std::unique_ptr<Connection> open(const std::string& host, int port,
                                          const TlsSettings& tls = {});
  /// The same, but gives up when `otherFd` (Ctrl-C) becomes readable while the connection is
  /// being made: then null.
  static std::unique_ptr<Connection> openUnless(int otherFd, const std::string& host, int port,
                                                const TlsSettings& tls = {});
  explicit Connection(int fd);
  Connection(int fd, std::unique_ptr<TlsSession> tls);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Sends all bytes; throws ClientError (connection) when the connection broke. While the
  /// socket takes no more, the input that arrives is read into the buffer, so that a server
  /// blocked writing its replies to us never waits for us while we wait for it.
  void send(const char* data, std::size_t length);
  void send(const std::string& data) { send(data.data(), data.size()); }

  /// Waits until a line (or the end of input) can be read, or until `otherFd` (when not -1)
  /// becomes readable. Returns true for the connection, false for `otherFd`.
  bool waitReadable(int otherFd);
  /// What ended a wait with a time limit.
  enum class Wake { connection, other, timeout };
  /// The same, giving up after `timeoutMillis` (-1: never).
  Wake waitReadableFor(int otherFd, int timeoutMillis);
  /// Whether buffered or arriving input is ready without waiting.
  bool inputPending();
  /// Whether readLine() returns without waiting: a whole line (or the end of input) is in the
  /// buffer after taking in what has arrived.
  bool lineReady();
  /// Reads one line without its line end (LF or CR LF); none at the end of input.
  std::optional<std::string> readLine();
  /// Reads everything up to the end of input.
  std::string readAll();
  /// The same, unless `otherFd` (when not -1) becomes readable first: then nothing.
  std::optional<std::string> readAllUnless(int otherFd);
  /// Stops sending (the server sees the end of input) and keeps reading possible.
  void shutdownSending();

 private:
  /// Reads what arrives into the buffer; false at the end of input. Without `wait` (after a
  /// poll said readable) a TLS connection takes only what can be read at once: what arrived
  /// may be no data for us (a session ticket).
  bool fill(bool wait = true);
  /// One recv or send, plain or through TLS.
  long receiveSome(char* buffer, std::size_t length, bool wait);
  long sendSome(const char* data, std::size_t length);
  /// Decrypted input that waits inside TLS.
  bool tlsPending() const;
  /// Connects `fd`, waiting also for `otherFd` (when not -1); false with errno set when the
  /// connection failed, or with errno EINTR when `otherFd` became readable first.
  static bool connectUnless(int otherFd, int fd, const sockaddr* address, socklen_t length);
  /// Waits until the socket takes more bytes, reading arriving input meanwhile.
  void waitWritable();

  /// Whether a whole line waits in the buffer.
  bool lineBuffered() const;

  int fd_;
  std::unique_ptr<TlsSession> tls_;
  std::string buffer_;
  // Input before this offset of buffer_ was read already: lines are taken from the front
  // without moving the rest each time, which many pipelined replies at once would make slow.
  std::size_t consumed_ = 0;
  bool ended_ = false;
};

}  // namespace emberd::ember
