// One connection thread: tells web clients from command protocol clients and serves them.
#include "daemon/Emberd.h"

#include "daemon/ClientPortLoop.h"
#include "daemon/ProtocolConnection.h"
#include "daemon/Server.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "net/Socket.h"
#include "web/HTTPServer.h"

namespace emberd {

Emberd::Emberd(std::unique_ptr<Socket> socket)
    : Emberd(std::move(socket), Server::kGreetingWaitMillis) {}

Emberd::Emberd(std::unique_ptr<Socket> socket, int silenceMillis)
    : socket(std::move(socket)), silenceMillis(silenceMillis) {}

Emberd::Emberd(std::unique_ptr<Socket> socket, int silenceMillis, ClientPortLoop* home)
    : socket(std::move(socket)), silenceMillis(silenceMillis), home(home) {}

Emberd::~Emberd() = default;

void Emberd::run() {
  try {
    // On the TLS port the handshake comes first; its failure is logged below like any other.
    socket->secure();
    // A client that speaks first is a web client; a silent one gets the greeting.
    if (socket->getInputStream()->available(silenceMillis)) {
      serveSpeakingClient();
    } else {
      serveProtocol(Server::EarlyInput());
    }
  } catch (...) {
    // Whatever went wrong (an Exception, std::bad_alloc, ...) ends this connection only.
    Exception::logCurrent("Exception: ");
  }
  log.debug("threads", "%s", "terminated");
}

void Emberd::serveSpeakingClient() {
  HTTPServer web(socket.get());
  if (web.run() == HTTPServer::Outcome::commandProtocol) {
    // What came with the request line is the client's first command lines.
    Server::EarlyInput early{socket->getInputStream()->takeBuffered(),
                             web.commandLineFeedMayFollow()};
    serveProtocol(early);
  }
}

void Emberd::serveProtocol(const Server::EarlyInput& early) {
  if (home == nullptr) {
    Server::serveConnection(socket->stream(), early);
    return;
  }
  std::unique_ptr<ProtocolConnection> connection;
  try {
    connection = std::make_unique<ProtocolConnection>(std::move(socket), early);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "Exception: " + owned->message);
    return;
  }
  home->goOn(std::move(connection));
}

}  // namespace emberd
