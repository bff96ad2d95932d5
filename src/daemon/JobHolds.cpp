// JobHolds: entering the writer queue with the job's priority and hold, and holding or releasing
// a job in its record and its queue entry.
#include "daemon/JobHolds.h"

#include <vector>

#include "daemon/ConnectionDirectory.h"
#include "jobs/Job.h"
#include "net/ServiceQueue.h"

namespace emberd {

std::mutex JobHolds::mutex_;

void JobHolds::enter(ServiceQueue& queue, int connection, const Job& job, int agingMinutes) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The queue ages by the configuration of its latest entry: a reload counts from the next job.
  queue.setAgingStep(agingMinutes * 60);
  queue.enter(connection, job.priority());
  if (job.held()) queue.setHeld(connection, true);
}

JobHolds::Outcome JobHolds::set(Job& job, bool held, ServiceQueue* queue) {
  std::lock_guard<std::mutex> guard(mutex_);
  int waiting = -1;  // the job's connection while it waits for a writer
  if (queue != nullptr) {
    for (const ServiceQueue::Entry& entry : queue->entries()) {
      if (connectionDirectory.lookUp(entry.id).jobId != job.id()) continue;
      if (!entry.served) {
        waiting = entry.id;
      } else if (held) {
        return Outcome::kHasWriter;
      }
    }
  }
  if (!job.setHeld(held)) return Outcome::kEnded;
  if (waiting >= 0) queue->setHeld(waiting, held);
  return Outcome::kDone;
}

}  // namespace emberd
