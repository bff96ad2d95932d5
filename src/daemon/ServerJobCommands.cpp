// The commands that reach jobs of the registry from any connection: "listJobs" shows the queued
// and running jobs of the caller (all of them to an administrator), "cancelJob" stops a queued
// or running job for its owner or an administrator; "holdJob" and "releaseJob" let an
// administrator keep a queued job from the writers and let it go again; "jobReport" gives the
// disc report of a finished job to its owner or an administrator.
#include "daemon/AdministratorCheck.h"
#include "daemon/JobHolds.h"
#include "daemon/NumberArguments.h"
#include "daemon/Server.h"
#include "daemon/Services.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "jobs/JobHistoryFile.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReport.h"

namespace emberd {

void Server::addJobCommands(CommandTable& table) {
  // None changes what a project being recorded holds.
  table.add("cancelJob", &Server::cmdCancelJob, {.recording = ProjectRecording::goesOn});
  table.add("listJobs", &Server::cmdListJobs,
            {.recording = ProjectRecording::goesOn, .endsAtOnce = true});
  table.add("holdJob", &Server::cmdHoldJob, {.recording = ProjectRecording::goesOn});
  table.add("releaseJob", &Server::cmdReleaseJob, {.recording = ProjectRecording::goesOn});
  table.add("jobReport", &Server::cmdJobReport,
            {.recording = ProjectRecording::goesOn, .endsAtOnce = true});
}

void Server::cmdListJobs(const CommandLine& command) {
  if (command.argumentCount() != 0) throw new Exception("missing or invalid argument");
  const JobOwner asking = jobOwner();
  const bool everyone = isAdministrator(asking);
  for (const JobSnapshot& job : jobRegistry.running()) {
    if (!everyone && !asking.sameAs(job.owner)) continue;
    // The owner last: a user word may hold blanks.
    replies_.sendLine("HINT", "job %d %s %s %s", job.id, jobStateName(job.state), job.kind.c_str(),
                      job.owner.shownName().c_str());
  }
  replies_.ok("%s", "");
}

void Server::cmdCancelJob(const CommandLine& command) {
  const std::optional<long long> id =
      command.argumentCount() == 1 ? decimalArgument(command, 1, 1, INT_MAX) : std::nullopt;
  if (!id) throw new Exception("missing or invalid argument");
  const std::shared_ptr<Job> job = jobRegistry.find(static_cast<int>(*id));
  if (!job) throw new Exception("No such job.");
  const JobOwner asking = jobOwner();
  if (!asking.sameAs(job->owner()) && !isAdministrator(asking)) {
    throw new Exception("Not your job.");
  }
  // A job that ended meanwhile, or only gives its devices back now, is no longer there to be
  // cancelled.
  if (!job->cancel(asking.shownName())) throw new Exception("No such job.");
  log.printf(2, "job %d cancelled by %s", job->id(), asking.shownName().c_str());
  replies_.ok("job %d cancelled", job->id());
}

void Server::cmdHoldJob(const CommandLine& command) { holdOrRelease(command, true); }

void Server::cmdReleaseJob(const CommandLine& command) { holdOrRelease(command, false); }

void Server::holdOrRelease(const CommandLine& command, bool held) {
  const std::optional<long long> id =
      command.argumentCount() == 1 ? decimalArgument(command, 1, 1, INT_MAX) : std::nullopt;
  if (!id) throw new Exception("missing or invalid argument");
  const JobOwner asking = jobOwner();
  if (!isAdministrator(asking)) throw new Exception("Not allowed.");
  const std::shared_ptr<Job> job = jobRegistry.find(static_cast<int>(*id));
  if (!job) throw new Exception("No such job.");
  switch (JobHolds::set(*job, held, writerQueue.load())) {
    case JobHolds::Outcome::kEnded: throw new Exception("No such job.");
    case JobHolds::Outcome::kHasWriter:
      throw new Exception("job %d has its writer already", job->id());
    case JobHolds::Outcome::kDone: break;
  }
  const char* done = held ? "held" : "released";
  log.printf(2, "job %d %s by %s", job->id(), done, asking.shownName().c_str());
  replies_.ok("job %d %s", job->id(), done);
}

// A report names the owner and the files that differ: only the owner and an administrator
// read it.
void Server::cmdJobReport(const CommandLine& command) {
  const std::optional<long long> id =
      command.argumentCount() == 1 ? decimalArgument(command, 1, 1, INT_MAX) : std::nullopt;
  if (!id) throw new Exception("missing or invalid argument");
  const std::optional<JobSnapshot> job = jobHistory.find(static_cast<int>(*id));
  if (!job) {
    if (jobRegistry.find(static_cast<int>(*id))) throw new Exception("The job has not ended yet.");
    throw new Exception("No such job.");
  }
  const JobOwner asking = jobOwner();
  if (!asking.sameAs(job->owner) && !isAdministrator(asking)) throw new Exception("Not your job.");
  replies_.sendLine("HINT", "report %s", jobReportJson(*job).c_str());
  replies_.ok("%s", "");
}

}  // namespace emberd
