// ServerSocket: a listening IPv4 TCP socket that retries its bind while the port is held.
#pragma once

#include <cstdint>
#include <functional>

namespace emberd {

class Socket;
class TlsContext;

/// A listening IPv4 TCP socket on one port, of all local addresses or of one. Binding keeps
/// retrying once a second (about ten minutes by default), so that a daemon restarted while its
/// old port is still held comes up as soon as the port is free; every failed attempt is logged
/// at level 1 with its reason. The listening descriptor is close-on-exec and lives as long as
/// the process: destroying a ServerSocket does not close it.
class ServerSocket {
 public:
  static constexpr int kBindAttempts = 600;
  /// Connections the kernel queues for accept. Many clients connecting at once (a status
  /// page watched from several browsers) would overflow a short queue: the kernel drops their
  /// SYNs and each waits a whole second for its retransmission.
  static constexpr int kBacklog = 128;

  /// The address of every local interface.
  static constexpr std::uint32_t kEveryAddress = 0;

  /// Called with the number of a failed bind attempt (1 for the first) before the failure is
  /// logged and the pause that follows it; lets a caller watch the retries, or prepare the log
  /// for them.
  using BindFailureObserver = std::function<void(int attempt)>;

  /// Creates, configures, binds and listens; throws "socket() failed", "cannot bind socket to
  /// port N" (after `bindAttempts` failed attempts, each followed by a 1-second sleep) or
  /// "listen() failed". Port 0 binds a free port chosen by the system (see localPort).
  /// `address` is an IPv4 address in network byte order.
  explicit ServerSocket(int port, int bindAttempts = kBindAttempts,
                        const BindFailureObserver& onFailedBind = {},
                        std::uint32_t address = kEveryAddress);
  ServerSocket(const ServerSocket&) = delete;
  ServerSocket& operator=(const ServerSocket&) = delete;

  /// Blocks until a client connects; the caller owns the returned Socket. Throws
  /// "accept() failed on port N".
  Socket* accept();

  /// Makes accepting never wait, for callers that learn from a readiness wait (epoll) that a
  /// connection is there: then accept() is not for them any more, acceptIfWaiting() is.
  void setNonBlocking();
  /// As accept(), but returns null at once when no connection waits (or another caller took
  /// it first).
  Socket* acceptIfWaiting();

  /// Makes this the TLS port: every Socket accepted from now on runs the TLS handshake in its
  /// Socket::secure(). `context` must live as long as the listener.
  void requireTls(const TlsContext* context) { tls = context; }
  bool requiresTls() const { return tls != nullptr; }

  /// The port the socket is actually bound to (differs from the requested one only for 0).
  int localPort() const;
  int getFD() const { return fd; }

 private:
  int port;
  int fd = -1;
  const TlsContext* tls = nullptr;
};

}  // namespace emberd
