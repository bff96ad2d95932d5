// A command protocol connection whose handler outlives the threads that serve it.
#include "daemon/ProtocolConnection.h"

#include <sys/socket.h>

#include "daemon/DVDplusRW.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "net/Socket.h"

namespace emberd {

// Holds a socket and the handler built on its stream, so that one conversation can be served
// piecemeal or to its end. Early input is handed over before the greeting. Exceptions while
// serving are logged here, but those of the constructor reach the caller. After finish() both
// pointers are empty, so fd() must not be called any more.
ProtocolConnection::ProtocolConnection(std::unique_ptr<Socket> socket,
                                       const Server::EarlyInput& early)
    : socket_(std::move(socket)), handler_(std::make_unique<DVDplusRW>(socket_->stream())) {
  handler_->takeEarlyInput(early);
  handler_->greet();
}

ProtocolConnection::~ProtocolConnection() = default;

bool ProtocolConnection::serveArrived() {
  if (!handler_) return false;
  try {
    if (handler_->serveArrived()) {
      handler_->shrinkInput();
      return true;
    }
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "Exception: " + owned->message);
  }
  return false;
}

void ProtocolConnection::serveToEnd() {
  if (!handler_) return;
  try {
    handler_->run();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "Exception: " + owned->message);
  }
}

bool ProtocolConnection::endsWithoutWork() const {
  if (!handler_ || handler_->job().session() != nullptr ||
      handler_->job().holdsTemporarySession() || handler_->bufferedInput() > 0) {
    return false;
  }
  char next;
  // Peeking leaves a waiting byte for the handler. A result of 0 means the client closed its side;
  // -1, as when nothing has arrived yet, gives false.
  return recv(socket_->getFD(), &next, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool ProtocolConnection::ended() const { return !handler_ || handler_->closing(); }

void ProtocolConnection::rest() {
  if (handler_) handler_->shrinkInput();
}

void ProtocolConnection::closeIdle() {
  if (handler_) handler_->closeIdle();
}

std::optional<std::chrono::steady_clock::time_point> ProtocolConnection::idleDeadline() const {
  return handler_ ? handler_->idleDeadline() : std::nullopt;
}

std::unique_ptr<Socket> ProtocolConnection::finish() {
  // The handler goes first, because it was built on the stream of the socket given away next.
  handler_.reset();
  return std::move(socket_);
}

int ProtocolConnection::fd() const { return socket_->getFD(); }

}  // namespace emberd
