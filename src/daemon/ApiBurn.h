// ApiBurn: the burn of an API session, run as a detached job by a protocol handler of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemon/ApiSessions.h"
#include "jobs/JobOwner.h"

namespace emberd {

/// Burns a session of the JSON API with the protocol's own burn ("burnSession"), so that its
/// job runs through the same steps, queues and registry as a protocol client's. The handler
/// runs on a thread of its own with a socket pair for its connection: the options are set on
/// it directly, and its reply lines are read (and dropped) by a second thread, which takes the
/// job's id from the "HINT job N" line. The HTTP request has its answer as soon as the job is
/// submitted; the burn goes on without it, and the session is closed (a temporary one
/// removed) when it ends.
class ApiBurn {
 public:
  /// The job's options as the request gave them.
  struct Options {
    int copies = 1;
    bool verify = false;
    std::string medium = "cd";  // "cd", "cd-r", "dvd", "dvd+r", "dvd+rw"
    std::string volumeID;       // empty: the session's ID
    int speed = 0;              // 0: the configured default
  };

  /// The options' refusal ("copies must be 1 to 3", ...), empty when they are fine.
  static std::string check(const Options& options);
  /// Starts the burn of the taken session `open` for `owner`; returns the job's id, or
  /// nothing with the handler's refusal in `error`.
  static std::optional<int> start(std::shared_ptr<ApiSessions::Open> open, const JobOwner& owner,
                                  const Options& options, std::string& error);
};

}  // namespace emberd
