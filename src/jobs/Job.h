// Job: one burn, copy or blank of the registry while it lives: its record, its copies, and the
// means to cancel it from any connection.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "jobs/JobOwner.h"
#include "jobs/JobSnapshot.h"
#include "jobs/JobState.h"
#include "writing/ToolGroupSink.h"

namespace emberd {

struct DeviceSlot;

/// One job of the registry. The thread that runs it (the connection that asked, and for copies
/// spread over writers the threads it starts) reports its steps; any thread may read a
/// snapshot or cancel it. Every field is kept under one lock; the live progress of a copy
/// (its phase, bytes and rate) is read from the writer's DeviceSlot while the copy runs.
///
/// Cancelling marks the job, wakes whatever waits for it (a queue place, a medium) and stops
/// the tool runs announced through ToolGroupSink: SIGTERM to their process groups, SIGKILL
/// to those still running five seconds later. A tool started after the cancel is stopped at
/// once. The job's own thread then takes its failure path.
///
/// Its steps are reported as events to the process's JobEventSink, outside the lock.
class Job : public ToolGroupSink {
 public:
  static constexpr std::chrono::seconds kKillGrace{5};

  Job(int id, std::string kind, JobOwner owner, int copies, time_t submitted);
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  int id() const { return id_; }
  const JobOwner& owner() const { return owner_; }
  /// The kind once it is known (a session's kind is known from its first track).
  void setKind(const std::string& kind);
  /// The state of the job as a whole while no copy runs (queued, waiting for a medium).
  void setState(JobState state);
  /// The priority it waits for a writer with (0 to 9, higher goes first); set before it
  /// queues.
  void setPriority(int priority);
  int priority() const;
  /// Holds the job (no writer is given to it while it waits) or releases it; false when the
  /// job has ended.
  bool setHeld(bool held);
  bool held() const;

  /// Copy `number` (1-based) starts on `writer`, whose slot shows its live progress.
  void startCopy(int number, int writer, const DeviceSlot* slot);
  /// Copy `number` ended: `result` "ok", "failed" or "cancelled", with the failure's kind
  /// and message, and the bytes the writer reported.
  void endCopy(int number, const std::string& result, const std::string& reason,
               const std::string& message, std::int64_t bytes);

  /// What copy `number`'s report tells of its writer, medium, write and verification.
  void describeCopy(int number, const CopyDetails& details);
  /// The SHA-256 of the checksum manifest the job puts on its discs.
  void setManifestSha256(const std::string& hex);

  /// The job ended: "ok", "failed" or "cancelled" (a cancel request turns a failure into
  /// cancelled). Idempotent; the first call counts.
  void finish(const std::string& result, const std::string& reason, const std::string& message);
  bool ended() const;
  /// The job burns the session `id` of the store user `user` with `options`, kept with its
  /// record for a later run of the same burn.
  void setSessionBurn(const std::string& user, const std::string& id, const JobOptions& options);
  /// The sentence the client is told of the job's failure, kept with its record.
  void setExplanation(const std::string& sentence);

  /// The job's thread is done with its work, well or with a failure, and only gives its
  /// devices back now: from here on a cancel request finds nothing to stop and is refused.
  /// False when a cancel request came first (the job then ends as cancelled). Idempotent.
  bool settle();

  /// Asks the job to stop on behalf of `by`; false when it has ended or settled already
  /// (nothing done then).
  bool cancel(const std::string& by);
  bool cancelled() const;
  /// Who cancelled it; empty when nobody did.
  std::string cancelledBy() const;
  /// Waits up to `limit` for a cancel request; true when there is one.
  bool waitForCancel(std::chrono::milliseconds limit) const;

  void toolStarted(pid_t group) override;
  void toolEnded(pid_t group) override;

  /// A copy of the record; the phase of a running copy read from its writer.
  JobSnapshot snapshot() const;

 private:
  struct Copy {
    CopySnapshot record;
    const DeviceSlot* slot = nullptr;  // while the copy runs
  };

  Copy& copyLocked(int number);
  /// The steps of endCopy and finish under the lock; false when they changed nothing.
  bool endCopyLocked(int number, const std::string& result, const std::string& reason,
                     const std::string& message, std::int64_t bytes);
  bool finishLocked(const std::string& result, const std::string& reason,
                    const std::string& message);
  /// Reports a copy's end to the job event sink (jobs/JobEventSink), outside the lock.
  void reportCopyEnd(int number, const std::string& result) const;
  void stopToolsLocked(int signal);
  void killLateTools();

  const int id_;
  const JobOwner owner_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cancelRequested_;
  JobSnapshot record_;
  std::vector<Copy> copies_;
  std::set<pid_t> toolGroups_;
  bool cancelled_ = false;
  bool settled_ = false;
  bool started_ = false;  // a copy has started
};

}  // namespace emberd
