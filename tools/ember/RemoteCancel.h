// Reaching the server's jobs from a connection of its own: the list of the user's queued and
// running jobs ("listJobs"), and their cancellation ("cancelJob"), also while another
// connection of the same user follows the job.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Invocation.h"
#include "ProtocolClient.h"

namespace emberd::ember {

class RemoteCancel {
 public:
  /// One queued or running job as the server lists it: "job ID STATE KIND OWNER".
  struct ListedJob {
    int id = 0;
    std::string state;  // queued, waiting_for_medium, making_image, writing, ...
    std::string kind;   // data, audio, image, dvd, copy, blank
    std::string owner;  // the account, or the user word of a client without one
    /// The job of a HINT line's text; none for another line.
    static std::optional<ListedJob> parse(const std::string& text);
  };

  /// The queued and running jobs of the connection's user (everyone's for an administrator).
  /// Throws ClientError (refused) when the server does not list jobs.
  static std::vector<ListedJob> list(ProtocolClient& client);
  /// Asks the server to cancel job `id`; its reply ("job ID cancelled", "No such job.",
  /// "Not your job.").
  static Reply cancel(ProtocolClient& client, int id);
  /// The same on a new connection as the user of `settings`, closed again afterwards. Throws
  /// ClientError when the server cannot be reached or refuses the user.
  static Reply cancelFromAnother(const ServerSettings& settings, int id);
};

}  // namespace emberd::ember
