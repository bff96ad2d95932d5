// Counting the discs of an account's jobs in the current day and month.
#include "daemon/HistoryAccountUse.h"

#include <set>
#include <utility>

#include "config/Config.h"
#include "jobs/JobHistoryFile.h"
#include "jobs/JobRegistry.h"

namespace emberd {

namespace {

/// The start of the local day (or, with `month`, of the local month) that holds `now`.
time_t startOf(time_t now, bool month) {
  struct tm parts;
  localtime_r(&now, &parts);
  parts.tm_sec = 0;
  parts.tm_min = 0;
  parts.tm_hour = 0;
  if (month) parts.tm_mday = 1;
  parts.tm_isdst = -1;  // the offset of that moment, not of now
  return mktime(&parts);
}

/// Whether `job` is one of the account `id` (the empty ID: of a client without an account).
bool belongsTo(const JobSnapshot& job, const std::string& id) { return job.owner.account == id; }

}  // namespace

HistoryAccountUse::HistoryAccountUse(std::vector<JobSnapshot> finished,
                                     std::vector<JobSnapshot> running, time_t now)
    : finished_(std::move(finished)),
      running_(std::move(running)),
      now_(now),
      dayStart_(startOf(now, false)),
      monthStart_(startOf(now, true)) {}

HistoryAccountUse HistoryAccountUse::ofDaemon() {
  return HistoryAccountUse(jobHistory.all(), jobRegistry.running(), time(nullptr));
}

HistoryAccountUse HistoryAccountUse::ofHistoryFile() {
  const std::string path = historyPath();
  return HistoryAccountUse(
      path.empty() ? std::vector<JobSnapshot>() : JobHistoryFile::readFile(path), {},
      time(nullptr));
}

std::string HistoryAccountUse::historyPath() {
  if (config.homeDir == nullptr || config.homeDir->length() == 0) return "";
  return std::string(config.homeDir->cString()) + "/.jobHistory";
}

AccountUse::Counts HistoryAccountUse::of(const std::string& id) const {
  Counts counts;
  std::set<int> recorded;
  for (const JobSnapshot& job : finished_) {
    recorded.insert(job.id);
    if (belongsTo(job, id)) count(job, false, counts);
  }
  for (const JobSnapshot& job : running_) {
    if (recorded.count(job.id) == 0 && belongsTo(job, id)) count(job, true, counts);
  }
  return counts;
}

void HistoryAccountUse::count(const JobSnapshot& job, bool running, Counts& counts) const {
  if (job.kind == "blank") return;
  for (const CopySnapshot& copy : job.copies) {
    const bool pending = running && copy.result.empty();
    if (!pending && copy.result != "ok" && copy.bytes <= 0) continue;
    time_t when = pending ? now_ : copy.ended;
    if (when == 0) when = job.ended != 0 ? job.ended : now_;
    if (when >= monthStart_) ++counts.discsThisMonth;
    if (when >= dayStart_) ++counts.discsToday;
  }
}

}  // namespace emberd
