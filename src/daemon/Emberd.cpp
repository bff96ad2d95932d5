// One connection thread: tells web clients from command protocol clients and serves them.
#include "daemon/Emberd.h"

#include <strings.h>

#include <string>

#include "daemon/Server.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "net/Socket.h"
#include "net/BufferedInputStream.h"

namespace emberd {

Emberd::Emberd(std::unique_ptr<Socket> socket) : socket(std::move(socket)) {}

Emberd::~Emberd() = default;

void Emberd::run() {
  try {
    // A client that speaks first is a web client; a silent one gets the greeting.
    if (socket->getInputStream()->available(Server::kGreetingWaitMillis)) {
      serveSpeakingClient();
    } else {
      Server::serveConnection(socket->getFD());
    }
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "Exception: " + owned->message);
  }
  log.debug("threads", "%s", "terminated");
}

namespace {

/// The first word of a request: its method, at most 15 characters.
std::string readMethod(BufferedInputStream& input) {
  std::string method;
  for (int ch = input.read(); ch > ' ' && method.size() < 15; ch = input.read()) {
    method += static_cast<char>(ch);
  }
  return method;
}

}  // namespace

void Emberd::serveSpeakingClient() {
  // Only the "KLNX" request, which switches to the command protocol, is served; any other
  // request is closed without an answer.
  if (strcasecmp(readMethod(*socket->getInputStream()).c_str(), "KLNX") == 0) {
    Server::serveConnection(socket->getFD());
  }
}

}  // namespace emberd
