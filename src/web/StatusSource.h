// StatusSource: where the status page reads the state of the server it shows, implemented by the
// daemon.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Histogram.h"

namespace emberd {

/// Where the status page reads the state of the server it shows: the devices, the connection
/// counter, the spool store's counters, and whether the server can take jobs at all. The web
/// module knows nothing of the parts that keep this state; the daemon implements the interface
/// and hands it to the status page at start. Every call returns plain records, copied at one
/// moment (under the owners' locks where they have them), so a page never holds on to live
/// state and never sees a half-updated record.
class StatusSource {
 public:
  /// What the daemon's job registry says of a job: `id` 0 when the job is not known to it.
  /// One copy of a job: which writer took it, how far it is, how it ended.
  struct CopyRecord {
    int number = 0;      // 1-based
    int writer = 0;      // the writer's number (1-based); 0 before a writer took it
    std::string state;   // as the job's states: queued ... done, failed, cancelled
    std::string result;  // "ok", "failed", "cancelled"; empty while it runs
  };

  struct JobRecord {
    int id = 0;
    std::string state;  // queued, waiting_for_medium, making_image, writing, ... cancelled
    int copiesTotal = 1;
    int copiesDone = 0;
    int copy = 0;                // the copy this device writes (1-based); 0 when none
    std::int64_t submitted = 0;  // seconds since the epoch
    int priority = 5;            // the writer queue's order: higher goes first
    bool held = false;           // held by an administrator: no writer is given to it
    std::vector<CopyRecord> copies;
  };

  /// The job a device works on; `active` false (and the rest empty) when it has none. Byte
  /// counts and the rate are -1 where the tools reported nothing.
  struct Job {
    bool active = false;
    std::string kind;  // data, audio, image, copy, blank, dvd
    std::string user;
    std::string peer;
    std::int64_t started = 0;  // seconds since the epoch
    std::int64_t bytesDone = -1;
    std::int64_t bytesTotal = -1;
    double rate = -1;                 // bytes per second
    double secondsLeft = -1;          // counted down since the tools' last report; -1: unknown
    std::string medium;               // "CD-R", "DVD+RW", "BD-R", ...; empty where not known
    std::int64_t capacityBytes = -1;  // the medium's nominal capacity
    double oneXRate = -1;             // the medium's 1x in bytes per second
    JobRecord record;                 // the job of the registry this device works for
  };

  /// One configured reader or writer.
  struct Device {
    /// What the device is doing; the status tables name each activity.
    enum class Activity {
      kFree,
      kReserved,
      kBlanking,  // also formatting a DVD+RW
      kMakingImage,
      kWriting,  // also copying a CD and writing a DVD
      kFixating,
      kVerifying,
      kReading,  // readers only
      kOther,    // a state the tables have no text for
    };

    std::string name;  // the configured device name
    Activity activity = Activity::kFree;
    int percentDone = 0;
    std::int64_t reservedUntil = 0;  // end of a reservation, seconds since the epoch
    std::string ownerUser;           // who holds a reservation; both empty when not recorded
    std::string ownerPeer;
    Job job;
  };

  /// A connection that waits for a writer, a reader or a session slot.
  struct Waiting {
    std::string waitingFor;  // "writer", "reader" or "session_slot"
    int position = 0;        // 1: served next
    std::string user;        // empty when not known
    std::string peer;
    std::int64_t since = 0;  // seconds since the epoch
    JobRecord record;        // the job that waits; `id` 0 for a wait that is no job's
  };

  /// One finished job, newest first in the lists.
  struct FinishedJob {
    std::int64_t ended = 0;  // seconds since the epoch
    std::string user;
    std::string peer;
    std::string kind;
    std::int64_t bytes = 0;
    std::string result;   // "OK" or the error with blanks as "_"
    std::string failure;  // what failed (errorKindName), empty for a job that succeeded
    bool ok = false;
    int id = 0;           // the job's id in the registry
    std::string outcome;  // "ok", "failed" or "cancelled"
    std::string reason;   // the sentence a client is told; empty for a job that succeeded
    int copiesTotal = 1;
    int copiesDone = 0;
    std::string cancelledBy;  // who cancelled the job; empty when nobody did
    std::vector<CopyRecord> copies;
  };

  /// The counters since the daemon started.
  struct Totals {
    std::int64_t started = 0;  // the daemon's start
    // (kind, "ok"/"failed"/"cancelled")
    std::map<std::pair<std::string, std::string>, long long> jobs;
    std::int64_t bytesWritten = 0;
    std::map<std::string, long long> toolFailures;       // by tool name
    std::map<std::string, long long> webhookDeliveries;  // by "ok", "failed", "dropped"
    long long quotaRefusals = 0;  // jobs refused because they would pass a quota
    Histogram::Counts queueWait;  // seconds each job that got a writer waited for it
  };

  /// The spool store's counters; all 0 and `present` false while there is no store.
  struct Spool {
    bool present = false;
    int sessionsTotal = 0;  // session directories in the spool area
    int openSessions = 0;   // sessions open in a slot now
    std::int64_t sizeInKBytes = 0;
    std::int64_t maxSizeInKBytes = 0;
  };

  /// Whether the server can take jobs.
  struct Readiness {
    bool configurationError = false;  // the configuration is still in error
    std::string errorMessage;         // the error's message and HTML hint, when it is
    std::string errorHint;
    bool spoolPresent = false;  // a spool store exists (not looked at with an error)
  };

  virtual ~StatusSource() = default;

  /// The configured writers, in device order.
  virtual std::vector<Device> writers() = 0;
  /// The configured readers, in device order.
  virtual std::vector<Device> readers() = 0;
  /// The writers and readers with what the status tables show of them: `job` stays empty,
  /// and the holder of a reservation is copied for a reserved device only. The tables are
  /// built for every request of the page, so they take no more than they show.
  virtual std::vector<Device> tableWriters() { return writers(); }
  virtual std::vector<Device> tableReaders() { return readers(); }
  /// The number of users connected now.
  virtual int connectedUsers() = 0;
  virtual Spool spool() = 0;
  /// A configuration in error is read and checked again first, and the services that need
  /// it are built as soon as the new check passes; so reloading the status page after fixing
  /// the configuration file brings the server up.
  virtual Readiness checkReadiness() = 0;
  /// Everyone who waits, writers' queue first, then readers', then session slots', each in
  /// order.
  virtual std::vector<Waiting> queue() { return {}; }
  /// How many finished jobs the status document shows unless it is asked for more.
  static constexpr size_t kHistoryShown = 10;
  /// The last `count` finished jobs, newest first.
  virtual std::vector<FinishedJob> finishedJobs(size_t count) {
    (void)count;
    return {};
  }
  virtual Totals totals() { return {}; }
};

}  // namespace emberd
