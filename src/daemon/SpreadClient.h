// SpreadClient: one writer's thread of a job whose copies run on several writers at once, as
// the wait queues and the medium wait see it.
#pragma once

#include "net/QueueClient.h"

namespace emberd {

class Job;
class SpreadReplies;

/// A thread of a job whose copies run on several writers at once, as the wait queues and the
/// medium wait see it: a queue number of its own, no rank lines (it enters a queue only where
/// it waits for nobody), and cancelled by the job's cancel or, while the client listens, by
/// anything the client sends, as the connection itself would be.
class SpreadClient : public QueueClient {
 public:
  SpreadClient(int id, const Job& job, const SpreadReplies& replies);

  int connectionId() const override { return id_; }
  void tellRank(int) override {}
  bool cancelledWithin(int seconds) override;

 private:
  const int id_;
  const Job& job_;
  const SpreadReplies& replies_;
};

}  // namespace emberd
