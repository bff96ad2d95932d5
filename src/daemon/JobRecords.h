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

/// The finished jobs since start as the metrics count them: by kind and result (ok, failed,
/// cancelled), and the bytes written. Each job of the registry is added once, when it has
/// ended, whatever its number of copies. (The history itself is the job history file's.)
class JobRecords {
 public:
  /// Records one finished job.
  void add(const StatusSource::FinishedJob& job);
  /// Jobs by (kind, "ok"/"failed"/"cancelled") and the bytes of the successful ones.
  std::map<std::pair<std::string, std::string>, long long> counts() const;
  std::int64_t bytesWritten() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, long long> counts_;
  std::int64_t bytesWritten_ = 0;
};

/// The process-wide records.
extern JobRecords jobRecords;

}  // namespace emberd
