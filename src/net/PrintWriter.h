// PrintWriter: unbuffered output to a connection or descriptor, with a time limit on a peer that
// stops reading.
#pragma once

#include <string>

#include "foundation/String.h"
#include "foundation/StringBuffer.h"

namespace emberd {

class ByteStream;

/// Unbuffered output to a private duplicate of a descriptor (close-on-exec); the caller keeps
/// and closes its own descriptor. Every write first waits for writability (60 seconds by
/// default) and throws "timeout" when the peer stops reading; on sockets the bytes are then
/// sent without blocking, so a peer that stops reading in the middle of a large block is caught
/// by the same wait. A write error (a peer that has gone away) is only traced under the debug
/// topic "PrintWriter::write" and ends the write.
/// Callers build a whole header or page first and print it at once.
class PrintWriter {
 public:
  static constexpr int kWriteTimeoutSeconds = 60;

  /// Duplicates `fd`; throws "PrintWriter::PrintWriter: dup <errno> <text>" when that fails.
  explicit PrintWriter(int fd, int writeTimeoutSeconds = kWriteTimeoutSeconds);
  /// Writes through a connection's `stream` (plain or TLS), which must outlive the writer; the
  /// waits use a duplicate of its descriptor.
  explicit PrintWriter(ByteStream& stream, int writeTimeoutSeconds = kWriteTimeoutSeconds);
  /// Collects what is written in `collected` (which must outlive the writer) instead of
  /// writing it anywhere: for a caller that sends it without waiting.
  explicit PrintWriter(std::string& collected);
  /// Takes over the descriptor of the heap PrintWriter `other` and deletes it.
  explicit PrintWriter(PrintWriter* other);
  ~PrintWriter();
  PrintWriter(const PrintWriter&) = delete;
  PrintWriter& operator=(const PrintWriter&) = delete;

  /// Writes `length` bytes starting at `bytes + offset`.
  void write(const char* bytes, int offset, int length);
  void print(const char* text);
  void print(const String& text);
  void print(const StringBuffer& text);
  /// Nothing to do: output is never buffered.
  void flush() {}
  /// Closes the duplicate (once); the destructor calls it.
  void close();

  int getFD() const { return fd; }

 private:
  /// Waits for writability; throws "timeout", only traces a failed wait.
  void waitWritable();
  /// One write attempt of at most `length` bytes; never blocks on a socket.
  long writeSome(const char* bytes, int length);

  int fd;
  int writeTimeoutSeconds;
  bool socketTarget = true;  // until a send says otherwise
  ByteStream* stream = nullptr;
  std::string* collected = nullptr;
};

}  // namespace emberd
