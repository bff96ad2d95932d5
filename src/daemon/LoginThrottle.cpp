// LoginThrottle: admitting a peer's login attempt after its delay, and recording failures and
// successes.
#include "daemon/LoginThrottle.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "foundation/Exception.h"
#include "foundation/Log.h"

namespace emberd {

// One instance serves the whole process, so that failures on separate connections add up; its
// tables are read and changed under mutex_.
LoginThrottle loginThrottle;

namespace {

long long millisBetween(LoginThrottle::Clock::time_point from,
                        LoginThrottle::Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

// An attempt is admitted, waits for its slot, and only then runs `tryLogin`, which returns null
// for success or the refusal text. Success clears entries; failure is recorded, and the refusal is
// thrown after a further delay. The lock is not held during the sleeps or the login itself, so
// other peers are not held up.
void LoginThrottle::attempt(const std::string& peer, const std::string& account,
                            const std::function<const char*()>& tryLogin) {
  std::optional<Clock::time_point> start = admit(peer, account);
  if (!start) {
    log.printf(1, "login from %s to %s refused unheard: too many failed logins wait already",
               peer.c_str(), account.c_str());
    throw new Exception("%s", kBusyRefusal);
  }
  Clock::time_point current = now();
  if (*start > current) {
    log.printf(2, "login from %s waits %lld ms for its earlier failures", peer.c_str(),
               millisBetween(current, *start));
    sleepUntil(*start);
  }
  const char* refusal = tryLogin();
  if (refusal == nullptr) {
    forgetAfterSuccess(peer, account);
    return;
  }
  // The failure is recorded before the sleep, so parallel attempts are already measured against it
  // while this one waits for its answer.
  sleepUntil(recordFailure(peer, account));
  throw new Exception("%s", refusal);
}

std::chrono::milliseconds LoginThrottle::delayAfter(int failures) {
  std::chrono::milliseconds delay = kFirstDelay;
  // The delay doubles with each failure after the first: the third waits four times kFirstDelay.
  // Stopping at the limit keeps a large count from overflowing, and the final min cuts off what
  // the last doubling overshot.
  for (int i = 1; i < failures && delay < kMaxDelay; ++i) delay *= 2;
  return std::min(delay, kMaxDelay);
}

std::size_t LoginThrottle::peerCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peers_.size();
}

std::size_t LoginThrottle::accountCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return accounts_.size();
}

void LoginThrottle::sleepUntil(Clock::time_point when) { std::this_thread::sleep_until(when); }

std::optional<LoginThrottle::Clock::time_point> LoginThrottle::admit(const std::string& peer,
                                                                     const std::string& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point at = now();
  Failures* entries[] = {current(peers_, peer, at), current(accounts_, account, at)};
  // Attempts on parallel connections queue up: each one keeps the next slot free for as long
  // as a failure of its own would.
  Clock::time_point start = at;
  for (const Failures* entry : entries) {
    if (entry != nullptr) start = std::max(start, entry->nextAnswer);
  }
  // Tested before any slot is moved, so a refused attempt does not push the queue further back.
  // With one failure on record and its delay D over, three attempts at once start after 0, D and
  // 2D.
  if (start - at > kMaxWait) return std::nullopt;
  for (Failures* entry : entries) {
    if (entry != nullptr) entry->nextAnswer = start + delayAfter(entry->count);
  }
  return start;
}

LoginThrottle::Clock::time_point LoginThrottle::recordFailure(const std::string& peer,
                                                              const std::string& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point at = now();
  Failures& byPeer = counted(peers_, peer);
  // The entry remembers the account while all its failures were at that one. A failure at a second
  // account clears the name, and as the count is no longer 0 it is not filled in again.
  if (byPeer.count == 0) byPeer.account = account;
  if (byPeer.account != account) byPeer.account.clear();
  Failures& byAccount = counted(accounts_, account);
  Clock::time_point answer = at;
  // The first loop finds the later of the two delays, the second gives it to both entries: with 3
  // failures for the peer and 1 for the account, both wait delayAfter(3). The max keeps later
  // slots that admit has already given away.
  for (Failures* entry : {&byPeer, &byAccount}) {
    entry->count++;
    entry->lastFailure = at;
    answer = std::max(answer, at + delayAfter(entry->count));
  }
  for (Failures* entry : {&byPeer, &byAccount}) {
    entry->nextAnswer = std::max(entry->nextAnswer, answer);
  }
  log.printf(1, "login from %s failed (%d in a row): answered after %lld ms (%d for %s)",
             peer.c_str(), byPeer.count, millisBetween(at, answer), byAccount.count,
             account.c_str());
  return answer;
}

void LoginThrottle::forgetAfterSuccess(const std::string& peer, const std::string& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  accounts_.erase(account);
  // Failures of this address at other accounts stay: a guesser may own an account too.
  auto found = peers_.find(peer);
  // The peer's entry goes only if its failures were all at this account; after failures at two
  // accounts the name is empty and the entry stays.
  if (found != peers_.end() && found->second.account == account) peers_.erase(found);
}

LoginThrottle::Failures* LoginThrottle::current(Table& table, const std::string& key,
                                                Clock::time_point at) {
  auto found = table.find(key);
  if (found == table.end()) return nullptr;
  // Old entries are dropped when next looked up, so a count starts afresh after a long pause. The
  // pointer returned is valid only while the caller holds the lock.
  if (at - found->second.lastFailure > kForgetAfter) {
    table.erase(found);
    return nullptr;
  }
  return &found->second;
}

LoginThrottle::Failures& LoginThrottle::counted(Table& table, const std::string& key) {
  // Only a new key can push out another, the one whose last failure is oldest, which bounds the
  // table however many names are tried.
  if (table.find(key) == table.end() && table.size() >= maxEntries_) {
    auto oldest = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
      return a.second.lastFailure < b.second.lastFailure;
    });
    if (oldest != table.end()) table.erase(oldest);
  }
  // A new key gets an entry with count 0, by which recordFailure recognises a first failure.
  return table[key];
}

}  // namespace emberd
