// ToolFailures: the count of failed runs of each external tool, for the metrics.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace emberd {

/// Counts the runs of each external tool that ended with a non-zero exit status or a signal,
/// by the tool's file name, for the metrics. Process-wide; every child's end reports here.
class ToolFailures {
 public:
  /// Counts one failed run of the tool at `path` (only its last component is kept).
  static void record(const std::string& path);
  /// The counts since start, by tool name.
  static std::map<std::string, long long> counts();

 private:
  static std::mutex mutex_;
  static std::map<std::string, long long> counts_;
};

}  // namespace emberd
