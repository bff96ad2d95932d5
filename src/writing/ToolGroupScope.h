// ToolGroupScope: the sink that the calling thread's tool runs are announced to while the scope
// lives.
#pragma once

namespace emberd {

class ToolGroupSink;

/// Makes `sink` the receiver of the tool runs the calling thread starts, for the scope's
/// life; the previous one comes back at its end. A thread that works for a job opens one, so
/// that the drivers need not hand the job down to every tool they start.
class ToolGroupScope {
 public:
  explicit ToolGroupScope(ToolGroupSink* sink);
  ~ToolGroupScope();
  ToolGroupScope(const ToolGroupScope&) = delete;
  ToolGroupScope& operator=(const ToolGroupScope&) = delete;

  /// The calling thread's sink; null outside every scope.
  static ToolGroupSink* current();

 private:
  ToolGroupSink* previous_;
};

}  // namespace emberd
