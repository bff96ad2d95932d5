// One connection thread: tells web clients from command protocol clients and serves them.
#include "daemon/Emberd.h"

#include "daemon/ClientPortLoop.h"
#include "daemon/ProtocolConnection.h"
#include "daemon/Server.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/ScopeGuard.h"
#include "net/BufferedInputStream.h"
#include "net/PrintWriter.h"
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
    return;
  }
  // A client of the API may send its next requests on the same connection, at once (one
  // that sends them without waiting) or right after each answer; a connection that stays
  // silent for the short keep-alive wait, or ends, is closed.
  if (web.keepsAlive()) serveFurtherRequests();
}

// The answers are held back while the next request is buffered already, and go out in one
// write before anything waits for the client (the input's read action), as the protocol's
// replies to commands sent without waiting do.
void Emberd::serveFurtherRequests() {
  constexpr size_t kMaxHeld = 64 * 1024;
  BufferedInputStream& input = *socket->getInputStream();
  // As large as a protocol connection's: requests sent without waiting come many to a read.
  constexpr int kPipelinedInputBytes = 65536;
  input.growTo(kPipelinedInputBytes);
  PrintWriter out(socket->stream());
  std::string held;
  auto send = [&] {
    if (held.empty()) return;
    out.write(held.data(), 0, static_cast<int>(held.size()));
    held.clear();
  };
  input.setBeforeRead(send);
  ScopeGuard sendRest([&] {
    input.setBeforeRead(nullptr);
    send();
  });
  bool keepsAlive = true;
  while (keepsAlive && nextRequestArrives()) {
    HTTPServer next(socket.get());
    HTTPRequest request = next.readRequest();
    if (HTTPServer::startsCommandProtocol(request)) return;
    PrintWriter collected(held);
    (void)next.respond(request, collected);
    keepsAlive = next.keepsAlive();
    if (held.size() > kMaxHeld) send();
  }
}

bool Emberd::nextRequestArrives() {
  BufferedInputStream& input = *socket->getInputStream();
  if (!input.available(HTTPServer::kKeepAliveMillis)) return false;
  input.mark(1);
  const bool more = input.read() >= 0;
  input.reset();
  input.unmark();
  return more;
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
