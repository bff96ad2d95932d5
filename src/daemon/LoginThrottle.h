#pragma once

// Slows password guessing. Every refused login of a peer address makes that peer's next answer
// wait longer (a quarter of a second, doubling up to kMaxDelay), whether it comes on the same
// connection or on another one; a successful login forgets the peer. Guessing thus runs at
// most a try every few seconds per address instead of thousands a second.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace emberd {

/// The table of peers whose logins failed lately, bounded in size (the peer whose last failure
/// is the oldest goes first). Shared by all connection threads; sleeping happens outside its
/// mutex. The clock and the sleep are virtual, so that a test can run on a clock of its own.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstDelay{250};
  static constexpr std::chrono::milliseconds kMaxDelay{4000};
  /// A peer without failures for this long starts again from nothing.
  static constexpr std::chrono::minutes kForgetAfter{15};
  static constexpr std::size_t kMaxPeers = 4096;

  explicit LoginThrottle(std::size_t maxPeers = kMaxPeers) : maxPeers_(maxPeers) {}
  virtual ~LoginThrottle() = default;
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  /// Runs `tryLogin` for `peer`, which returns nullptr when it accepts the login and the text of
  /// its refusal otherwise. Waits first while the peer's earlier refusals hold it back. A
  /// refusal is counted and logged, and thrown as an Exception after the peer's delay; an
  /// accepted login forgets the peer. What `tryLogin` throws itself (the accounts file cannot
  /// be read) is no guess and passes through uncounted.
  void attempt(const std::string& peer, const std::function<const char*()>& tryLogin);

  /// The wait after the given number of failures in a row (at least 1).
  static std::chrono::milliseconds delayAfter(int failures);
  /// How many peers the table holds.
  std::size_t peerCount();

 protected:
  virtual Clock::time_point now() { return Clock::now(); }
  virtual void sleepUntil(Clock::time_point when);

 private:
  struct Peer {
    int failures = 0;
    Clock::time_point nextAnswer;  // no attempt of the peer is answered before
    Clock::time_point lastFailure;
  };

  /// The time this attempt may go ahead; reserves the peer's next slot after it.
  Clock::time_point admit(const std::string& peer);
  /// Counts a failure; returns when its answer may go out.
  Clock::time_point recordFailure(const std::string& peer);
  void forget(const std::string& peer);
  /// Makes room for one more peer by dropping the one whose last failure is the oldest.
  void evictOldest();

  const std::size_t maxPeers_;
  std::mutex mutex_;
  std::unordered_map<std::string, Peer> peers_;
};

/// The process-wide throttle of the daemon's logins.
extern LoginThrottle loginThrottle;

}  // namespace emberd
