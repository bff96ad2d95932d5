// Submitting a connection's job, recording how it ended, and retiring it.
#include "daemon/RegisteredJob.h"

#include "daemon/FinishedJobOf.h"
#include "daemon/JobNotifications.h"
#include "daemon/JobRecords.h"
#include "foundation/ErrorKind.h"
#include "foundation/Exception.h"
#include "jobs/JobHistoryFile.h"
#include "jobs/JobRegistry.h"

namespace emberd {

RegisteredJob::RegisteredJob(std::shared_ptr<Job>& current, const std::string& kind,
                             const JobOwner& owner, int copies)
    : current_(current), job_(jobRegistry.submit(kind, owner, copies)), tools_(job_.get()) {
  current_ = job_;
}

RegisteredJob::~RegisteredJob() {
  // A job left by something other than an Exception (the connection broke) ended all the same.
  job_->finish("failed", errorKindName(ErrorKind::kUnspecified), "the job ended unexpectedly");
  const JobSnapshot ended = job_->snapshot();
  jobRecords.add(finishedJobOf(ended));
  jobHistory.append(ended);
  jobRegistry.retire(job_);
  current_.reset();
  // Last: the mail program is no part of the job.
  JobNotifications::mailOwner(ended);
}

void RegisteredJob::succeed(const std::string& message) { job_->finish("ok", "", message); }

void RegisteredJob::fail(const Exception& failure, const std::string& reason) {
  job_->setExplanation(reason);
  // A client that gave up waiting cancelled its own job.
  const char* result = failure.is(ErrorKind::kCancelled) ? "cancelled" : "failed";
  job_->finish(result, errorKindName(failure.kind), failure.message.cString());
}

}  // namespace emberd
