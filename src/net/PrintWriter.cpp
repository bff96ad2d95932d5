// PrintWriter: the waits for writability and the non-blocking writes, into a connection, a
// descriptor or a collected text.
#include "net/PrintWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "net/ByteStream.h"
#include "net/DescriptorWait.h"

namespace emberd {

namespace {
// Sends bytes to one of three targets: a string that collects them, a connection's stream, or a
// private duplicate of a descriptor. The print calls all end in one loop that waits for
// writability, attempts a partial write and advances by what was accepted. A wait that runs out
// leaves that loop as an exception, while a write error is traced and ends it quietly. A
// descriptor of -1 marks a writer that is closed or collecting.
constexpr const char* kTopic = "PrintWriter::write";

void traceError(const char* call, int error) {
  log.debug(kTopic, emptyString + call + ": errno = " + error + " <" + std::strerror(error) + ">");
}
}  // namespace

PrintWriter::PrintWriter(int original, int writeTimeoutSeconds)
    : fd(fcntl(original, F_DUPFD_CLOEXEC, 0)), writeTimeoutSeconds(writeTimeoutSeconds) {
  if (fd < 0) {
    int error = errno;
    throw new Exception("PrintWriter::PrintWriter: dup %d %s", error, std::strerror(error));
  }
}

PrintWriter::PrintWriter(ByteStream& stream, int writeTimeoutSeconds)
    : PrintWriter(stream.fd(), writeTimeoutSeconds) {
  this->stream = &stream;
}

PrintWriter::PrintWriter(std::string& collected)
    : fd(-1), writeTimeoutSeconds(0), collected(&collected) {}

PrintWriter::PrintWriter(PrintWriter* other)
    : fd(other->fd),
      writeTimeoutSeconds(other->writeTimeoutSeconds),
      stream(other->stream),
      collected(other->collected) {
  // Cleared before the delete, because the destructor of `other` would otherwise close the
  // descriptor this writer now holds.
  other->fd = -1;
  delete other;
}

PrintWriter::~PrintWriter() { close(); }

void PrintWriter::write(const char* bytes, int offset, int length) {
  // Tested before the descriptor, since a collecting writer has fd -1 and would count as closed
  // below.
  if (collected != nullptr) {
    if (length > 0) collected->append(bytes + offset, static_cast<size_t>(length));
    return;
  }
  while (length > 0) {
    if (fd < 0) {
      traceError("write", EBADF);
      return;
    }
    waitWritable();
    long written;
    do {
      written = writeSome(bytes + offset, length);
    } while (written < 0 && errno == EINTR);
    // Readiness can be gone by the time of the write; nothing was taken, so the same bytes wait
    // again with a fresh time limit.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (written < 0) {
      traceError("write", errno);
      return;
    }
    if (written == 0) return;
    offset += static_cast<int>(written);
    length -= static_cast<int>(written);
  }
}

void PrintWriter::waitWritable() {
  // Clamped because 2147484 seconds times 1000 would already overflow an int.
  int millis = writeTimeoutSeconds > INT_MAX / 1000 ? INT_MAX : writeTimeoutSeconds * 1000;
  int ready = waitForDescriptor(fd, POLLOUT, millis);
  if (ready == 0) throw new Exception("timeout");
  if (ready < 0) traceError("select", errno);
}

long PrintWriter::writeSome(const char* bytes, int length) {
  if (stream != nullptr) return stream->writeNow(bytes, length);
  if (socketTarget) {
    // MSG_NOSIGNAL: a vanished peer is an ordinary write error here, not a signal.
    ssize_t sent = send(fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    // ENOTSOCK means nothing was sent, so the same bytes can go through write() below, and later
    // calls skip send().
    if (sent >= 0 || errno != ENOTSOCK) return sent;
    socketTarget = false;
  }
  return ::write(fd, bytes, length);
}

void PrintWriter::print(const char* text) { write(text, 0, static_cast<int>(std::strlen(text))); }

void PrintWriter::print(const String& text) { write(text.buffer().data(), 0, text.length()); }

void PrintWriter::print(const StringBuffer& text) { write(text.data(), 0, text.length()); }

void PrintWriter::close() {
  if (fd == -1) return;
  flush();
  ::close(fd);
  fd = -1;
}

}  // namespace emberd
