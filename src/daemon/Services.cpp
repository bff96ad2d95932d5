// The daemon's process-wide state, and the set-up of the services after a usable configuration: the
// reader and writer queues built once, the spool store built anew (a replaced one stays alive for
// the sessions opened in it).
#include "daemon/Services.h"

#include "config/Config.h"
#include "daemon/AudioConversion.h"
#include "daemon/HistoryAccountUse.h"
#include "daemon/JobNotifications.h"
#include "daemon/WriterSlotActivity.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/NeverDestroyed.h"
#include "jobs/JobHistoryFile.h"
#include "jobs/JobRegistry.h"
#include "net/ServiceQueue.h"
#include "store/Store.h"

namespace emberd {

pthread_t mainThread;
std::atomic<bool> configError{false};
std::atomic<ServiceQueue*> readerQueue{nullptr};
std::atomic<ServiceQueue*> writerQueue{nullptr};
Histogram writerQueueWaits({1, 5, 15, 60, 300, 900, 3600});

namespace {

/// A queue that lives as long as the process: connection threads may still wait in it while
/// the process ends.
void buildQueueOnce(std::atomic<ServiceQueue*>& queue) {
  if (queue.load() == nullptr) {
    queue.store(std::make_unique<ServiceQueue>(config.maxOpenConnections).release());
  }
}

// What the stores take from the rest of the daemon; never destroyed, as the stores are not.
NeverDestroyed<AudioConversion> audioConversion;
NeverDestroyed<WriterSlotActivity> writerActivity;

void buildStore() {
  try {
    // Until the first store stands no session of this process exists: every session of a
    // client without an account is then one an earlier run left, which no client can reach.
    const bool first = store.load() == nullptr;
    // A replaced store stays alive: sessions opened in it still refer to it.
    Store* built =
        std::make_unique<Store>(audioConversion.value, writerActivity.value, first).release();
    store.store(built);
    // Job ids are counted beside the session numbers, in the spool, so that they outlive
    // restarts as the spool does.
    jobRegistry.setNumberFile(built->sessionPath(".jobNumber").cString());
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, owned->message);
  }
}

/// The finished jobs of earlier runs, from the history file in the home directory.
void openJobHistory() {
  jobHistory.open(HistoryAccountUse::historyPath(), config.jobRetentionDays);
}

}  // namespace

void setUpServices() {
  configError = config.error != nullptr;
  buildQueueOnce(readerQueue);
  buildQueueOnce(writerQueue);
  const String* writer = config.writerNames[0];
  log.write(1, emptyString + "CD-writer used: \"" +
                   (writer != nullptr ? *writer : String("unknown")) + "\"");
  buildStore();
  openJobHistory();
  JobNotifications::start();
}

}  // namespace emberd
