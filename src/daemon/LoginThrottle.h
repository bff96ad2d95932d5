// Slows password guessing. Every refused login makes the next answers of its peer address, and
// of the account it tried, wait longer (a quarter of a second, doubling up to kMaxDelay),
// whether they come on the same connection or on another one: guessing runs at most a try
// every few seconds per address and per account, however many addresses a guesser has. A
// successful login forgets the account's failures, and the address's when they were all on
// that account; logging into one's own account does not reset the guesses at another one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace emberd {

/// The tables of peers and accounts whose logins failed lately, each bounded in size (the
/// entry whose last failure is the oldest goes first). Shared by all connection threads;
/// sleeping happens outside its mutex. The clock and the sleep are virtual, so that a test can
/// run on a clock of its own.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstDelay{250};
  static constexpr std::chrono::milliseconds kMaxDelay{4000};
  /// Parallel attempts queue up behind each other; one that would have to wait longer than
  /// this is refused at once (kBusyRefusal) without trying its password, so that guesses at
  /// one account cannot make its owner wait without end, nor hold a thread each.
  static constexpr std::chrono::milliseconds kMaxWait{2 * kMaxDelay};
  /// A peer or account without failures for this long starts again from nothing.
  static constexpr std::chrono::minutes kForgetAfter{15};
  static constexpr std::size_t kMaxPeers = 4096;
  static constexpr const char* kBusyRefusal = "Too many failed logins; try again later.";

  /// `maxEntries` bounds each table (peers, accounts).
  explicit LoginThrottle(std::size_t maxEntries = kMaxPeers) : maxEntries_(maxEntries) {}
  virtual ~LoginThrottle() = default;
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  /// Runs `tryLogin` for `peer` logging into `account`; it returns nullptr when it accepts the
  /// login and the text of its refusal otherwise. Waits first while earlier refusals of the
  /// peer or the account hold it back. A refusal is counted for both and logged, and thrown as
  /// an Exception after the longer of their delays. What `tryLogin` throws itself (the
  /// accounts file cannot be read) is no guess and passes through uncounted.
  void attempt(const std::string& peer, const std::string& account,
               const std::function<const char*()>& tryLogin);

  /// The wait after the given number of failures in a row (at least 1).
  static std::chrono::milliseconds delayAfter(int failures);
  /// How many peers the table holds.
  std::size_t peerCount();
  /// How many accounts the table holds.
  std::size_t accountCount();

 protected:
  virtual Clock::time_point now() { return Clock::now(); }
  virtual void sleepUntil(Clock::time_point when);

 private:
  struct Failures {
    int count = 0;
    Clock::time_point nextAnswer;  // no attempt is answered before
    Clock::time_point lastFailure;
    std::string account;  // a peer's: the account of all its failures; empty when several
  };
  using Table = std::unordered_map<std::string, Failures>;

  /// The time this attempt may go ahead, with the next slots of the peer and the account
  /// reserved after it; or nothing when that is more than kMaxWait away.
  std::optional<Clock::time_point> admit(const std::string& peer, const std::string& account);
  /// Counts a failure; returns when its answer may go out.
  Clock::time_point recordFailure(const std::string& peer, const std::string& account);
  void forgetAfterSuccess(const std::string& peer, const std::string& account);

  /// The entry of `key`, dropped first when its last failure is too old; or null.
  Failures* current(Table& table, const std::string& key, Clock::time_point at);
  /// The entry of `key`, made (room made first by dropping the oldest) when absent.
  Failures& counted(Table& table, const std::string& key);

  const std::size_t maxEntries_;
  std::mutex mutex_;
  Table peers_;
  Table accounts_;
};

/// The process-wide throttle of the daemon's logins.
extern LoginThrottle loginThrottle;

}  // namespace emberd
