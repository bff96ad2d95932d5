// JobEventSink: where the jobs of the registry report their steps as events (queued, started,
// a copy done, a medium needed, the end), for the daemon to pass on.
#pragma once

#include <string>

#include "jobs/JobSnapshot.h"

namespace emberd {

/// Receives the events of every job: "job.queued" (submitted), "job.started" (its first copy
/// took a writer), "writer.needs_medium" (a copy waits for a medium in its writer),
/// "job.copy_done" (a copy was written), and at the end one of "job.done", "job.failed",
/// "job.cancelled". Called on the job's own thread, never under the job's lock, with a
/// snapshot taken after the step; `copy` is the copy's number, 0 for an event of the job as a
/// whole. A receiver must not wait: the job waits for it.
class JobEventSink {
 public:
  virtual ~JobEventSink() = default;
  virtual void jobEvent(const std::string& event, const JobSnapshot& job, int copy) = 0;
};

/// Makes `sink` the receiver of every job's events; null: none (the default).
void setJobEventSink(JobEventSink* sink);
/// Reports an event to the receiver, if there is one.
void reportJobEvent(const std::string& event, const JobSnapshot& job, int copy);

}  // namespace emberd
