// JobNotifications: the webhook's body of a job event, queued for the sender, and the mail to
// the owner at a job's end.
#include "daemon/JobNotifications.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "config/Config.h"
#include "daemon/FinishedJobOf.h"
#include "daemon/JobEndMail.h"
#include "daemon/WebhookMessage.h"
#include "daemon/WebhookSender.h"
#include "foundation/NeverDestroyed.h"
#include "web/StatusDocuments.h"

namespace emberd {

namespace {

using nlohmann::json;

// The event sink installed by start() is a plain pointer to this object, so it must stay alive for
// as long as a job may still report, even while the process exits.
NeverDestroyed<JobNotifications> theNotifications;

json timeOrNull(time_t moment) {
  // A time of 0 means that the moment has not come, as with the end of a running job, and is sent
  // as null rather than as a date in 1970.
  return moment > 0 ? json(StatusDocuments::isoTime(moment)) : json(nullptr);
}

json textOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json copiesJson(const JobSnapshot& job) {
  json list = json::array();
  for (const CopySnapshot& copy : job.copies) {
    // Writers are counted from 0 inside the daemon and from 1 outside: writer 0 is sent as 1, and
    // a negative one (none assigned) as null.
    list.push_back(json{
        {"number", copy.number},
        {"writer", copy.writer >= 0 ? json(copy.writer + 1) : json(nullptr)},
        {"state", jobStateName(copy.state)},
        {"result", textOrNull(copy.result)},
        {"bytes", copy.bytes},
    });
  }
  return list;
}

json jobJson(const JobSnapshot& job, int copy) {
  // The fields and their names as /status.json has them for a running job and its history.
  json object{
      {"id", job.id},
      {"kind", job.kind},
      {"state", jobStateName(job.state)},
      {"user", job.owner.shownName()},
      {"peer", job.owner.peer},
      {"submitted", StatusDocuments::isoTime(job.submitted)},
      {"copies_total", job.copiesTotal},
      {"copies_done", job.copiesDone},
      {"copy", copy > 0 ? json(copy) : json(nullptr)},
      {"copies", copiesJson(job)},
      {"bytes", job.bytes},
      {"ended", timeOrNull(job.ended)},
      {"result", textOrNull(job.result)},
  };
  // finishedJobOf is used for running jobs too. Their empty result is not "ok", so it fills in
  // reason and failure as if the job had failed; `ended` keeps those out of the event. cancelledBy
  // needs no such test, being set only for the result "cancelled".
  const StatusSource::FinishedJob finished = finishedJobOf(job);
  const bool ended = !job.result.empty();
  object["reason"] = ended ? textOrNull(finished.reason) : json(nullptr);
  object["message"] = ended ? textOrNull(job.message) : json(nullptr);
  object["failure"] = ended ? textOrNull(finished.failure) : json(nullptr);
  object["cancelled_by"] = textOrNull(finished.cancelledBy);
  return object;
}

bool webhookConfigured() {
  // Holding the snapshot keeps this configuration alive while both tests read the URL from it.
  const std::shared_ptr<const Config> current = config.snapshot();
  return current->webhookURL != nullptr && current->webhookURL->length() > 0;
}

/// The word the mail names a job's kind with.
std::string mailKind(const std::string& kind) {
  if (kind == "copy" || kind == "blank") return kind;
  return "burn";
}

}  // namespace

void JobNotifications::start() {
  // The sender is built before the sink is installed, so that the first event already finds it.
  webhookSender();  // built now, its thread with the first event
  setJobEventSink(&theNotifications.value);
}

std::string JobNotifications::eventBody(const std::string& event, const JobSnapshot& job,
                                        int copy) {
  return webhookBody(event, time(nullptr), jobJson(job, copy));
}

void JobNotifications::jobEvent(const std::string& event, const JobSnapshot& job, int copy) {
  // Asked anew for each event and before the body is built, so without a URL no JSON is made.
  if (!webhookConfigured()) return;
  webhookSender().post(event, eventBody(event, job, copy));
}

void JobNotifications::mailOwner(const JobSnapshot& job) {
  if (!job.owner.loggedIn()) return;  // only an account has an address and settings
  JobEndMail::Facts facts;
  facts.id = job.id;
  facts.kind = mailKind(job.kind);
  facts.owner = job.owner.account;
  facts.session = job.sessionID;
  // A result other than "ok" and "cancelled" is mailed as a failure, so the job must have ended
  // before this is called.
  facts.result = job.result == "ok"          ? JobEndMail::Result::done
                 : job.result == "cancelled" ? JobEndMail::Result::cancelled
                                             : JobEndMail::Result::failed;
  facts.copiesAsked = job.copiesTotal;
  facts.copiesDone = job.copiesDone;
  // The explanation is preferred to the raw message, as finishedJobOf does for failures. Reason
  // and canceller can be set for each result, because JobEndMail reads each only in its own case.
  facts.reason = job.explanation.empty() ? job.message : job.explanation;
  facts.cancelledBy = job.cancelledBy;
  facts.submitted = job.submitted;
  facts.ended = job.ended;
  JobEndMail(facts).sendToOwnerIfAsked();
}

}  // namespace emberd
