// Several servers for one job: `--host` (or EMBER_HOST) may name a list, "HOST" or
// "HOST:PORT" separated by commas. A job goes to the server with a free writer and the
// shortest queue for writers, as their /status.json tell; servers that do not answer are left
// out.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "Invocation.h"

namespace emberd::ember {

class HostChoice {
 public:
  /// How busy one server is.
  struct Load {
    bool reachable = false;
    int freeWriters = 0;
    int waiting = 0;  // clients waiting for a writer
  };

  /// Splits `text` into addresses; a HOST without a port gets `defaultPort`. Throws
  /// ClientError (usage) for an empty entry or a bad port.
  static std::vector<ServerAddress> parseList(const std::string& text, int defaultPort);
  static Load loadOf(const nlohmann::json& status);
  /// The index of the server to use: reachable, a free writer before none, then the shortest
  /// queue, then the first named. Throws ClientError (connection) when none is reachable.
  static std::size_t best(const std::vector<Load>& loads);
  /// Asks every server of `server.alternatives` and returns the settings for the chosen one,
  /// telling on `note` which it is and why.
  static ServerSettings choose(const ServerSettings& server, std::ostream& note);
};

}  // namespace emberd::ember
