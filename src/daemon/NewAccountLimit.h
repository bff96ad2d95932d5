// Bounds how many accounts "newAccount" makes, and so how many password mails it sends: at
// most kPerWindow within kWindow from one peer address and to one mail address, so that the
// command cannot flood a stranger's mailbox.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace emberd {

/// The times of the recent new accounts by peer and by mail address, each table bounded in
/// size (the key whose latest account is the oldest goes first). Shared by all connection
/// threads; the clock is virtual, so that a test can run on a clock of its own.
class NewAccountLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kPerWindow = 3;
  static constexpr std::chrono::hours kWindow{1};
  static constexpr std::size_t kMaxKeys = 4096;

  explicit NewAccountLimit(std::size_t maxKeys = kMaxKeys) : maxKeys_(maxKeys) {}
  virtual ~NewAccountLimit() = default;
  NewAccountLimit(const NewAccountLimit&) = delete;
  NewAccountLimit& operator=(const NewAccountLimit&) = delete;

  /// Counts one more account made from `peer` for `mailAddress` (compared without regard to
  /// the case of ASCII letters), or throws an Exception saying which of the two had its
  /// kPerWindow accounts within kWindow already, counting nothing.
  void admit(const std::string& peer, const std::string& mailAddress);

 protected:
  virtual Clock::time_point now() { return Clock::now(); }

 private:
  using Table = std::unordered_map<std::string, std::deque<Clock::time_point>>;

  /// Whether `key` may have one more, after dropping its times older than the window.
  bool hasRoom(Table& table, const std::string& key, Clock::time_point at);
  void count(Table& table, const std::string& key, Clock::time_point at);

  const std::size_t maxKeys_;
  std::mutex mutex_;
  Table peers_;
  Table mailAddresses_;
};

/// The process-wide limit of the daemon's "newAccount".
extern NewAccountLimit newAccountLimit;

}  // namespace emberd
