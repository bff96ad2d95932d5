// JobRecords: the finished jobs since start, as the status documents show them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "web/StatusSource.h"

namespace emberd {

/// The finished jobs since start as the status documents show them: counters by kind and
/// result (ok, failed, cancelled), the bytes written, and the last jobs with their kind. Each
/// job of the registry is added once, when it has ended, whatever its number of copies.
class JobRecords {
 public:
  static constexpr size_t kKept = 10;

  /// Records one finished job.
  void add(const StatusSource::FinishedJob& job);
  /// The kept jobs, newest first.
  std::vector<StatusSource::FinishedJob> recent() const;
  /// Jobs by (kind, "ok"/"failed"/"cancelled") and the bytes of the successful ones.
  std::map<std::pair<std::string, std::string>, long long> counts() const;
  std::int64_t bytesWritten() const;

 private:
  mutable std::mutex mutex_;
  std::deque<StatusSource::FinishedJob> recent_;  // newest first
  std::map<std::pair<std::string, std::string>, long long> counts_;
  std::int64_t bytesWritten_ = 0;
};

/// The process-wide records.
extern JobRecords jobRecords;

}  // namespace emberd
