// RegisteredJob: a connection's burn, copy or blank as a job of the registry, for as long as the
// connection runs it.
#pragma once

#include <memory>
#include <string>

#include "jobs/Job.h"
#include "jobs/JobOwner.h"
#include "writing/ToolGroupScope.h"

namespace emberd {

class Exception;

/// Submits a job to the registry when the connection starts it, makes the job the receiver of
/// the tool runs of the connection's thread, and retires the job when the connection is done
/// with it, whatever way it ends. `current` is the connection's pointer to its running job,
/// set for the holder's life, so that waits of the connection notice a cancel request.
class RegisteredJob {
 public:
  RegisteredJob(std::shared_ptr<Job>& current, const std::string& kind, const JobOwner& owner,
                int copies);
  ~RegisteredJob();
  RegisteredJob(const RegisteredJob&) = delete;
  RegisteredJob& operator=(const RegisteredJob&) = delete;

  Job& job() { return *job_; }
  /// The job ended well.
  void succeed(const std::string& message);
  /// The job ended with `failure` (already the cancel's text when it was cancelled);
  /// `reason` is the sentence the client is told, which the history keeps.
  void fail(const Exception& failure, const std::string& reason);

 private:
  std::shared_ptr<Job>& current_;
  std::shared_ptr<Job> job_;
  ToolGroupScope tools_;
};

}  // namespace emberd
