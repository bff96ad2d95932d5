// ApiJobView: the registry's snapshot of a job joined with its writer's live figures.
#include "daemon/ApiJobView.h"

#include "daemon/DaemonStatus.h"
#include "jobs/JobState.h"
#include "web/StatusDocuments.h"

namespace emberd {

namespace {
using nlohmann::json;

// Turns a job's snapshot into the JSON object of the API and adds the live figures of the moment
// it is given. now() reads the writers and the queue once, and of() can then be called for many
// jobs with that same Moment, so a list does not ask the daemon again for each job. Negative
// counts and empty texts mean "not known" in the sources and become null here.
json countOrNull(std::int64_t value) { return value >= 0 ? json(value) : json(nullptr); }
json textOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }
}  // namespace

ApiJobView::Moment ApiJobView::now() {
  DaemonStatus status;
  return Moment{status.writers(), status.queue()};
}

json ApiJobView::of(const JobSnapshot& job, const Moment& moment) {
  json copies = json::array();
  for (const CopySnapshot& copy : job.copies) {
    // Writers are numbered from 0 inside and from 1 in the JSON: 0 becomes 1, and a negative
    // number, no writer yet, becomes null.
    copies.push_back({{"number", copy.number},
                      {"writer", copy.writer >= 0 ? json(copy.writer + 1) : json(nullptr)},
                      {"state", jobStateName(copy.state)},
                      {"result", textOrNull(copy.result)},
                      {"reason", textOrNull(copy.reason)},
                      {"message", textOrNull(copy.message)},
                      {"bytes", copy.bytes}});
  }
  // The live fields start as null so that their keys are present in each answer, whether or not a
  // writer or a wait fills them below.
  json view{
      {"id", job.id},
      {"kind", job.kind},
      {"user", job.owner.shownName()},
      {"peer", job.owner.peer},
      {"submitted", StatusDocuments::isoTime(job.submitted)},
      {"ended", job.ended > 0 ? json(StatusDocuments::isoTime(job.ended)) : json(nullptr)},
      {"state", jobStateName(job.state)},
      {"copies_total", job.copiesTotal},
      {"copies_done", job.copiesDone},
      {"copies", std::move(copies)},
      {"result", textOrNull(job.result)},
      {"reason", textOrNull(job.reason)},
      {"message", textOrNull(job.message)},
      {"explanation", textOrNull(job.explanation)},
      {"cancelled_by", textOrNull(job.cancelledBy)},
      {"phase", nullptr},
      {"copy", nullptr},
      {"bytes_done", nullptr},
      {"bytes_total", nullptr},
      {"rate", nullptr},
      {"eta_seconds", nullptr},
      {"queue_position", nullptr},
  };
  if (job.ended > 0) return view;
  for (const StatusSource::Device& writer : moment.writers) {
    const StatusSource::Job& live = writer.job;
    // Only a writer that is active on this very job counts. Should several work for it, the last
    // one in the list leaves its figures.
    if (!live.active || live.record.id != job.id) continue;
    view["phase"] = StatusDocuments::phaseWord(writer.activity);
    view["copy"] = live.record.copy > 0 ? json(live.record.copy) : json(nullptr);
    view["bytes_done"] = countOrNull(live.bytesDone);
    view["bytes_total"] = countOrNull(live.bytesTotal);
    view["rate"] = live.rate >= 0 ? json(live.rate) : json(nullptr);
    view["eta_seconds"] = countOrNull(StatusDocuments::secondsLeft(live));
  }
  for (const StatusSource::Waiting& waiting : moment.queue) {
    // Other kinds of waiting leave the position null, as it is the place in the writers' queue
    // only.
    if (waiting.record.id == job.id && waiting.waitingFor == "writer") {
      view["queue_position"] = waiting.position;
    }
  }
  return view;
}

}  // namespace emberd
