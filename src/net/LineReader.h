// LineReader: the external tools' output, read line by line with their backspace and carriage
// return forms.
#pragma once

namespace emberd {

/// Reads the output of external tools line by line from a descriptor it does not own. LF, CR
/// and CR LF end a line; a run of backspaces ends a line too and erases characters from the
/// line that follows (the progress counters of the CD tools rewrite themselves that way). A
/// full buffer without terminator is delivered as one line. Fixed size, no heap buffers.
class LineReader {
 public:
  static constexpr int kBufferSize = 4096;

  explicit LineReader(int fd);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// The next line without its terminator, in the reader's own buffer (valid until the next
  /// call); nullptr once the input has ended and nothing is left. With `timeoutSeconds` > 0
  /// each wait for more input is limited to that long and throws "timeout" when it runs out.
  char* readLine(int timeoutSeconds);
  /// Whether a complete line (or a full buffer) can be delivered without reading.
  bool hasLine();

 private:
  void waitForInput(int timeoutSeconds);
  void fill();
  char* deliverAfterBackspaces();
  char* deliverLine();
  void consume(int bytes);

  int lineLen = 0;
  int count = 0;
  int eof = 0;
  int scan = 0;
  int fd;
  char buf[kBufferSize];
  char line[kBufferSize + 1];
};

}  // namespace emberd
