// ApiServer: the JSON API under /api/v1/, the daemon's implementation of the web layer's
// ApiService.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/ApiService.h"

namespace emberd {

class ApiExchange;
class Store;

/// The JSON API: logins with a cookie and a CSRF token (or Basic credentials on the TLS port
/// and from the loopback address), sessions in the spool filled with one PUT per file, their
/// burns as detached jobs of the registry (ApiBurn), the jobs of the caller (an
/// administrator's: all) with their cancel, and the OpenAPI document that describes it all. Every
/// answer is JSON, every refusal
/// {"error": kind, "message": text}. It keeps the protocol's rules: anonymous use only where
/// the configuration allows it, the login throttle, the session slots and the session size
/// limit, and the Session's upload path, so that a file is whole under its name or absent.
class ApiServer : public ApiService {
 public:
  /// The cookie that carries a login.
  static constexpr const char* kCookie = "emberd_session";
  /// The largest JSON body a request may have (the file uploads have none).
  static constexpr long long kMaxJSONBody = 64 * 1024;

  /// Who makes a request.
  struct Caller {
    std::string account;    // empty: anonymous
    std::string storeUser;  // empty while an anonymous visitor has no login yet
    std::string cookie;     // of a login by cookie
    std::string csrfToken;
  };

  void serve(ApiExchange& exchange) override;

  /// Installs the API in the web server and starts the thread that closes idle sessions.
  static void start();

 private:
  void route(ApiExchange& exchange, const std::vector<std::string_view>& parts);
  /// The caller; nothing (and the refusal sent) when its credentials or token fail.
  std::optional<Caller> identify(ApiExchange& exchange);
  /// The caller's account or anonymous use as the configuration allows; false (and the
  /// refusal sent) when neither.
  bool requireUse(ApiExchange& exchange, const Caller& caller);

  void me(ApiExchange& exchange, const Caller& caller);
  void login(ApiExchange& exchange);
  void logout(ApiExchange& exchange, const Caller& caller);
  void openSession(ApiExchange& exchange, Caller caller);
  void showSession(ApiExchange& exchange, const Caller& caller, const std::string& id);
  void deleteSession(ApiExchange& exchange, const Caller& caller, const std::string& id);
  void putFile(ApiExchange& exchange, const Caller& caller, const std::string& id,
               std::string_view encodedPath);
  void burn(ApiExchange& exchange, const Caller& caller, const std::string& id);
  void listJobs(ApiExchange& exchange, const Caller& caller);
  void showJob(ApiExchange& exchange, const Caller& caller, std::string_view id);
  void cancelJob(ApiExchange& exchange, const Caller& caller, std::string_view id);
  void showReport(ApiExchange& exchange, const Caller& caller, std::string_view id);
  void openAPI(ApiExchange& exchange);

  /// The spool store; null (and 503 sent) when there is none.
  static Store* storeOr503(ApiExchange& exchange);
  /// The body as a JSON object, in `text`; false (and 400 or 411 sent) when it is none.
  static bool readJSONObject(ApiExchange& exchange, std::string& text);
  /// Whether `id` may name a session (letters, digits, "-", "_", "." not first, 1..64).
  static bool validSessionID(const std::string& id);
};

}  // namespace emberd
