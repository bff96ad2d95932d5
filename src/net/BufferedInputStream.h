#pragma once

#include <memory>

namespace emberd {

/// Buffered byte input over a descriptor that it does not own, with one mark to step back to
/// (a one-byte peek is mark(1), read(), reset()) and a timed test for waiting input that never
/// consumes anything. The HTTP request reader reads through it; the connection thread uses
/// available() to tell clients that speak first (HTTP) from silent ones (command protocol).
class BufferedInputStream {
 public:
  BufferedInputStream(int fd, int size);
  BufferedInputStream(const BufferedInputStream&) = delete;
  BufferedInputStream& operator=(const BufferedInputStream&) = delete;

  /// The next byte as 0..255, or -1 at end of input or on a read error.
  int read();
  /// Remembers the current position; at least `readLimit` bytes may be read before reset()
  /// stops working. The buffer grows when it is too small for that.
  void mark(int readLimit);
  /// Goes back to the mark while it is still valid; otherwise drops it.
  void reset();
  /// True at once when buffered bytes remain; otherwise waits up to `milliseconds` for input
  /// and returns false only when the wait timed out.
  bool available(int milliseconds);

  int getFD() const { return fd; }

 private:
  void makeRoom();

  int fd;
  std::unique_ptr<unsigned char[]> buf;
  int size;
  int count = 0;
  int pos = 0;
  int markPos = -1;
  int markLimit = 0;
};

}  // namespace emberd
