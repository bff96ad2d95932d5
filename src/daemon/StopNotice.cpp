// The service manager's stopping notice, prepared at start and sent from a signal handler.
#include "daemon/StopNotice.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace emberd {

void StopNotice::prepare() {
  length_ = 0;
  const char* path = getenv("NOTIFY_SOCKET");
  if (path == nullptr || (path[0] != '/' && path[0] != '@')) return;
  const size_t length = strlen(path);
  if (length >= sizeof address_.sun_path) return;
  address_ = {};
  address_.sun_family = AF_UNIX;
  memcpy(address_.sun_path, path, length);
  // An abstract address begins with a NUL byte and is as long as its name.
  if (path[0] == '@') address_.sun_path[0] = '\0';
  length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
}

void StopNotice::send() const {
  if (length_ == 0) return;
  const int savedErrno = errno;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    static constexpr char kStopping[] = "STOPPING=1";
    [[maybe_unused]] const ssize_t sent =
        sendto(fd, kStopping, sizeof kStopping - 1, MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address_), length_);
    close(fd);
  }
  errno = savedErrno;
}

}  // namespace emberd
