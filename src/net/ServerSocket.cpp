// ServerSocket: binding with retries, accepting blocking or when a client waits, and the port texts
// of its messages.
#include "net/ServerSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "foundation/Descriptor.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "net/Socket.h"

namespace emberd {

namespace {

// Sets up a listening IPv4 socket and turns arriving connections into Socket objects. The
// constructor makes the descriptor, allows address reuse, retries the bind and then listens; the
// descriptor is stored in the object after all of that has succeeded. Both ways of accepting share
// one path, which attaches the peer's address and the TLS setting before the caller gets the
// Socket. Switching to non-blocking mode changes which of the two accept calls fits.
void enableAddressReuse(int fd) {
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) {
    log.print(1, "SO_REUSEADDR activated");
  } else {
    // Saved first, as building and logging the message may overwrite errno. The failure is logged
    // and the setup goes on without the option.
    int error = errno;
    log.write(
        1, emptyString + "set SO_REUSEADDR: errno = " + error + " <" + std::strerror(error) + ">");
  }
}

// `address` is stored as it comes, already in network byte order, while the port is converted
// here: 12411 is 0x307B and is stored as the bytes 30 7B.
bool bindTo(int fd, std::uint32_t address, int port) {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_addr.s_addr = address;
  socketAddress.sin_port = htons(static_cast<uint16_t>(port));
  return bind(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) == 0;
}

/// "port 12411", or "127.0.0.2 port 12411" for one address.
std::string portText(std::uint32_t address, int port) {
  std::string text = "port " + std::to_string(port);
  if (address == ServerSocket::kEveryAddress) return text;
  char dotted[INET_ADDRSTRLEN] = "?";
  in_addr numeric{};
  numeric.s_addr = address;
  inet_ntop(AF_INET, &numeric, dotted, sizeof dotted);
  return std::string(dotted) + " " + text;
}

// With three attempts, the second reads "(attempt 2 of 3, trying again in a second)" and the third
// just "(attempt 3 of 3)".
void logFailedBind(int error, std::uint32_t address, int port, int attempt, int attempts) {
  log.printf(1, "cannot bind socket to %s: %s (attempt %d of %d%s)",
             portText(address, port).c_str(), std::strerror(error), attempt, attempts,
             attempt < attempts ? ", trying again in a second" : "");
}

}  // namespace

// Held by a Descriptor until it listens, so that every failure on the way closes it.
ServerSocket::ServerSocket(int port, int bindAttempts, const BindFailureObserver& onFailedBind,
                           std::uint32_t address)
    : port(port) {
  Descriptor listening(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening) throw new Exception("socket() failed");
  enableAddressReuse(listening.get());
  bool bound = false;
  // With a `bindAttempts` of 0 or less no bind is tried and the constructor throws as for a held
  // port.
  for (int attempt = 1; attempt <= bindAttempts; ++attempt) {
    bound = bindTo(listening.get(), address, port);
    if (bound) break;
    // Read before the observer runs, since its own calls may change errno before the failure is
    // logged.
    int error = errno;
    if (onFailedBind) onFailedBind(attempt);
    logFailedBind(error, address, port, attempt, bindAttempts);
    sleep(1);
  }
  if (!bound) throw new Exception("cannot bind socket to port %d", port);
  if (listen(listening.get(), kBacklog) != 0) throw new Exception("listen() failed");
  fd = listening.release();
}

Socket* ServerSocket::accept() {
  Socket* socket;
  // The loop does not pause by itself: it relies on accept4 blocking, so on a non-blocking
  // descriptor it would spin.
  do {
    socket = acceptIfWaiting();
  } while (socket == nullptr);
  return socket;
}

void ServerSocket::setNonBlocking() {
  // The current flags are read first so that adding O_NONBLOCK keeps the others.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The peer's address comes with the accept, so that the access log needs no look-up.
Socket* ServerSocket::acceptIfWaiting() {
  int accepted;
  sockaddr_in peer{};
  socklen_t peerLength;
  do {
    // accept4 overwrites the length with the size of the peer's address, so it is set again for
    // each try.
    peerLength = sizeof peer;
    accepted = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
  if (accepted < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return nullptr;
  if (accepted < 0) throw new Exception("accept() failed on port %d", port);
  // Owned at once: when there is no memory for the Socket, the connection is closed.
  Descriptor connection(accepted);
  auto socket = std::make_unique<Socket>(std::move(connection));
  char text[INET_ADDRSTRLEN];
  // A Socket whose peer address cannot be turned into text is still returned, just without a
  // remembered peer.
  if (peer.sin_family == AF_INET && peerLength <= sizeof peer &&
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) != nullptr) {
    socket->rememberPeer(text);
  }
  // Null on a plain port. The setting is read per connection, so a later requireTls() does not
  // touch Sockets already accepted.
  socket->requireTls(tls);
  return socket.release();
}

int ServerSocket::localPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // After a request for port 0 the kernel's choice, say 40123, is found here; `port` itself stays
  // 0.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return port;
  return ntohs(address.sin_port);
}

}  // namespace emberd
