// HistoryAccountUse: the discs an account (or anonymous use) has used this day and this month,
// counted from the finished jobs of the history and the jobs still running.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "daemon/AccountUse.h"
#include "jobs/JobSnapshot.h"

namespace emberd {

/// The use counted from a list of jobs: a copy whose medium was written is a disc used (one
/// that succeeded, and one that failed or was cancelled after it wrote bytes); blanking uses
/// no disc. The copies of a job still running that have not ended count as used too: they are
/// being written or about to be, and a second connection must not pass the limit meanwhile.
/// The day and the month are those of local time at `now`; a copy counts on the day it ended.
class HistoryAccountUse : public AccountUse {
 public:
  /// `finished` as the history keeps them, `running` as the registry has them; a job in both
  /// (recorded, not yet retired) counts once.
  HistoryAccountUse(std::vector<JobSnapshot> finished, std::vector<JobSnapshot> running,
                    time_t now);
  /// The daemon's own: its history and its registry, now.
  static HistoryAccountUse ofDaemon();
  /// The daemon's history file, read as it stands (for emberd-admin), now.
  static HistoryAccountUse ofHistoryFile();
  /// The history file of the daemon, in its home directory; empty without one.
  static std::string historyPath();

  Counts of(const std::string& id) const override;

 private:
  /// Adds the discs of `job` to `counts`; `running` for a job that has not ended.
  void count(const JobSnapshot& job, bool running, Counts& counts) const;

  std::vector<JobSnapshot> finished_;
  std::vector<JobSnapshot> running_;
  time_t now_;
  time_t dayStart_;
  time_t monthStart_;
};

}  // namespace emberd
