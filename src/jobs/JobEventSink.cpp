// The process-wide receiver of the jobs' events.
#include "jobs/JobEventSink.h"

#include <atomic>

namespace emberd {

namespace {

std::atomic<JobEventSink*> theSink{nullptr};

}  // namespace

void setJobEventSink(JobEventSink* sink) { theSink.store(sink); }

void reportJobEvent(const std::string& event, const JobSnapshot& job, int copy) {
  if (JobEventSink* sink = theSink.load()) sink->jobEvent(event, job, copy);
}

}  // namespace emberd
