// ToolGroupSink: where the tool runs of a thread are announced, so that the job they work for
// can stop them all at once.
#pragma once

#include <sys/types.h>

namespace emberd {

/// Receives the start and the end of every tool run of the threads that work for one job.
/// Each tool runs in a process group of its own (its group number is its pid), so the job
/// can stop the tool and whatever it started with one signal. The job registry implements it.
class ToolGroupSink {
 public:
  virtual ~ToolGroupSink() = default;
  /// A tool was started in the process group `group`. Called on the thread that started it,
  /// right after the fork; a sink that has been told to stop stops the group at once.
  virtual void toolStarted(pid_t group) = 0;
  /// The tool of `group` has ended and been collected.
  virtual void toolEnded(pid_t group) = 0;
};

}  // namespace emberd
