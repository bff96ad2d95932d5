// A command protocol connection that waits for its client in an event loop between commands.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "daemon/Server.h"

namespace emberd {

class DVDplusRW;
class Socket;

/// A connection of the command protocol together with its handler, for a connection that
/// does not keep a thread while its client thinks: a thread serves the command lines that
/// have arrived, and then the connection waits in a loop for more (see ClientPortLoop). The
/// handler lives as long as the connection, as it does in a thread of its own.
class ProtocolConnection {
 public:
  /// Builds the handler on the socket's stream with what came behind the request line, and
  /// greets the client. Throws as the handler's construction and greeting do.
  ProtocolConnection(std::unique_ptr<Socket> socket, const Server::EarlyInput& early);
  ~ProtocolConnection();
  ProtocolConnection(const ProtocolConnection&) = delete;
  ProtocolConnection& operator=(const ProtocolConnection&) = delete;

  /// Serves the command lines that have arrived; true while the connection goes on and waits
  /// for more (its input buffer given back meanwhile), false when it is done. An Exception
  /// outside a command is logged and ends it.
  bool serveArrived();
  /// Serves the connection in the calling thread until it is done, waiting for the client
  /// there (for a connection that cannot wait elsewhere).
  void serveToEnd();
  /// Whether the client has closed the connection with nothing left to read, and ending it
  /// costs no more than its statistics line: no session to close or remove.
  bool endsWithoutWork() const;
  /// Whether the connection is done already (its greeting was an ERR).
  bool ended() const;
  /// Gives the input buffer's memory back while the connection waits for its client.
  void rest();
  /// Closes a connection that waited past its idleDeadline().
  void closeIdle();
  std::optional<std::chrono::steady_clock::time_point> idleDeadline() const;
  /// Ends the handler and hands the socket over, to be shut down and drained.
  std::unique_ptr<Socket> finish();
  int fd() const;

 private:
  std::unique_ptr<Socket> socket_;
  std::unique_ptr<DVDplusRW> handler_;
};

}  // namespace emberd
