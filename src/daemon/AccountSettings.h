// AccountSettings: what the administrator set for one account, or for anonymous use: whether it
// administers the station, the priorities of its jobs, its limits and its mail on job ends.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace emberd {

/// The settings of one account (or of anonymous use), each key with its default. A limit of 0
/// is no limit. The text form is "KEY=VALUE" words: `set` reads one, strictly (a number in
/// its range and nothing else, "on" or "off"), `storedText` writes those that differ from the
/// defaults, `shown` lists every key.
class AccountSettings {
 public:
  static constexpr int kLowestPriority = 0;
  static constexpr int kHighestPriority = 9;

  bool admin = false;  // may act on everyone's jobs
  int priority = 5;    // the priority the account's jobs get unless they ask for another
  int maxPriority = kHighestPriority;  // the highest a job of the account may ask for
  int discsPerDay = 0;
  int discsPerMonth = 0;
  int copiesPerJob = 0;
  int mbPerSession = 0;
  bool notify = false;  // mail to the account's address when one of its jobs ends

  /// Applies one "KEY=VALUE"; throws Exception* "unknown key KEY" or "bad value VALUE for
  /// KEY: ..." (saying what the key takes) and then changes nothing.
  void set(std::string_view assignment);
  /// Applies the words of `text` ("KEY=VALUE" separated by blanks), as `set` does each.
  void setAll(std::string_view text);
  /// Throws Exception* when the keys do not fit together: a priority above the maximum.
  void checkConsistent() const;
  /// The keys whose values differ from the defaults, as "KEY=VALUE" words separated by one
  /// blank; empty when every key has its default.
  std::string storedText() const;
  /// Every key with its value as the text form writes it, in the order of the key table.
  std::vector<std::pair<std::string, std::string>> shown() const;

  bool operator==(const AccountSettings&) const = default;
};

}  // namespace emberd
