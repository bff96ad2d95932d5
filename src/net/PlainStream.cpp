// PlainStream: the read and write calls straight on the descriptor.
#include "net/PlainStream.h"

#include <sys/socket.h>
#include <unistd.h>

namespace emberd {

long PlainStream::read(void* buffer, int length) { return ::read(fd_, buffer, length); }

long PlainStream::write(const void* bytes, int length) { return ::write(fd_, bytes, length); }

long PlainStream::writeNow(const void* bytes, int length) {
  return send(fd_, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace emberd
