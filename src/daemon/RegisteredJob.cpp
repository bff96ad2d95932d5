// Submitting a connection's job, recording how it ended, and retiring it.
#include "daemon/RegisteredJob.h"

#include "daemon/JobRecords.h"
#include "foundation/ErrorKind.h"
#include "foundation/Exception.h"
#include "jobs/JobRegistry.h"

namespace emberd {

RegisteredJob::RegisteredJob(std::shared_ptr<Job>& current, const std::string& kind,
                             const JobOwner& owner, int copies)
    : current_(current), job_(jobRegistry.submit(kind, owner, copies)), tools_(job_.get()) {
  current_ = job_;
}

namespace {

/// The result text of the statistics and the status page: "OK" or the message, blanks as "_".
std::string resultText(const JobSnapshot& job) {
  std::string text = job.result == "ok" ? "OK" : job.message;
  for (char& ch : text) {
    if (ch == ' ') ch = '_';
  }
  return text;
}

/// The job as the history of the status documents keeps it.
StatusSource::FinishedJob finishedJobOf(const JobSnapshot& job, const std::string& reason) {
  StatusSource::FinishedJob finished;
  finished.ended = static_cast<std::int64_t>(job.ended);
  finished.user = job.owner.shownName();
  finished.peer = job.owner.peer;
  finished.kind = job.kind;
  finished.bytes = job.bytes;
  finished.result = resultText(job);
  finished.ok = job.result == "ok";
  if (!finished.ok) finished.failure = job.reason;
  finished.id = job.id;
  finished.outcome = job.result;
  if (job.result == "cancelled") {
    finished.reason = job.message;
  } else if (!finished.ok) {
    finished.reason = reason.empty() ? job.message : reason;
  }
  finished.copiesTotal = job.copiesTotal;
  finished.copiesDone = job.copiesDone;
  if (job.result == "cancelled") finished.cancelledBy = job.cancelledBy;
  return finished;
}

}  // namespace

RegisteredJob::~RegisteredJob() {
  // A job left by something other than an Exception (the connection broke) ended all the same.
  job_->finish("failed", errorKindName(ErrorKind::kUnspecified), "the job ended unexpectedly");
  jobRecords.add(finishedJobOf(job_->snapshot(), reason_));
  jobRegistry.retire(job_);
  current_.reset();
}

void RegisteredJob::succeed(const std::string& message) { job_->finish("ok", "", message); }

void RegisteredJob::fail(const Exception& failure, const std::string& reason) {
  reason_ = reason;
  job_->finish("failed", errorKindName(failure.kind), failure.message.cString());
}

}  // namespace emberd
