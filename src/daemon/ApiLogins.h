// ApiLogins: the logins of the JSON API, each known by the random value of its cookie.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace emberd {

/// The logins of the JSON API's clients, each known by its cookie: a random 256-bit value,
/// with a CSRF token of its own that every changing request with the cookie must carry. A
/// login is an account's, or an anonymous visitor's (who gets one when it opens its first
/// session, so that only it reaches that session). A login unused for idleSeconds() is
/// forgotten; the table holds at most kMaxLogins (the least recently used goes first).
class ApiLogins {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxLogins = 10000;
  static constexpr int kDefaultIdleSeconds = 3600;

  struct Login {
    std::string account;    // empty for an anonymous visitor
    std::string csrfToken;  // 64 hexadecimal digits
    std::string storeUser;  // the user the spool keeps its sessions under
  };

  /// A new login of `account` (empty: anonymous); returns the cookie's value.
  std::string open(const std::string& account);
  /// The login of `cookie`, its idle time started again; nothing when it is unknown or
  /// expired.
  std::optional<Login> find(const std::string& cookie);
  void close(const std::string& cookie);

  /// 64 hexadecimal digits of the kernel's random numbers; throws when there are none.
  static std::string randomToken();
  /// Whether the two tokens are equal, in a time that does not depend on where they differ.
  static bool sameToken(const std::string& a, const std::string& b);
  /// How long an unused login (and an unused API session) lives: sessionIdleTimeout when it
  /// is set, else kDefaultIdleSeconds.
  static int idleSeconds();

 private:
  struct Entry {
    Login login;
    Clock::time_point lastUse;
  };
  void dropOldestLocked();

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

/// The process-wide logins of the API.
extern ApiLogins apiLogins;

}  // namespace emberd
