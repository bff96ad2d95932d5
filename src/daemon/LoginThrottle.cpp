// LoginThrottle: admitting a peer's login attempt after its delay, and recording failures and
// successes.
#include "daemon/LoginThrottle.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "foundation/Exception.h"
#include "foundation/Log.h"

namespace emberd {

LoginThrottle loginThrottle;

namespace {

long long millisBetween(LoginThrottle::Clock::time_point from,
                        LoginThrottle::Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

void LoginThrottle::attempt(const std::string& peer, const std::function<const char*()>& tryLogin) {
  Clock::time_point start = admit(peer);
  Clock::time_point current = now();
  if (start > current) {
    log.printf(2, "login from %s waits %lld ms for its earlier failures", peer.c_str(),
               millisBetween(current, start));
    sleepUntil(start);
  }
  const char* refusal = tryLogin();
  if (refusal == nullptr) {
    forget(peer);
    return;
  }
  sleepUntil(recordFailure(peer));
  throw new Exception("%s", refusal);
}

std::chrono::milliseconds LoginThrottle::delayAfter(int failures) {
  std::chrono::milliseconds delay = kFirstDelay;
  for (int i = 1; i < failures && delay < kMaxDelay; ++i) delay *= 2;
  return std::min(delay, kMaxDelay);
}

std::size_t LoginThrottle::peerCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peers_.size();
}

void LoginThrottle::sleepUntil(Clock::time_point when) { std::this_thread::sleep_until(when); }

LoginThrottle::Clock::time_point LoginThrottle::admit(const std::string& peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  Clock::time_point current = now();
  auto found = peers_.find(peer);
  if (found == peers_.end()) return current;
  Peer& entry = found->second;
  if (current - entry.lastFailure > kForgetAfter) {
    peers_.erase(found);
    return current;
  }
  // Attempts on parallel connections queue up: each one keeps the next slot free for as long
  // as a failure of its own would.
  Clock::time_point start = std::max(current, entry.nextAnswer);
  entry.nextAnswer = start + delayAfter(entry.failures);
  return start;
}

LoginThrottle::Clock::time_point LoginThrottle::recordFailure(const std::string& peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  Clock::time_point current = now();
  if (peers_.find(peer) == peers_.end() && peers_.size() >= maxPeers_) evictOldest();
  Peer& entry = peers_[peer];
  entry.failures++;
  entry.lastFailure = current;
  Clock::time_point answer = current + delayAfter(entry.failures);
  entry.nextAnswer = std::max(entry.nextAnswer, answer);
  log.printf(1, "login from %s failed (%d in a row): answered after %lld ms", peer.c_str(),
             entry.failures, millisBetween(current, answer));
  return answer;
}

void LoginThrottle::forget(const std::string& peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  peers_.erase(peer);
}

void LoginThrottle::evictOldest() {
  auto oldest = std::min_element(peers_.begin(), peers_.end(), [](const auto& a, const auto& b) {
    return a.second.lastFailure < b.second.lastFailure;
  });
  if (oldest != peers_.end()) peers_.erase(oldest);
}

}  // namespace emberd
