// The client side of the command protocol over one Connection: starts it with the "KLNX"
// request line, reads the greeting, sends command lines and reads intermediate lines and the
// final OK/ERR reply of each command.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Connection.h"
#include "ServerInfo.h"

namespace emberd::ember {

/// One line from the server: its kind ("OK", "ERR", "INFO", "HINT", "CDRECORD", "MKISOFS",
/// "Assayer"...) and the text after the first blank.
struct ServerLine {
  std::string kind;
  std::string text;
  bool final() const { return kind == "OK" || kind == "ERR"; }
  static ServerLine parse(const std::string& line);
};

struct Reply {
  bool ok = false;
  std::string text;
};

class ProtocolClient {
 public:
  using LineHandler = std::function<void(const ServerLine&)>;

  /// Longest command line the server reads as one line (its buffer holds 1023 characters
  /// with the line feed).
  static constexpr std::size_t maxLineLength = 1022;

  explicit ProtocolClient(std::unique_ptr<Connection> connection);

  /// Sends "KLNX" and reads the greeting. An ERR greeting (configuration error, too many
  /// users) throws ClientError (refused).
  ServerInfo start();

  /// Throws ClientError (usage) for a command line the server would cut or refuse: too long,
  /// or holding control characters.
  static void checkLine(const std::string& line);
  /// Sends one command line, checked by checkLine.
  void sendLine(const std::string& line);
  void sendData(const char* data, std::size_t length);
  /// Reads one line; throws ClientError (connection) at the end of input.
  ServerLine readLine();
  /// Whether readLine() returns without waiting (a line has arrived, or the input ended).
  bool lineReady() { return connection_->lineReady(); }
  /// Reads lines up to the final reply, passing the others to `onLine`.
  Reply readReply(const LineHandler& onLine = {});
  /// sendLine and readReply.
  Reply command(const std::string& line, const LineHandler& onLine = {});
  /// command; an ERR reply throws ClientError (refused) with "what: <server text>".
  std::string require(const std::string& line, const std::string& what);

  Connection& connection() { return *connection_; }

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace emberd::ember
