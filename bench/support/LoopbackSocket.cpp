// Plain blocking client sockets on the loopback address.
#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace emberd::bench {

// Opens blocking TCP connections that the caller owns and closes, and sends text over them;
// failures surface as exceptions.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // When socket() itself failed, connect was skipped and there is nothing to close.
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  return fd;
}

void sendText(int fd, const std::string& text) {
  // MSG_NOSIGNAL turns a connection closed by the peer into this exception instead of a SIGPIPE
  // that would end the benchmark.
  if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("send failed");
}

}  // namespace emberd::bench
