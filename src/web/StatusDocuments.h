// StatusDocuments: the server's state for programs, as /status.json and as /metrics.
#pragma once

#include <string>

#include "web/StatusSource.h"

namespace emberd {

/// The server's state for programs: the JSON document of /status.json and the metrics of
/// /metrics in the Prometheus text exposition format. Both are read from a StatusSource at
/// one moment; `showUsers` false leaves every user and peer out of the JSON, as on the page.
class StatusDocuments {
 public:
  static constexpr const char* kJSONType = "application/json; charset=utf-8";
  static constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

  /// The status document with the last `historyCount` finished jobs.
  static std::string statusJSON(StatusSource& source, bool showUsers, std::int64_t now,
                                size_t historyCount = StatusSource::kHistoryShown);
  static std::string metrics(StatusSource& source);

  /// `seconds` since the epoch as ISO 8601 in UTC ("2026-12-21T10:11:12Z").
  static std::string isoTime(std::int64_t seconds);
  /// The state word of a device and the phase word of its job.
  static const char* stateWord(StatusSource::Device::Activity activity);
  static const char* phaseWord(StatusSource::Device::Activity activity);
  /// Seconds left: the job's time left as counted down since the tools' last report, else at
  /// its rate; -1 where it cannot be told.
  static std::int64_t secondsLeft(const StatusSource::Job& job);
};

}  // namespace emberd
