// JobHolds: a job's place in the writer queue with its priority, and the holds an administrator
// puts on it.
#pragma once

#include <mutex>

namespace emberd {

class Job;
class ServiceQueue;

/// Puts jobs into the writer queue with their priority and holds or releases them there. A
/// hold is kept in the job first and in its queue entry while it waits for a writer; a job that
/// is held before it reaches the writer queue (it waits for a reader) enters it held. Both
/// steps run under one lock, so a hold and a job's entry never miss each other.
class JobHolds {
 public:
  /// What became of a hold or release.
  enum class Outcome {
    kDone,
    kEnded,      // the job has ended meanwhile
    kHasWriter,  // the job has its writer already; nothing changed
  };

  /// Enters connection `connection`, which runs `job`, into `queue` with the job's priority,
  /// held when the job is; aging as `agingMinutes` says.
  static void enter(ServiceQueue& queue, int connection, const Job& job, int agingMinutes);
  /// Holds (`held`) or releases `job`; `queue` is the writer queue (null: none yet).
  static Outcome set(Job& job, bool held, ServiceQueue* queue);

 private:
  static std::mutex mutex_;
};

}  // namespace emberd
