// ApiClient: one connection per request, the cookie and token of the login kept between them.
#include "support/ApiClient.h"

#include "support/ProtocolClient.h"

namespace emberd::test_support {

ApiReply ApiClient::call(const std::string& method, const std::string& uri, const std::string& body,
                         const std::vector<std::string>& headerLines, bool withLength) {
  std::string request =
      method + " " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!cookie.empty()) request += "Cookie: emberd_session=" + cookie + "\r\n";
  const bool changes = method == "POST" || method == "PUT" || method == "DELETE";
  if (changes && sendToken && !csrfToken.empty()) request += "X-CSRF-Token: " + csrfToken + "\r\n";
  if (withLength && (changes || !body.empty())) {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  for (const std::string& line : headerLines) request += line + "\r\n";
  request += "\r\n";
  ProtocolClient connection(port_);
  connection.sendRaw(request + body);
  HTTPReply http = readReplyUntilClosed(connection.fd());
  ApiReply reply{http.status, http.headers, nullptr, http.body};
  if (nlohmann::json::accept(http.body)) reply.json = nlohmann::json::parse(http.body);
  keepLogin(reply);
  return reply;
}

void ApiClient::keepLogin(const ApiReply& reply) {
  auto found = reply.headers.find("Set-Cookie");
  if (found == reply.headers.end()) return;
  const std::string& line = found->second;
  const std::string prefix = "emberd_session=";
  if (line.rfind(prefix, 0) != 0) return;
  cookie = line.substr(prefix.size(), line.find(';') - prefix.size());
  if (reply.json.is_object() && reply.json.contains("csrf_token")) {
    csrfToken = reply.json["csrf_token"].get<std::string>();
  }
  if (cookie.empty()) csrfToken.clear();
}

ApiReply ApiClient::login(const std::string& account, const std::string& password) {
  const nlohmann::json body{{"account", account}, {"password", password}};
  return call("POST", "/api/v1/login", body.dump(), {"Content-Type: application/json"});
}

std::string ApiClient::openSession(const std::string& id) {
  const nlohmann::json body = id.empty() ? nlohmann::json::object() : nlohmann::json{{"id", id}};
  ApiReply reply = call("POST", "/api/v1/sessions", body.dump());
  if (reply.status != 201) return {};
  return reply.json.value("id", "");
}

ApiReply ApiClient::put(const std::string& session, const std::string& encodedPath,
                        const std::string& content, const std::vector<std::string>& headerLines) {
  return call("PUT", "/api/v1/sessions/" + session + "/files/" + encodedPath, content, headerLines);
}

}  // namespace emberd::test_support
