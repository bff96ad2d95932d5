// The live job: its steps as its threads report them, its snapshot, and its cancellation.
#include "jobs/Job.h"

#include <signal.h>

#include <utility>

#include "foundation/Log.h"
#include "jobs/JobEventSink.h"
#include "writing/DeviceSlot.h"

namespace emberd {

namespace {

/// The phase a running copy is in, as its writer's slot shows it; `fallback` when the slot
/// shows none (the copy is between steps).
JobState phaseOf(const DeviceSlot& slot, JobState fallback) {
  // Blanking and reading are shown as writing too. A state with no case here leaves the caller's
  // own phase standing, so a copy between steps keeps the last one recorded for it.
  switch (slot.state.load()) {
    case DeviceSlot::kReserved: return JobState::kWaitingForMedium;
    case DeviceSlot::kMakingImage: return JobState::kMakingImage;
    case DeviceSlot::kBlanking:
    case DeviceSlot::kWriting:
    case DeviceSlot::kReading: return JobState::kWriting;
    case DeviceSlot::kFixating: return JobState::kFixating;
    case DeviceSlot::kVerifying: return JobState::kVerifying;
    default: return fallback;
  }
}

}  // namespace

Job::Job(int id, std::string kind, JobOwner owner, int copies, time_t submitted)
    : id_(id), owner_(std::move(owner)) {
  record_.id = id;
  record_.kind = std::move(kind);
  // Reads owner_, not the parameter, which the initializer list has already moved from.
  record_.owner = owner_;
  record_.submitted = submitted;
  record_.copiesTotal = copies;
  // At least one copy exists whatever was asked: copies 0 still gives one entry, numbered 1.
  copies_.resize(copies > 0 ? copies : 1);
  for (size_t i = 0; i < copies_.size(); ++i) copies_[i].record.number = static_cast<int>(i) + 1;
}

void Job::setKind(const std::string& kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.kind = kind;
}

void Job::setState(JobState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An ended state is final, so a late report from the job's thread cannot bring the job back to
  // life.
  if (!hasEnded(record_.state)) record_.state = state;
}

void Job::setPriority(int priority) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.priority = priority;
}

int Job::priority() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_.priority;
}

bool Job::setHeld(bool held) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hasEnded(record_.state)) return false;
  record_.held = held;
  return true;
}

bool Job::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_.held;
}

// The caller holds mutex_. Numbers below 1 mean the first copy, and a number past the end grows
// the list: with one copy, asking for 3 adds entries numbered 2 and 3. Growing may move the
// entries, so the returned reference must not be kept past the lock.
Job::Copy& Job::copyLocked(int number) {
  if (number < 1) number = 1;
  if (number > static_cast<int>(copies_.size())) {
    const size_t first = copies_.size();
    copies_.resize(number);
    for (size_t i = first; i < copies_.size(); ++i) {
      copies_[i].record.number = static_cast<int>(i) + 1;
    }
  }
  return copies_[number - 1];
}

void Job::startCopy(int number, int writer, const DeviceSlot* slot) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Copy& copy = copyLocked(number);
    copy.record.writer = writer;
    copy.record.state = JobState::kWaitingForMedium;
    copy.record.started = time(nullptr);
    copy.slot = slot;
    if (!hasEnded(record_.state)) record_.state = JobState::kWaitingForMedium;
    // Taken under the lock, so when copies start on several threads just one of them reports the
    // job as started.
    first = !started_;
    started_ = true;
  }
  // snapshot() locks mutex_ itself, and the mutex is not recursive, so the block above has to
  // close first.
  const JobSnapshot now = snapshot();
  if (first) reportJobEvent("job.started", now, 0);
  // Each copy begins with the writer waiting for its medium.
  reportJobEvent("writer.needs_medium", now, number);
}

void Job::describeCopy(int number, const CopyDetails& details) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (number < 1 || number > static_cast<int>(copies_.size())) return;
  // Assigns just the CopyDetails part of the record; the copy's number, writer, state, result and
  // times stay as they are.
  static_cast<CopyDetails&>(copies_[number - 1].record) = details;
}

void Job::setManifestSha256(const std::string& hex) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.manifestSha256 = hex;
}

void Job::endCopy(int number, const std::string& result, const std::string& reason,
                  const std::string& message, std::int64_t bytes) {
  if (endCopyLocked(number, result, reason, message, bytes)) reportCopyEnd(number, result);
}

bool Job::endCopyLocked(int number, const std::string& result, const std::string& reason,
                        const std::string& message, std::int64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a copy that was started ends, and only once.
  if (number < 1 || number > static_cast<int>(copies_.size())) return false;
  Copy& copy = copies_[number - 1];
  // A non-empty result marks a copy as ended, so a second call changes nothing and bytes and
  // copiesDone are not counted twice.
  if (!copy.record.result.empty()) return false;
  if (copy.slot != nullptr) copy.record.state = phaseOf(*copy.slot, copy.record.state);
  // From here snapshot() shows the recorded state and no longer reads the writer's slot.
  copy.slot = nullptr;
  copy.record.result = result;
  copy.record.reason = reason;
  copy.record.message = message;
  copy.record.bytes = bytes;
  copy.record.ended = time(nullptr);
  if (result == "ok") {
    copy.record.state = JobState::kDone;
    ++record_.copiesDone;
  } else {
    copy.record.state = result == "cancelled" ? JobState::kCancelled : JobState::kFailed;
  }
  // Failed and cancelled copies count as well: 700 bytes of a good copy and 200 of a failed one
  // make 900 for the job.
  record_.bytes += bytes;
  return true;
}

void Job::reportCopyEnd(int number, const std::string& result) const {
  // Only a successful copy has an event of its own; other results show in the snapshots.
  if (result == "ok") reportJobEvent("job.copy_done", snapshot(), number);
}

void Job::finish(const std::string& result, const std::string& reason, const std::string& message) {
  if (!finishLocked(result, reason, message)) return;
  const JobSnapshot last = snapshot();
  // Chosen from the recorded result, not the argument, because finishLocked may have turned a
  // failure into a cancellation.
  const char* event = last.result == "ok"          ? "job.done"
                      : last.result == "cancelled" ? "job.cancelled"
                                                   : "job.failed";
  reportJobEvent(event, last, 0);
}

bool Job::finishLocked(const std::string& result, const std::string& reason,
                       const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hasEnded(record_.state)) return false;
  // After a cancel request "failed" becomes "cancelled", but "ok" stays "ok": work that was
  // completed all the same is reported as done. The message is kept as given in both cases.
  const bool wasCancelled = (cancelled_ && result != "ok") || result == "cancelled";
  record_.result = wasCancelled ? "cancelled" : result;
  record_.reason = wasCancelled ? "cancelled" : reason;
  record_.message = message;
  record_.ended = time(nullptr);
  if (record_.result == "ok") {
    record_.state = JobState::kDone;
  } else {
    record_.state = wasCancelled ? JobState::kCancelled : JobState::kFailed;
  }
  // Drops the slots of copies that were never ended one by one, so later snapshots of the ended
  // job do not follow a writer that may serve another job.
  for (Copy& copy : copies_) copy.slot = nullptr;
  return true;
}

void Job::setSessionBurn(const std::string& user, const std::string& id,
                         const JobOptions& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.sessionUser = user;
  record_.sessionID = id;
  record_.options = options;
}

void Job::setExplanation(const std::string& sentence) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.explanation = sentence;
}

bool Job::ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasEnded(record_.state);
}

bool Job::settle() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set under the same lock that cancel() takes, so one of the two comes first: either the cancel
  // is seen here, or it is refused there.
  settled_ = true;
  return !cancelled_;
}

bool Job::cancel(const std::string& by) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated request for a job already being cancelled passes this test and returns true, but
    // the first requester's name stays and SIGTERM is not sent again from here.
    if (hasEnded(record_.state) || (settled_ && !cancelled_)) return false;
    if (!cancelled_) {
      cancelled_ = true;
      record_.cancelledBy = by;
      stopToolsLocked(SIGTERM);
    }
  }
  cancelRequested_.notify_all();
  // Blocks the caller until the tools have ended or kKillGrace has passed. It takes mutex_ itself,
  // hence the closed block above.
  killLateTools();
  return true;
}

void Job::stopToolsLocked(int signal) {
  for (pid_t group : toolGroups_) {
    log.printf(3, "job %d: stopping process group %d", id_, static_cast<int>(group));
    killpg(group, signal);
  }
}

void Job::killLateTools() {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool allEnded =
      cancelRequested_.wait_for(lock, kKillGrace, [this] { return toolGroups_.empty(); });
  if (!allEnded) stopToolsLocked(SIGKILL);
}

bool Job::cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

std::string Job::cancelledBy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_.cancelledBy;
}

bool Job::waitForCancel(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is needed because toolEnded() notifies the same condition variable, and it also
  // returns at once when the request came before the wait.
  return cancelRequested_.wait_for(lock, limit, [this] { return cancelled_; });
}

void Job::toolStarted(pid_t group) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before cancelled_ is tested, under one lock: a group is either found by cancel() or
  // signalled here, with no gap between the two.
  toolGroups_.insert(group);
  // A tool started after the cancel request has no job to work for.
  if (cancelled_) killpg(group, SIGTERM);
}

void Job::toolEnded(pid_t group) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    toolGroups_.erase(group);
  }
  cancelRequested_.notify_all();
}

JobSnapshot Job::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copies in record_ are left empty during the job's life; they are filled in here from
  // copies_.
  JobSnapshot copy = record_;
  copy.copies.reserve(copies_.size());
  bool running = false;
  for (const Copy& each : copies_) {
    CopySnapshot record = each.record;
    if (each.slot != nullptr) {
      record.state = phaseOf(*each.slot, record.state);
      // The job shows the phase of its first running copy.
      if (!running && !hasEnded(copy.state)) copy.state = record.state;
      running = true;
    }
    copy.copies.push_back(record);
  }
  return copy;
}

}  // namespace emberd
