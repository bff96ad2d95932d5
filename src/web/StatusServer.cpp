// The status port loop: every request is answered with a redirect to the status page on the
// client port, so a well-known status address leads to the server's pages.
#include "web/StatusServer.h"

#include <unistd.h>

#include <memory>

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "net/PrintWriter.h"
#include "net/Socket.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"
#include "web/HTTPServer.h"

namespace emberd {

namespace {

constexpr const char* kTopic = "StatusServer";

void redirectToStatusPage(Socket& socket) {
  const std::shared_ptr<const Config> values = config.snapshot();
  HTTPServer reader(&socket);
  HTTPRequest request = reader.readRequest();
  String url(
      &(emptyString + "http://" + request.getHost() + ":" + values->getActiveInt(key::portNo)));
  std::unique_ptr<HTTPResponse> response(HTTPResponse::redirect(url));
  PrintWriter writer(socket.getFD());
  response->send(writer);
}

}  // namespace

StatusServer::StatusServer(int port, int bindAttempts, std::uint32_t address)
    : port_(port), bindAttempts_(bindAttempts), address_(address) {}

void StatusServer::answer(Socket* socket, int number) {
  std::unique_ptr<Socket> connection(socket);  // closed gracefully whatever happens
  try {
    log.debug(kTopic, "Status-Request %d accepted", number);
    redirectToStatusPage(*connection);
    connection.reset();
    log.debug(kTopic, "Status-Request %d terminated", number);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.debug(kTopic, "Exception: %s", owned->message.cString());
  }
}

void StatusServer::run() {
  log.debug(kTopic, "started");
  std::unique_ptr<ServerSocket> listener;
  try {
    listener = std::make_unique<ServerSocket>(port_, bindAttempts_,
                                              ServerSocket::BindFailureObserver(), address_);
  } catch (Exception* e) {
    // Only the status port is lost; the daemon keeps serving its client port.
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "StatusServer: " + owned->message);
    return;
  }
  for (int number = 1;; ++number) {
    try {
      answer(listener->accept(), number);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      log.debug(kTopic, "Exception: %s", owned->message.cString());
      sleep(1);  // a failing accept (out of descriptors) must not spin
    } catch (...) {
      Exception::logCurrent("StatusServer: ");  // out of memory: this request is lost only
      sleep(1);
    }
  }
}

}  // namespace emberd
