// A job of the registry as the history of the status documents shows it.
#include "daemon/FinishedJobOf.h"

namespace emberd {

namespace {

/// The result text of the statistics and the status page: "OK" or the message, blanks as "_".
std::string resultText(const JobSnapshot& job) {
  std::string text = job.result == "ok" ? "OK" : job.message;
  for (char& ch : text) {
    if (ch == ' ') ch = '_';
  }
  return text;
}

}  // namespace

StatusSource::FinishedJob finishedJobOf(const JobSnapshot& job) {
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
    finished.reason = job.explanation.empty() ? job.message : job.explanation;
  }
  finished.copiesTotal = job.copiesTotal;
  finished.copiesDone = job.copiesDone;
  if (job.result == "cancelled") finished.cancelledBy = job.cancelledBy;
  finished.copies = copyRecordsOf(job);
  return finished;
}

std::vector<StatusSource::CopyRecord> copyRecordsOf(const JobSnapshot& job) {
  std::vector<StatusSource::CopyRecord> copies;
  for (const CopySnapshot& copy : job.copies) {
    copies.push_back(StatusSource::CopyRecord{copy.number, copy.writer >= 0 ? copy.writer + 1 : 0,
                                              jobStateName(copy.state), copy.result});
  }
  return copies;
}

}  // namespace emberd
