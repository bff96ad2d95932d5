// AccountQuota: the limits of one account (or of anonymous use) against its use, checked before
// a burn or copy takes a writer, and the count of the refusals for /metrics.
#pragma once

#include <string>
#include <vector>

#include "daemon/AccountSettings.h"
#include "daemon/AccountUse.h"
#include "jobs/JobOwner.h"

namespace emberd {

/// The quotas of a job's owner: its settings read afresh (so that a change by emberd-admin
/// counts at once) and its use as the history and the running jobs give it. A client without
/// an account has the settings of anonymous use and shares its count with every other such
/// client. A refusal throws Exception* with the numbers and is counted.
class AccountQuota {
 public:
  /// The quotas of `owner` with the daemon's use; a settings file that does not read is
  /// logged and taken as no limits.
  explicit AccountQuota(const JobOwner& owner);
  /// With the given settings and use (tests).
  AccountQuota(const AccountSettings& settings, const AccountUse::Counts& use);

  /// The lines "quota KEY LIMIT [used N]" of every limit (0: none), the use beside the disc
  /// limits, as getQuota answers them.
  std::vector<std::string> hintTexts() const;
  /// Throws "quota: 10 discs a day, 9 used today, 2 asked" (or the month's form) when `asked`
  /// more discs would pass a limit.
  void checkDiscs(int asked) const;
  /// Throws "quota: 3 copies a job, 5 asked" when a job of `asked` copies is too many.
  void checkCopies(int asked) const;
  /// Both checks.
  void check(int copies) const;

  /// The largest session in MB `owner` may upload by its own settings; 0 for no limit of its
  /// own. Reads only the settings, not the use.
  static int sessionLimitMBOf(const JobOwner& owner);

  /// The refusals since the start.
  static long long refusals();

 private:
  AccountSettings settings_;
  AccountUse::Counts use_;
};

}  // namespace emberd
