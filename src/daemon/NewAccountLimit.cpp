// The per-address and per-mail-address bound of new accounts.
#include "daemon/NewAccountLimit.h"

#include <algorithm>
#include <cctype>

#include "foundation/Exception.h"
#include "foundation/Log.h"

namespace emberd {

// Admits a new account only when its peer and its mail address both have room, under one mutex for
// both tables. The two are asked before either is counted, so a refusal uses up no allowance.
// Expired times go when their key is next asked about, or with the whole key when a full table
// drops it.
NewAccountLimit newAccountLimit;

void NewAccountLimit::admit(const std::string& peer, const std::string& mailAddress) {
  std::string mailKey = mailAddress;
  for (char& ch : mailKey) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::lock_guard<std::mutex> lock(mutex_);
  // Read under the lock, so that times enter each deque in order and its front is the oldest.
  const Clock::time_point at = now();
  if (!hasRoom(peers_, peer, at)) {
    log.printf(1, "newAccount from %s refused: %d accounts lately", peer.c_str(), kPerWindow);
    throw new Exception("Too many new accounts from your address; try again later.");
  }
  if (!hasRoom(mailAddresses_, mailKey, at)) {
    log.printf(1, "newAccount for %s refused: %d accounts lately", mailKey.c_str(), kPerWindow);
    throw new Exception("Too many new accounts for this e-mail address; try again later.");
  }
  count(peers_, peer, at);
  count(mailAddresses_, mailKey, at);
}

bool NewAccountLimit::hasRoom(Table& table, const std::string& key, Clock::time_point at) {
  auto found = table.find(key);
  if (found == table.end()) return true;
  std::deque<Clock::time_point>& times = found->second;
  while (!times.empty() && at - times.front() >= kWindow) times.pop_front();
  // No key keeps an empty deque, as count() calls back() on every entry when it looks for the
  // oldest.
  if (times.empty()) {
    table.erase(found);
    return true;
  }
  return static_cast<int>(times.size()) < kPerWindow;
}

void NewAccountLimit::count(Table& table, const std::string& key, Clock::time_point at) {
  if (table.find(key) == table.end() && table.size() >= maxKeys_) {
    auto oldest = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
      return a.second.back() < b.second.back();
    });
    if (oldest != table.end()) table.erase(oldest);
  }
  table[key].push_back(at);
}

}  // namespace emberd
