// ApiSlotClient: a session of the JSON API as the spool's slot queue sees it.
#pragma once

#include "net/QueueClient.h"

namespace emberd {

/// A session opened through the JSON API, as the session slots' wait queue sees it: a
/// connection number of its own, and no waiting. An HTTP request cannot hold its client in a
/// queue, so a session that finds every slot taken is refused at once ("Waiting for session
/// cancelled.").
class ApiSlotClient : public QueueClient {
 public:
  ApiSlotClient();

  int connectionId() const override { return id_; }
  void tellRank(int) override {}
  bool cancelledWithin(int) override { return true; }

 private:
  int id_;
};

}  // namespace emberd
