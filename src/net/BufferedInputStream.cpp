// BufferedInputStream: reading bytes, lines and large pieces through the buffer, the mark, and the
// waits for input.
#include "net/BufferedInputStream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/DescriptorWait.h"
#include "net/PlainStream.h"

namespace emberd {

// Members are initialised in the order of their declaration, ownStream before stream, so the
// pointer taken from it is already valid. The buffer starts uninitialised; only the bytes below
// count hold input.
BufferedInputStream::BufferedInputStream(int fd, int size)
    : ownStream(std::make_unique<PlainStream>(fd)),
      stream(ownStream.get()),
      buf(std::make_unique_for_overwrite<unsigned char[]>(size)),
      size(size),
      fullSize(size) {}

BufferedInputStream::BufferedInputStream(ByteStream& stream, int size)
    : stream(&stream),
      buf(std::make_unique_for_overwrite<unsigned char[]>(size)),
      size(size),
      fullSize(size) {}

int BufferedInputStream::read() {
  if (pos >= count && !fill()) return -1;
  return buf[pos++];
}

int BufferedInputStream::read(void* buffer, int length) {
  if (length <= 0) return 0;
  // A large read with nothing buffered and no mark to keep goes straight into the caller's
  // buffer: an upload then moves in the caller's pieces, not in pieces of this buffer.
  if (pos >= count && markPos < 0 && length >= fullSize) return readDirect(buffer, length);
  // fill() returns false both at the end of input and on an error; lastReadFailed tells the two
  // apart. A wait that exceeded the silence limit sets it too.
  if (pos >= count && !fill()) return lastReadFailed ? -1 : 0;
  const int taken = count - pos < length ? count - pos : length;
  std::memcpy(buffer, buf.get() + pos, taken);
  pos += taken;
  return taken;
}

int BufferedInputStream::readLine(char* buffer, int size) {
  int stored = 0;
  // One byte is kept back for the NUL: with size 5 at most four bytes are stored, and the rest of
  // a longer line stays for the next call.
  while (stored < size - 1) {
    const int ch = read();
    if (ch < 0) break;
    buffer[stored++] = static_cast<char>(ch);
    if (ch == '\n') break;
  }
  if (size > 0) buffer[stored] = '\0';
  return stored;
}

// Consumes nothing. The view points into the buffer, so it is good only until a call refills,
// moves or replaces that buffer.
std::string_view BufferedInputStream::bufferedLine() const {
  const unsigned char* start = buf.get() + pos;
  const void* end = pos < count ? std::memchr(start, '\n', count - pos) : nullptr;
  if (end == nullptr) return {};
  return {reinterpret_cast<const char*>(start),
          static_cast<size_t>(static_cast<const unsigned char*>(end) - start + 1)};
}

std::string BufferedInputStream::takeBuffered() {
  if (pos >= count) return {};
  std::string taken(reinterpret_cast<const char*>(buf.get()) + pos,
                    static_cast<size_t>(count - pos));
  pos = count;
  return taken;
}

BufferedInputStream::Arrival BufferedInputStream::readArrived() {
  // Bytes held inside the stream do not make the descriptor readable, so pending() is asked before
  // the zero-length poll.
  if (!stream->pending() && waitForDescriptor(stream->fd(), POLLIN, 0) == 0) {
    return Arrival::nothing;
  }
  // What is not read yet (from the mark on, if there is one) moves to the front.
  const int keepFrom = markPos >= 0 ? markPos : pos;
  // With pos 300, count 500 and a mark at 100, 400 bytes move to the front, leaving pos 200, count
  // 400 and the mark at 0. Without the mark only the 200 unread bytes move.
  if (keepFrom > 0) {
    std::memmove(buf.get(), buf.get() + keepFrom, count - keepFrom);
    count -= keepFrom;
    pos -= keepFrom;
    if (markPos >= 0) markPos = 0;
  }
  regrow();
  if (count >= size) return Arrival::more;  // full: the reader takes some first
  if (beforeRead) beforeRead();
  long got;
  do {
    got = stream->read(buf.get() + count, size - count);
  } while (got < 0 && errno == EINTR);
  // Readiness does not guarantee bytes for the reader; this case must not be taken for the end of
  // the connection.
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Arrival::nothing;
  lastReadFailed = got < 0;
  if (got <= 0) return Arrival::ended;
  count += static_cast<int>(got);
  return Arrival::more;
}

void BufferedInputStream::shrink() {
  if (markPos >= 0 || size < fullSize) return;
  const int kept = count - pos;
  // Even with nothing kept the buffer has one byte, so size stays positive and below a larger
  // fullSize, which is how regrow() knows there is something to restore.
  auto fitting = std::make_unique_for_overwrite<unsigned char[]>(kept > 0 ? kept : 1);
  if (kept > 0) std::memcpy(fitting.get(), buf.get() + pos, kept);
  buf = std::move(fitting);
  size = kept > 0 ? kept : 1;
  count = kept;
  pos = 0;
}

void BufferedInputStream::regrow() {
  if (size >= fullSize) return;
  auto full = std::make_unique_for_overwrite<unsigned char[]>(fullSize);
  if (count > 0) std::memcpy(full.get(), buf.get(), count);
  buf = std::move(full);
  size = fullSize;
}

void BufferedInputStream::putBack(std::string_view bytes) {
  if (bytes.empty()) return;
  regrow();
  const int length = static_cast<int>(bytes.size());
  const int kept = count - pos;
  // With 10 bytes unread and 20 put back, a 16-byte buffer is replaced by one of 30, and fullSize
  // follows so that a later shrink and regrow keep the new capacity.
  if (kept + length > size) {
    size = fullSize = kept + length;
    auto larger = std::make_unique_for_overwrite<unsigned char[]>(size);
    std::memcpy(larger.get() + length, buf.get() + pos, kept);
    buf = std::move(larger);
  } else {
    std::memmove(buf.get() + length, buf.get() + pos, kept);
  }
  std::memcpy(buf.get(), bytes.data(), bytes.size());
  pos = 0;
  count = kept + length;
  // The contents have shifted, so an old mark would point at the wrong byte.
  markPos = -1;
}

// Leaves pos and count alone. It keeps the byte order only because read() calls it when the buffer
// is used up.
int BufferedInputStream::readDirect(void* buffer, int length) {
  if (beforeRead) beforeRead();
  if (!inputWithinSilenceLimit()) return -1;
  long got;
  do {
    got = stream->read(buffer, length);
  } while (got < 0 && errno == EINTR);
  lastReadFailed = got < 0;
  return got < 0 ? -1 : static_cast<int>(got);
}

bool BufferedInputStream::fill() {
  // Making room first means that without a mark nothing is left for regrow() to copy.
  makeRoom();
  regrow();
  if (beforeRead) beforeRead();
  if (!inputWithinSilenceLimit()) return false;
  long got;
  do {
    got = stream->read(buf.get() + count, size - count);
  } while (got < 0 && errno == EINTR);
  lastReadFailed = got < 0;
  if (got <= 0) return false;
  count += static_cast<int>(got);
  return true;
}

bool BufferedInputStream::inputWithinSilenceLimit() {
  // Once silent is set this test and the next both fail, so every later read fails at once without
  // waiting again, even if input has come since.
  if (!silent && (silenceLimit <= 0 || stream->pending())) return true;
  // A failed wait counts as input: the read that follows reports the real state.
  if (!silent && waitForDescriptor(stream->fd(), POLLIN, silenceLimit) != 0) return true;
  silent = true;
  lastReadFailed = true;
  errno = ETIMEDOUT;
  return false;
}

void BufferedInputStream::makeRoom() {
  // Called only when all buffered bytes are read, so without a usable mark everything can be
  // discarded. With one, the bytes from the mark on are kept, at most markLimit of them.
  if (markPos < 0 || pos - markPos > markLimit) {
    markPos = -1;
    count = pos = 0;
  } else if (markPos > 0) {
    std::memmove(buf.get(), buf.get() + markPos, count - markPos);
    pos -= markPos;
    count -= markPos;
    markPos = 0;
  }
}

void BufferedInputStream::mark(int readLimit) {
  regrow();
  // The extra 1024 bytes ensure that fill() has space to read into even after readLimit bytes are
  // kept for the mark; a full buffer would ask the stream for 0 bytes and look like the end of
  // input.
  if (readLimit + 1024 > size) {
    auto larger = std::make_unique_for_overwrite<unsigned char[]>(readLimit + 1024);
    std::memcpy(larger.get(), buf.get(), count);
    buf = std::move(larger);
    size = fullSize = readLimit + 1024;
  }
  markPos = pos;
  markLimit = readLimit;
}

void BufferedInputStream::reset() {
  if (markPos < 0) return;
  // Reading exactly markLimit bytes still allows the return: after mark(1) and one read() the
  // distance is 1, which is not above the limit.
  if (pos - markPos > markLimit) {
    markPos = -1;
  } else {
    pos = markPos;
  }
}

bool BufferedInputStream::available(int milliseconds) {
  if (buffered()) return true;
  if (beforeRead) beforeRead();
  // A failed wait counts as input: the read that follows reports the real state.
  return waitForDescriptor(stream->fd(), POLLIN, milliseconds) != 0;
}

}  // namespace emberd
