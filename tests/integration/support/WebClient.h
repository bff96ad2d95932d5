// The web side of the integration tests: the webroot installed into a daemon's tree, and plain HTTP
// requests to its ports.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"

namespace emberd::test_support {

/// Copies the server's pages, fragments and translation tables (the project's webroot/) into
/// the tree's configuration directory, which the daemon serves as its web root.
void installWebroot(const DaemonTree& tree);

/// One HTTP answer as the daemon sent it.
struct HTTPReply {
  int status = 0;                              // 0 when no status line came
  std::map<std::string, std::string> headers;  // names as sent
  std::string body;
  std::string raw;
};

/// Sends one HTTP/1.0 request to 127.0.0.1:`port` and reads the answer until the server
/// closes the connection (bounded by ProtocolClient::kTimeoutMillis). `headerLines` are
/// added as given ("Host: x").
HTTPReply httpRequest(int port, const std::string& method, const std::string& uri,
                      const std::vector<std::string>& headerLines = {"Host: 127.0.0.1"});

/// Reads an HTTP answer on the connected `fd` until the server closes it (bounded as above).
HTTPReply readReplyUntilClosed(int fd);

/// GET with a Host header naming 127.0.0.1 and the given languages.
HTTPReply httpGet(int port, const std::string& uri, const std::string& acceptLanguage = "en");

/// The daemon's /status.json, parsed; a failure of the running test when it does not answer
/// 200 (the document is then what the body gives, a discarded value when it is no JSON).
nlohmann::json statusDocument(int port);

/// Reads /status.json every `pause` until `shows` holds for it, for at most a minute (as
/// eventually() waits); the last document read, and in `seen` whether it held.
nlohmann::json statusWhen(int port, const std::function<bool(const nlohmann::json&)>& shows,
                          bool& seen, std::chrono::milliseconds pause);

}  // namespace emberd::test_support
