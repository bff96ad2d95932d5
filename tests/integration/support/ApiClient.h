// ApiClient: requests to the daemon's JSON API as a script or the browser page makes them, with
// the cookie and the CSRF token of its login.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/WebClient.h"

namespace emberd::test_support {

/// One answer of the API: the HTTP reply and its body read as JSON (null when it is none).
struct ApiReply {
  int status = 0;
  std::map<std::string, std::string> headers;
  nlohmann::json json;
  std::string body;
};

/// A client of the API on 127.0.0.1:`port`. After login() (or an anonymous session's
/// opening) it sends the login's cookie with every request, and its CSRF token with every
/// POST, PUT and DELETE unless told not to.
class ApiClient {
 public:
  explicit ApiClient(int port) : port_(port) {}

  /// Sends one request. `body` goes with its Content-Length (unless `withLength` is false);
  /// `headerLines` are added as given.
  ApiReply call(const std::string& method, const std::string& uri, const std::string& body = "",
                const std::vector<std::string>& headerLines = {}, bool withLength = true);
  /// POST /api/v1/login; keeps the cookie and token of a successful one.
  ApiReply login(const std::string& account, const std::string& password);
  /// POST /api/v1/sessions with the ID (none: the server chooses); returns the session's ID,
  /// empty when it was refused.
  std::string openSession(const std::string& id = "");
  /// PUT of one file into a session.
  ApiReply put(const std::string& session, const std::string& encodedPath,
               const std::string& content, const std::vector<std::string>& headerLines = {});

  /// Whether the token goes with changing requests.
  bool sendToken = true;
  std::string cookie;
  std::string csrfToken;

 private:
  void keepLogin(const ApiReply& reply);

  int port_;
};

}  // namespace emberd::test_support
