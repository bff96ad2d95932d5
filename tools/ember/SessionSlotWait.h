// SessionSlotWait: opening a session on a server whose session slots are all taken, with the
// client's place in the queue and the time it waited on the progress line, and Ctrl-C giving
// the place up.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "ProgressDisplay.h"
#include "ProtocolClient.h"

namespace emberd::ember {

class SessionSlotWait {
 public:
  SessionSlotWait(ProtocolClient& client, ProgressDisplay& display);

  /// Sends `commandLine` (newSession or openSession) and reads its reply. While the server
  /// holds the client in the slots' queue ("HINT rank N", 1: served next), the display shows
  /// the place and the time waited, once a second. Ctrl-C sends a line, which the server takes
  /// as giving the place up; the wait then ends in ClientError (cancelled).
  Reply run(const std::string& commandLine);

 private:
  void show();
  /// Takes one line of the reply; true for the final one, which lands in `reply`.
  bool take(const ServerLine& line, Reply& reply);
  void cancel();

  ProtocolClient& client_;
  ProgressDisplay& display_;
  int rank_ = 0;
  std::optional<std::chrono::steady_clock::time_point> waitingSince_;
  bool cancelSent_ = false;
};

}  // namespace emberd::ember
