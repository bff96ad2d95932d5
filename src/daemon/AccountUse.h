// AccountUse: how many discs an account (or anonymous use) has written this day and this month,
// which `emberd-admin show` prints beside the settings and the quotas will be checked against.
#pragma once

#include <string>

namespace emberd {

/// The use of an account so far. This base counts nothing and answers 0 for every account: the
/// counts will come from the history of finished jobs, whose reader derives from it.
class AccountUse {
 public:
  struct Counts {
    int discsToday = 0;
    int discsThisMonth = 0;
  };

  virtual ~AccountUse() = default;
  /// The use of `id` (the empty ID for anonymous use) in the current day and month.
  virtual Counts of(const std::string& id) const {
    static_cast<void>(id);
    return {};
  }
};

}  // namespace emberd
