// ByteStream: the bytes of one connection, read and written plainly or inside TLS.
#pragma once

namespace emberd {

/// The bytes of one connection, as the connection code reads and writes them: straight on the
/// descriptor (PlainStream) or inside TLS (TlsStream). The calls behave like the system calls
/// they stand for, so that the code above is the same for both kinds of connection.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  /// As read(2): the bytes read, 0 at the end of input, -1 with errno set on an error.
  virtual long read(void* buffer, int length) = 0;
  /// As write(2) on a blocking socket: the bytes written, -1 with errno set on an error.
  virtual long write(const void* bytes, int length) = 0;
  /// Writes what the connection takes now; -1 with errno EAGAIN when it takes nothing. A peer
  /// that has gone away is an error, never a signal.
  virtual long writeNow(const void* bytes, int length) = 0;
  /// Whether received bytes wait inside the stream, so that read() returns without the
  /// descriptor becoming readable.
  virtual bool pending() const = 0;
  /// The connection's descriptor, for waits and socket options; not owned.
  virtual int fd() const = 0;
};

}  // namespace emberd
