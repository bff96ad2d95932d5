// The process-wide state of the daemon entry: the thread that accepts connections, whether
// the configuration is in error, and the services that exist only with a usable
// configuration (the reader and writer wait queues, the spool store, the accounts guard).
#pragma once

#include <pthread.h>

#include <atomic>

#include "foundation/Histogram.h"

namespace emberd {

class ServiceQueue;

/// The daemon's first thread, which starts the client port's loops and then waits for signals;
/// recorded before any other thread exists.
extern pthread_t mainThread;

/// True while the last configuration reload reported an error.
extern std::atomic<bool> configError;

/// The wait queues for CD-ROM readers and CD writers; null until setUpServices built them,
/// then never rebuilt or freed.
extern std::atomic<ServiceQueue*> readerQueue;
extern std::atomic<ServiceQueue*> writerQueue;

/// The seconds each job that got a writer waited for it in the writer queue.
extern Histogram writerQueueWaits;

/// Builds what needs a valid configuration: the queues (once), a new spool store and the
/// accounts guard. Called at start without a configuration error and by the status page after
/// a reload that cleared one.
void setUpServices();

}  // namespace emberd
