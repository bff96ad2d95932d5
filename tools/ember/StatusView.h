// What `ember watch` shows of a server's /status.json: a line per writer with its job (kind,
// phase, user, megabytes done of the total, rate, time left) and a line per waiting client,
// in queue order.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace emberd::ember {

class StatusView {
 public:
  static std::vector<std::string> lines(const nlohmann::json& status);
  /// "12.0 of 45.0 MB, 1.0 MB/s, 0:33 left": what is known of a job's progress.
  static std::string progressText(const nlohmann::json& job);
  /// `line` cut to its first `columns` characters, for a terminal of that width.
  static std::string cut(const std::string& line, int columns);
};

}  // namespace emberd::ember
