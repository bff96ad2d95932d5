// JobNotifications: what the daemon tells of its jobs beyond the client that runs them: the
// webhook's events and the mail to an owner whose notify setting is on.
#pragma once

#include <string>

#include "jobs/JobEventSink.h"
#include "jobs/JobSnapshot.h"

namespace emberd {

/// The receiver of the jobs' events: each is queued for the webhook (WebhookSender, whose
/// thread delivers it, so the job never waits for the receiver) when webhookURL is set. The
/// mail at a job's end goes out after the job has been recorded and retired (mailOwner).
class JobNotifications : public JobEventSink {
 public:
  /// Makes the daemon's notifications the receiver of every job's events and builds the
  /// webhook's sender.
  static void start();

  void jobEvent(const std::string& event, const JobSnapshot& job, int copy) override;

  /// The job as a webhook event carries it: its fields as /status.json names them, with its
  /// copies, and the number of the copy the event is about (`copy` 0: none).
  static std::string eventBody(const std::string& event, const JobSnapshot& job, int copy);
  /// Mails the owner of the ended `job` when the owner's notify setting is on.
  static void mailOwner(const JobSnapshot& job);
};

}  // namespace emberd
