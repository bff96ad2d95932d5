// ToolFailures: the process-wide counts of failed tool runs, under their lock.
#include "writing/ToolFailures.h"

namespace emberd {

std::mutex ToolFailures::mutex_;
std::map<std::string, long long> ToolFailures::counts_;

void ToolFailures::record(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string tool = slash == std::string::npos ? path : path.substr(slash + 1);
  if (tool.empty()) return;
  std::lock_guard<std::mutex> guard(mutex_);
  ++counts_[tool];
}

std::map<std::string, long long> ToolFailures::counts() {
  std::lock_guard<std::mutex> guard(mutex_);
  return counts_;
}

}  // namespace emberd
