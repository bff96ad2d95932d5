// JobRegistry: every burn, copy and blank of the daemon, from its submission to some time after
// its end, with ids that never come again.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/NumberSequence.h"
#include "jobs/Job.h"
#include "jobs/JobSnapshot.h"

namespace emberd {

/// The daemon's jobs. A job is submitted when a connection asks for it and retired when it
/// has ended; the registry keeps the last ended jobs for the documents that show them. Ids are
/// positive, rising, and never reused, also across restarts: the last one handed out is kept
/// in a file. Any thread may look jobs up, list them or cancel one.
class JobRegistry {
 public:
  static constexpr size_t kEndedKept = 50;

  /// Where the last id handed out is kept; empty: in this process only.
  void setNumberFile(const std::string& path);

  /// A new job with the next id, queued.
  std::shared_ptr<Job> submit(const std::string& kind, const JobOwner& owner, int copies);
  /// The job has ended (its owner called Job::finish): it leaves the running jobs.
  void retire(const std::shared_ptr<Job>& job);

  /// The running job `id`; null when there is none (unknown, or ended already).
  std::shared_ptr<Job> find(int id) const;
  /// The running jobs in the order of their ids.
  std::vector<JobSnapshot> running() const;
  /// The ended jobs kept, newest first.
  std::vector<JobSnapshot> ended() const;

 private:
  mutable std::mutex mutex_;
  std::string numberFile_;
  NumberSequence numbers_;
  std::map<int, std::shared_ptr<Job>> running_;
  std::deque<JobSnapshot> ended_;  // newest first
};

/// The daemon's registry.
extern JobRegistry jobRegistry;

}  // namespace emberd
