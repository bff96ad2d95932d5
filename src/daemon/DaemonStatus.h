// DaemonStatus: the daemon's side of the status page, its StatusSource.
#pragma once

#include <mutex>
#include <vector>

#include "web/StatusSource.h"

namespace emberd {

/// The daemon's side of the status page: copies the device tables, the connection counter
/// and the spool store's counters into the page's records, retries a configuration in error
/// for the page's server check, and hands every finished job to the page's history.
class DaemonStatus : public StatusSource {
 public:
  /// Starts the process-wide status page on the daemon's state and routes finished jobs into
  /// its history. Called once by the start-up sequence, before the services are built.
  static void startStatusPage();

  std::vector<Device> writers() override;
  std::vector<Device> readers() override;
  std::vector<Device> tableWriters() override;
  std::vector<Device> tableReaders() override;
  int connectedUsers() override;
  Spool spool() override;
  Readiness checkReadiness() override;
  std::vector<Waiting> queue() override;
  std::vector<FinishedJob> finishedJobs(size_t count) override;
  Totals totals() override;

 private:
  std::mutex retryMutex_;  // one configuration retry at a time
};

}  // namespace emberd
