// A ready connection for one subcommand: connected, greeted, switched to protocol version 5,
// and identified, with an account (password from EMBER_PASSWORD or a prompt) or anonymously.
#pragma once

#include "Invocation.h"
#include "ProtocolClient.h"
#include "ServerInfo.h"

namespace emberd::ember {

class ServerSession {
 public:
  enum class Identity { anonymousAllowed, accountRequired, none };

  /// Throws ClientError: connection problems, refused greeting or login; an account required
  /// but none given, or anonymous use that the server does not permit (refused).
  ServerSession(const ServerSettings& settings, Identity identity);

  ProtocolClient& client() { return client_; }
  const ServerInfo& info() const { return info_; }
  bool loggedIn() const { return loggedIn_; }
  /// The settings a further connection of the same user is opened with: these, with the
  /// password that was given or asked for, so that it is not asked for again.
  ServerSettings settingsForAnother() const;
  /// Sends "quit" and reads its reply; errors are ignored (the work is done).
  void quit();

 private:
  void identify(const ServerSettings& settings, Identity identity);

  ProtocolClient client_;
  ServerInfo info_;
  ServerSettings settings_;
  std::string password_;
  bool loggedIn_ = false;
};

}  // namespace emberd::ember
