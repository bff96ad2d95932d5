// ApiLogins: the cookie table of the JSON API, with its random tokens and their expiry.
#include "daemon/ApiLogins.h"

#include <sys/random.h>

#include <cerrno>

#include "config/Config.h"
#include "foundation/Exception.h"

namespace emberd {

// Keeps the API's logins in a hash table from cookie value to login, guarded by one mutex. open()
// adds an entry, find() returns a copy of it and renews its last use, close() removes it. No timer
// clears the table: an expired entry goes when its cookie is next presented, or when open() needs
// room.
ApiLogins apiLogins;

std::string ApiLogins::open(const std::string& account) {
  Entry entry{{account, randomToken(), {}}, Clock::now()};
  // An anonymous visitor's sessions lie under a name of their own, which reveals nothing of
  // its cookie.
  entry.login.storeUser = account.empty() ? ":web-" + randomToken().substr(0, 16) : account;
  std::string cookie = randomToken();
  std::lock_guard<std::mutex> guard(mutex_);
  // At 10000 entries one is dropped before the new one goes in, so the table never exceeds
  // kMaxLogins.
  if (entries_.size() >= kMaxLogins) dropOldestLocked();
  entries_.emplace(cookie, std::move(entry));
  return cookie;
}

std::optional<ApiLogins::Login> ApiLogins::find(const std::string& cookie) {
  if (cookie.empty()) return std::nullopt;
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = entries_.find(cookie);
  if (found == entries_.end()) return std::nullopt;
  if (now - found->second.lastUse > std::chrono::seconds(idleSeconds())) {
    entries_.erase(found);
    return std::nullopt;
  }
  found->second.lastUse = now;
  return found->second.login;
}

void ApiLogins::close(const std::string& cookie) {
  std::lock_guard<std::mutex> guard(mutex_);
  entries_.erase(cookie);
}

// The caller holds mutex_. The search goes through the whole table, which happens only when it is
// full.
void ApiLogins::dropOldestLocked() {
  auto oldest = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.lastUse < oldest->second.lastUse) oldest = it;
  }
  if (oldest != entries_.end()) entries_.erase(oldest);
}

std::string ApiLogins::randomToken() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on behind what it already has.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw new Exception("no random numbers for a login");
    got += static_cast<size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (unsigned char byte : bytes) {
    // High half first: the byte 0xA7 gives "a7", and 32 bytes give 64 digits.
    token += kDigits[byte >> 4];
    token += kDigits[byte & 15];
  }
  return token;
}

bool ApiLogins::sameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  // Collects the differing bits of all positions and does not stop at the first one.
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

int ApiLogins::idleSeconds() {
  const int configured = config.sessionIdleTimeout;
  return configured > 0 ? configured : kDefaultIdleSeconds;
}

}  // namespace emberd
