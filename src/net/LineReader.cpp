// LineReader: filling its fixed buffer from the tool's descriptor and cutting it into lines.
#include "net/LineReader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "foundation/Exception.h"
#include "net/DescriptorWait.h"

namespace emberd {

namespace {
constexpr char kLineFeed = 10;
constexpr char kCarriageReturn = 13;
constexpr char kBackspace = 8;

bool isTerminator(char ch) { return ch == kLineFeed || ch == kCarriageReturn || ch == kBackspace; }
}  // namespace

LineReader::LineReader(int fd) : fd(fd) {}

bool LineReader::hasLine() {
  for (; scan < count; ++scan) {
    if (isTerminator(buf[scan])) return true;
  }
  return count == kBufferSize;
}

char* LineReader::readLine(int timeoutSeconds) {
  while (!hasLine() && !eof) {
    if (timeoutSeconds > 0) waitForInput(timeoutSeconds);
    fill();
  }
  if (count == 0) return nullptr;

  // Text carried over after backspaces plus new text may exceed the line: deliver it at that
  // point and keep the rest for the next call.
  int take = std::min(scan, kBufferSize - lineLen);
  std::memcpy(line + lineLen, buf, take);
  lineLen += take;
  line[lineLen] = '\0';
  if (take < scan) {
    lineLen = 0;
    consume(take);
    return line;
  }
  if (scan < count && buf[scan] == kBackspace) return deliverAfterBackspaces();
  return deliverLine();
}

void LineReader::waitForInput(int timeoutSeconds) {
  int millis = timeoutSeconds > INT_MAX / 1000 ? INT_MAX : timeoutSeconds * 1000;
  if (waitForDescriptor(fd, POLLIN, millis) == 0) {
    throw new Exception(ErrorKind::kTimeout, "timeout");
  }
}

void LineReader::fill() {
  ssize_t got;
  do {
    got = ::read(fd, buf + count, kBufferSize - count);
  } while (got < 0 && errno == EINTR);
  // A read error ends the input like an end of file: nothing more can come from it.
  if (got <= 0) {
    eof = 1;
  } else {
    count += static_cast<int>(got);
  }
}

char* LineReader::deliverAfterBackspaces() {
  int end = scan;
  for (; end < count && buf[end] == kBackspace; ++end) {
    if (lineLen > 0) --lineLen;
  }
  consume(end);
  return line;
}

char* LineReader::deliverLine() {
  lineLen = 0;
  int end = scan;
  if (end < count) {
    ++end;
    if (end < count && buf[end] == kLineFeed) ++end;
  }
  consume(end);
  return line;
}

void LineReader::consume(int bytes) {
  std::memmove(buf, buf + bytes, count - bytes);
  count -= bytes;
  scan = 0;
}

}  // namespace emberd
