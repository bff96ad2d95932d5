// JobRecords: counting a finished job and reading the counts and the bytes written, under its
// lock.
#include "daemon/JobRecords.h"

namespace emberd {

JobRecords jobRecords;

void JobRecords::add(const StatusSource::FinishedJob& job) {
  std::lock_guard<std::mutex> guard(mutex_);
  ++counts_[{job.kind, job.outcome.empty() ? (job.ok ? "ok" : "failed") : job.outcome}];
  if (job.ok) bytesWritten_ += job.bytes;
}

std::map<std::pair<std::string, std::string>, long long> JobRecords::counts() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return counts_;
}

std::int64_t JobRecords::bytesWritten() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return bytesWritten_;
}

}  // namespace emberd
