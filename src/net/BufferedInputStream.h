// BufferedInputStream: buffered byte input of a connection, with a mark to step back to and a timed
// test for waiting input.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/ByteStream.h"

namespace emberd {

/// Buffered byte input over a descriptor that it does not own, with one mark to step back to
/// (a one-byte peek is mark(1), read(), reset()) and a timed test for waiting input that never
/// consumes anything. The HTTP request reader reads through it; the connection thread uses
/// available() to tell clients that speak first (HTTP) from silent ones (command protocol);
/// the command protocol reads its lines and upload data through it. It reads through a
/// ByteStream: its own PlainStream over the descriptor, or the connection's (TLS) stream.
class BufferedInputStream {
 public:
  BufferedInputStream(int fd, int size);
  /// Reads through `stream`, which must outlive this object.
  BufferedInputStream(ByteStream& stream, int size);
  BufferedInputStream(const BufferedInputStream&) = delete;
  BufferedInputStream& operator=(const BufferedInputStream&) = delete;

  /// The next byte as 0..255, or -1 at end of input or on a read error.
  int read();
  /// Up to `length` bytes into `buffer`: what is buffered, else what one read brings (directly
  /// into `buffer` when it is at least as large as this stream's buffer and no mark is set).
  /// 0 at end of input, -1 on a read error.
  int read(void* buffer, int length);
  /// Reads one line as fgets does: up to `size` - 1 bytes, ending after a line feed, always
  /// terminated with NUL. Returns the bytes stored, 0 when the input ended before any.
  int readLine(char* buffer, int size);
  /// What readArrived() found.
  enum class Arrival { nothing, more, ended };

  /// Whether bytes are buffered already (here or inside the stream), so that the next read
  /// does not wait.
  bool buffered() const { return pos < count || stream->pending(); }
  /// The next line when it is buffered whole, its line feed included; empty otherwise.
  std::string_view bufferedLine() const;
  /// Takes the bytes buffered here (not those inside the stream), for a reader that goes on
  /// from where this one stopped.
  std::string takeBuffered();
  /// The bytes buffered here and not read yet.
  int bufferedCount() const { return count - pos; }
  /// Reads what has arrived without waiting, behind what is buffered: `nothing` when nothing
  /// had arrived, `ended` when the input has ended (or failed), else `more`.
  Arrival readArrived();
  /// Gives the buffer's memory back while the reader waits for its peer: what is buffered
  /// moves to a buffer of its size, and the full one comes back with the next read. Does
  /// nothing while a mark is set.
  void shrink();
  /// Puts `bytes` in front of the input, as if read from the stream already; the buffer grows
  /// when it is too small for them and what is buffered.
  void putBack(std::string_view bytes);
  /// `action` runs before every read of the stream and every wait for input, either of which
  /// may wait for the peer: output held back for the peer must go out then, or both would
  /// wait for each other.
  void setBeforeRead(std::function<void()> action) { beforeRead = std::move(action); }
  /// Remembers the current position; at least `readLimit` bytes may be read before reset()
  /// stops working. The buffer grows when it is too small for that.
  void mark(int readLimit);
  /// Goes back to the mark while it is still valid; otherwise drops it.
  void reset();
  /// Lets the buffer take `bytes` from now on (it never gets smaller here), for a connection
  /// whose client sends many requests without waiting: more of them come in one read.
  void growTo(int bytes) {
    if (bytes <= fullSize) return;
    fullSize = bytes;
    regrow();
  }
  /// Drops the mark: a reader that peeked (mark, read, reset) is done going back, and large
  /// reads go straight into their caller's buffer again.
  void unmark() { markPos = -1; }
  /// True at once when buffered bytes remain; otherwise waits up to `milliseconds` for input
  /// and returns false only when the wait timed out.
  bool available(int milliseconds);

  /// From now on every read of the stream first waits at most `milliseconds` for input (none
  /// when 0 or less); when the peer sent nothing for that long the read fails, and so does
  /// every read after it (silenceExceeded() tells why).
  void setSilenceLimit(int milliseconds) { silenceLimit = milliseconds; }
  /// Whether a read failed because the peer stayed silent past the silence limit.
  bool silenceExceeded() const { return silent; }

  int getFD() const { return stream->fd(); }

 private:
  void makeRoom();
  /// One read of the stream into `buffer`, past this object's buffer.
  int readDirect(void* buffer, int length);
  /// Reads more input into the buffer; false at end of input or on an error.
  bool fill();
  /// Waits for input within the silence limit; false (and silent from now on) when none came.
  bool inputWithinSilenceLimit();

  std::unique_ptr<ByteStream> ownStream;  // for the descriptor constructor
  ByteStream* stream;
  /// Gives the buffer its full size again (after shrink), keeping what it holds.
  void regrow();

  std::unique_ptr<unsigned char[]> buf;
  int size;
  int fullSize;  // the size the buffer has but while shrunk
  int count = 0;
  int pos = 0;
  int markPos = -1;
  int markLimit = 0;
  bool lastReadFailed = false;
  int silenceLimit = 0;  // milliseconds; 0: reads wait as long as the peer is silent
  bool silent = false;
  std::function<void()> beforeRead;
};

}  // namespace emberd
