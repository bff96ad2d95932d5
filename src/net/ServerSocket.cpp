#include "net/ServerSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "net/Socket.h"

namespace emberd {

namespace {

void enableAddressReuse(int fd) {
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) {
    log.print(1, "SO_REUSEADDR activated");
  } else {
    int error = errno;
    log.write(
        1, emptyString + "set SO_REUSEADDR: errno = " + error + " <" + std::strerror(error) + ">");
  }
}

bool bindToAllAddresses(int fd, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

ServerSocket::ServerSocket(int port, int bindAttempts, const BindFailureObserver& onFailedBind)
    : port(port) {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw new Exception("socket() failed");
  enableAddressReuse(fd);
  bool bound = false;
  for (int attempt = 1; attempt <= bindAttempts; ++attempt) {
    bound = bindToAllAddresses(fd, port);
    if (bound) break;
    if (onFailedBind) onFailedBind(attempt);
    sleep(1);
  }
  if (!bound) {
    ::close(fd);
    throw new Exception("cannot bind socket to port %d", port);
  }
  if (listen(fd, kBacklog) != 0) {
    ::close(fd);
    throw new Exception("listen() failed");
  }
}

Socket* ServerSocket::accept() {
  int connection;
  do {
    connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (connection < 0 && errno == EINTR);
  if (connection < 0) throw new Exception("accept() failed on port %d", port);
  return new Socket(connection);
}

int ServerSocket::localPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return port;
  return ntohs(address.sin_port);
}

}  // namespace emberd
