// Emberd: the thread that serves one connection handed over by the client port's loops or the TLS
// port.
#pragma once

#include <memory>

#include "daemon/Server.h"
#include "foundation/Thread.h"

namespace emberd {

class ClientPortLoop;
class Socket;

/// The thread that serves one accepted connection. A client that speaks within the first 10
/// seconds is a web client (a "KLNX" request switches it to the command protocol at once); a
/// silent one gets the command protocol's greeting. The thread owns the Socket and deletes
/// itself, and with it the Socket, when the connection is done.
class Emberd : public Thread {
 public:
  explicit Emberd(std::unique_ptr<Socket> socket);
  /// As above with another wait for the client to speak: what is left of it for a connection
  /// that waited in a loop already (tests use a short one).
  Emberd(std::unique_ptr<Socket> socket, int silenceMillis);
  /// As above for a connection of `home`'s port: a protocol connection waits for its client
  /// in `home` between commands instead of in this thread.
  Emberd(std::unique_ptr<Socket> socket, int silenceMillis, ClientPortLoop* home);
  ~Emberd() override;

 protected:
  void run() override;

 private:
  void serveSpeakingClient();
  /// Serves the requests that follow on a connection the API keeps open.
  void serveFurtherRequests();
  /// Whether a further request of a kept-alive connection comes within the keep-alive wait.
  bool nextRequestArrives();
  void serveProtocol(const Server::EarlyInput& early);

  std::unique_ptr<Socket> socket;
  int silenceMillis;
  ClientPortLoop* home = nullptr;
};

}  // namespace emberd
