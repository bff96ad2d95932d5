// Socket: one accepted TCP connection with its input buffer, peer address and graceful close.
#pragma once

#include <memory>

#include "foundation/Descriptor.h"
#include "foundation/String.h"
#include "net/BufferedInputStream.h"
#include "net/ByteStream.h"

namespace emberd {

class TlsContext;
class TlsStream;

/// One accepted TCP connection. It owns the descriptor and a 4096-byte BufferedInputStream
/// over it (made when first asked for: a connection answered from what was only looked at
/// never reads through it), and remembers the peer's address text. Destruction closes gracefully:
/// the sending side is shut down, whatever the peer still sends is drained (for at most the drain
/// time-out in all, 10 seconds by default), then the descriptor is closed. Everything is read and
/// written through stream(): a PlainStream over the descriptor, or, for a connection of the TLS
/// port once secure() has run, a TlsStream.
class Socket {
 public:
  static constexpr int kInputBufferSize = 4096;
  static constexpr int kDrainMillis = 10000;

  /// Adopts the connected descriptor `fd`: from here on the Socket closes it, also when the
  /// construction fails.
  explicit Socket(Descriptor fd, int drainMillis = kDrainMillis);
  explicit Socket(int fd, int drainMillis = kDrainMillis) : Socket(Descriptor(fd), drainMillis) {}
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  /// The input stream over the connection; still owned by the Socket. Null once released.
  BufferedInputStream* getInputStream();
  /// The connection's bytes, plain or inside TLS; still owned by the Socket.
  ByteStream& stream() { return *stream_; }

  /// Marks the connection as one of the TLS port: secure() then runs the handshake.
  /// `context` must outlive the Socket.
  void requireTls(const TlsContext* context) { tls_ = context; }
  /// For a connection of the TLS port, runs the server's handshake (bounded in time, see
  /// TlsStream::accept) and from then on reads and writes inside TLS; throws when it fails.
  /// Does nothing for a plain connection.
  void secure();
  /// Whether the connection still needs its TLS handshake (see secure()).
  bool needsHandshake() const { return tls_ != nullptr; }
  /// Whether the connection reads and writes inside TLS (its handshake is done).
  bool isSecure() const { return secured_; }
  /// secure() for a caller that waits for the peer itself, on a non-blocking descriptor:
  /// takes the handshake on as far as it goes now. Returns 0 once the connection is secure,
  /// else the poll events it waits for; throws as secure() does.
  short continueHandshake();
  /// Makes the descriptor blocking or not.
  void setBlocking(bool blocking);
  int getFD() const { return fd.get(); }

  /// Gives up the descriptor without the graceful close, for a caller that shuts down and
  /// drains the connection itself (within drainTime()); the Socket is closed afterwards.
  Descriptor release();
  int drainTime() const { return drainMillis; }

  /// The peer's numeric address; on failure the name known so far ("unknown" at first).
  const String& getHostAddress();
  /// The peer's address as accept() gave it: getHostAddress() needs no look-up then.
  void rememberPeer(const char* numericAddress);

 private:
  void drain();

  Descriptor fd;  // closed last, after the graceful shutdown in the destructor
  int drainMillis;
  const TlsContext* tls_ = nullptr;
  std::unique_ptr<TlsStream> handshaking_;  // while continueHandshake() goes on
  std::unique_ptr<ByteStream> stream_;
  std::unique_ptr<BufferedInputStream> in;
  String name;
  bool peerKnown_ = false;
  bool secured_ = false;
};

}  // namespace emberd
