// StatusServer: the status port's thread, which redirects every request to the status page on the
// client port.
#pragma once

#include <cstdint>

#include "foundation/Thread.h"
#include "net/ServerSocket.h"

namespace emberd {

class Socket;

/// The status port: a thread that answers every request with a redirect (301) to the status
/// page on the client port of the host the client asked for, one request at a time. A failed
/// request costs one debug line and the port keeps serving. When the port cannot be bound the
/// thread logs why at level 1 and ends; the daemon goes on without it.
class StatusServer : public Thread {
 public:
  /// `address`: the IPv4 address to listen on, in network byte order.
  explicit StatusServer(int port, int bindAttempts = ServerSocket::kBindAttempts,
                        std::uint32_t address = ServerSocket::kEveryAddress);

  /// Answers the request on one accepted connection and deletes the socket, whatever
  /// happens; an error is only traced. `number` counts the requests from 1.
  static void answer(Socket* socket, int number);

 protected:
  void run() override;

 private:
  int port_;
  int bindAttempts_;
  std::uint32_t address_;
};

}  // namespace emberd
