// The commands of a station shared by many: "getQuota" tells a client its limits and use (and
// refuses a job that would pass them before anything is uploaded), "jobHistory" lists the
// caller's jobs, running and finished (everyone's to an administrator who asks), "rerunJob"
// burns the stored session of a finished job again with its options.
#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "config/Config.h"
#include "daemon/AccountQuota.h"
#include "daemon/AdministratorCheck.h"
#include "daemon/NumberArguments.h"
#include "daemon/Server.h"
#include "foundation/Exception.h"
#include "foundation/ScopeGuard.h"
#include "jobs/JobHistoryFile.h"
#include "jobs/JobRegistry.h"
#include "store/Session.h"
#include "web/StatusDocuments.h"

namespace emberd {

namespace {

/// The finished jobs jobHistory lists at most, the newest.
constexpr size_t kHistoryListed = 100;

/// The line of one job: "job ID STATE KIND DONE/TOTAL SUBMITTED OWNER", the owner last (a user
/// word may hold blanks).
std::string jobLine(const JobSnapshot& job) {
  return "job " + std::to_string(job.id) + " " + jobStateName(job.state) + " " + job.kind + " " +
         std::to_string(job.copiesDone) + "/" + std::to_string(job.copiesTotal) + " " +
         StatusDocuments::isoTime(job.submitted) + " " + job.owner.shownName();
}

}  // namespace

void Server::addStationCommands(CommandTable& table) {
  // The two that only tell change nothing a project being recorded holds.
  table.add("getQuota", &Server::cmdGetQuota,
            {.recording = ProjectRecording::goesOn, .endsAtOnce = true});
  table.add("jobHistory", &Server::cmdJobHistory,
            {.recording = ProjectRecording::goesOn, .endsAtOnce = true});
  table.add("rerunJob", &Server::cmdRerunJob);
}

void Server::cmdGetQuota(const CommandLine& command) {
  // The copies a job would ask: given, else those the connection has set.
  std::optional<long long> copies = job_.options().copies;
  if (command.argumentCount() == 1) copies = decimalArgument(command, 1, 1, INT_MAX);
  if (command.argumentCount() > 1 || !copies) throw new Exception("missing or invalid argument");
  const AccountQuota quota(jobOwner());
  for (const std::string& text : quota.hintTexts()) replies_.sendLine("HINT", "%s", text.c_str());
  quota.check(static_cast<int>(*copies));
  replies_.ok("%s", "");
}

void Server::cmdJobHistory(const CommandLine& command) {
  const size_t count = command.argumentCount();
  const bool all = count == 1 && std::string(command.argument(1)) == "--all";
  if (count > 1 || (count == 1 && !all)) throw new Exception("missing or invalid argument");
  const JobOwner asking = jobOwner();
  if (all && !isAdministrator(asking)) throw new Exception("Not allowed.");
  std::vector<JobSnapshot> running = jobRegistry.running();
  for (auto job = running.rbegin(); job != running.rend(); ++job) {
    if (all || asking.sameAs(job->owner)) replies_.sendLine("HINT", "%s", jobLine(*job).c_str());
  }
  // The history is read newest first, in pieces, until enough of the caller's jobs are found.
  size_t listed = 0;
  for (size_t skip = 0; listed < kHistoryListed; skip += kHistoryListed) {
    const std::vector<JobSnapshot> piece = jobHistory.newest(kHistoryListed, skip);
    for (const JobSnapshot& job : piece) {
      if (listed == kHistoryListed || (!all && !asking.sameAs(job.owner))) continue;
      replies_.sendLine("HINT", "%s", jobLine(job).c_str());
      ++listed;
    }
    if (piece.size() < kHistoryListed) break;
  }
  replies_.ok("%s", "");
}

void Server::cmdRerunJob(const CommandLine& command) {
  const size_t count = command.argumentCount();
  const std::optional<long long> id =
      count == 1 || count == 2 ? decimalArgument(command, 1, 1, INT_MAX) : std::nullopt;
  const std::optional<long long> copies =
      count == 2 ? decimalArgument(command, 2, 1, config.maxCopies) : std::nullopt;
  if (!id || (count == 2 && !copies)) throw new Exception("missing or invalid argument");
  const std::optional<JobSnapshot> earlier = jobHistory.find(static_cast<int>(*id));
  if (!earlier) throw new Exception("No such job.");
  const JobOwner asking = jobOwner();
  if (!asking.sameAs(earlier->owner) && !isAdministrator(asking)) {
    throw new Exception("Not your job.");
  }
  if (earlier->sessionID.empty()) throw new Exception("job %d burnt no session", earlier->id);
  JobOptions options = earlier->options;
  if (copies) options.copies = static_cast<int>(*copies);
  AccountQuota(asking).check(options.copies);
  if (!reopenStoredSession(earlier->sessionUser, earlier->sessionID)) {
    throw new Exception("the session of job %d is no longer stored", earlier->id);
  }
  // The session is closed after the job, whether it succeeded or not.
  ScopeGuard closer([this] { job_.closeSession(); });
  // The lines this client is sent follow the protocol it announced itself.
  options.protocol = job_.options().protocol;
  // The priority the job asked for, as far as the one who asks for it again may ask.
  if (options.priority) options.priority = std::min(*options.priority, ownSettings().maxPriority);
  job_.options() = options;
  // As a burn of the session: the manifest made before a device is taken, large files checked.
  job_.writing().setManifestFile(options.manifest ? job_.session()->writeManifest() : "");
  checkLargeFiles();
  sessionJob();
}

}  // namespace emberd
