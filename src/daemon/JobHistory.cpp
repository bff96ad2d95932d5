// The installed recorder of the job history and the report that goes to it.
#include "daemon/JobHistory.h"

#include <atomic>

namespace emberd {

namespace {

std::atomic<JobHistoryRecorder> installedRecorder{nullptr};

}  // namespace

void setJobHistoryRecorder(JobHistoryRecorder recorder) { installedRecorder = recorder; }

void reportJobToHistory(const char* date, const char* time, const char* user, std::int64_t bytes,
                        const char* result, bool written) {
  JobHistoryRecorder recorder = installedRecorder;
  if (recorder != nullptr) recorder(date, time, user, bytes, result, written);
}

}  // namespace emberd
