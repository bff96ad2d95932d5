// JobHistoryFile: every finished job, kept in a file of the state directory for a number of
// days, so that the history outlives restarts.
#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs/JobSnapshot.h"

namespace emberd {

/// The finished jobs of the last `retentionDays` days, in a file of one JSON line per job,
/// oldest first. A job is appended with one write and synced before append returns, so a
/// crash loses at most the job being recorded; a line a crash cut short is skipped when the
/// file is read. Jobs older than the retention are dropped when the file is opened and once a
/// day after, by replacing the file. The jobs are also kept in memory, so reading the history
/// reads no file.
class JobHistoryFile {
 public:
  /// Reads `path` (missing: an empty history) and drops what is older than `retentionDays`
  /// (0: keeps everything). An empty path keeps the history in memory only.
  void open(const std::string& path, int retentionDays);
  /// Records a finished job.
  void append(const JobSnapshot& job);
  /// The newest `count` jobs after skipping the `skip` newest, newest first.
  std::vector<JobSnapshot> newest(size_t count, size_t skip = 0) const;
  /// Every job kept, oldest first.
  std::vector<JobSnapshot> all() const;
  /// The job `id`, if it is kept.
  std::optional<JobSnapshot> find(int id) const;

  /// The jobs of the file at `path`, oldest first, read without changing the file (for a
  /// program beside the daemon); damaged lines are skipped, a missing file has none.
  static std::vector<JobSnapshot> readFile(const std::string& path);

 private:
  void pruneLocked(time_t now);
  void rewriteLocked();

  mutable std::mutex mutex_;
  std::string path_;
  int retentionDays_ = 0;
  time_t lastPrune_ = 0;
  std::deque<JobSnapshot> jobs_;  // oldest first
};

/// The daemon's history.
extern JobHistoryFile jobHistory;

}  // namespace emberd
