// The status page's view of the daemon. The device slots and the store's counters are atomic
// values of their owners, read without their locks; the holder of a reservation is copied
// under the device table's lock. Nothing here keeps a reference into live state.
#include "daemon/DaemonStatus.h"

#include <algorithm>
#include <map>
#include <memory>

#include "config/Config.h"
#include "daemon/AccountQuota.h"
#include "daemon/ConnectionDirectory.h"
#include "daemon/DeviceSlots.h"
#include "daemon/FinishedJobOf.h"
#include "daemon/JobHistory.h"
#include "daemon/JobRecords.h"
#include "daemon/Server.h"
#include "daemon/Services.h"
#include "daemon/WebhookSender.h"
#include "foundation/Exception.h"
#include "foundation/NeverDestroyed.h"
#include "jobs/JobHistoryFile.h"
#include "jobs/JobRegistry.h"
#include "net/ServiceQueue.h"
#include "store/Store.h"
#include "web/Status.h"
#include "writing/ToolFailures.h"

namespace emberd {

namespace {

using Activity = StatusSource::Device::Activity;

/// Read by the status page for the rest of the process, also by threads still running while
/// it exits.
NeverDestroyed<DaemonStatus> daemonStatus;

std::atomic<time_t> startedAt{0};

Activity activityOf(int state) {
  switch (state) {
    case DeviceSlot::kFree: return Activity::kFree;
    case DeviceSlot::kReserved: return Activity::kReserved;
    case DeviceSlot::kBlanking: return Activity::kBlanking;
    case DeviceSlot::kMakingImage: return Activity::kMakingImage;
    case DeviceSlot::kWriting: return Activity::kWriting;
    case DeviceSlot::kFixating: return Activity::kFixating;
    case DeviceSlot::kVerifying: return Activity::kVerifying;
    case DeviceSlot::kReading: return Activity::kReading;
    default: return Activity::kOther;
  }
}

/// The registry's running jobs by id, copied at one moment, for one document.
using RunningJobs = std::map<int, JobSnapshot>;

RunningJobs runningJobs() {
  RunningJobs jobs;
  for (JobSnapshot& job : jobRegistry.running()) {
    const int id = job.id;
    jobs.emplace(id, std::move(job));
  }
  return jobs;
}

/// What the registry says of job `id`; `writer` names the writer whose running copy counts
/// (-1: none).
StatusSource::JobRecord recordOf(const RunningJobs& jobs, int id, int writer) {
  StatusSource::JobRecord record;
  const auto found = jobs.find(id);
  if (found == jobs.end()) return record;
  const JobSnapshot& job = found->second;
  record.id = job.id;
  record.state = jobStateName(job.state);
  record.copiesTotal = job.copiesTotal;
  record.copiesDone = job.copiesDone;
  record.submitted = static_cast<std::int64_t>(job.submitted);
  record.priority = job.priority;
  record.held = job.held;
  record.copies = copyRecordsOf(job);
  for (const CopySnapshot& copy : job.copies) {
    if (writer >= 0 && copy.writer == writer && copy.result.empty() && copy.started != 0) {
      record.copy = copy.number;
      // The phase of the copy on this writer, not of the job's first running copy.
      record.state = jobStateName(copy.state);
    }
  }
  return record;
}

StatusSource::Job jobOf(const DeviceJob& record, const RunningJobs& jobs, int writer) {
  StatusSource::Job job;
  if (record.kind.empty()) return job;
  job.record = recordOf(jobs, record.jobId, writer);
  job.active = true;
  job.kind = record.kind;
  job.user = record.user;
  job.peer = record.peer;
  job.started = static_cast<std::int64_t>(record.started);
  job.bytesDone = record.bytesDone;
  job.bytesTotal = record.bytesTotal;
  job.rate = record.rate;
  job.secondsLeft = record.secondsLeft;
  job.medium = record.medium;
  job.capacityBytes = record.capacityBytes;
  job.oneXRate = record.oneXRate;
  return job;
}

/// The waiting entries of `queue`; those that went on hold a device or are about to take one.
void addWaiting(std::vector<StatusSource::Waiting>& waiting, const char* what,
                const std::vector<ServiceQueue::Entry>& entries, const RunningJobs& jobs) {
  int position = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].served) continue;
    StatusSource::Waiting one;
    one.waitingFor = what;
    one.position = ++position;
    SlotOwner who = connectionDirectory.lookUp(entries[i].id);
    one.user = who.user;
    one.peer = who.peer;
    one.since = static_cast<std::int64_t>(entries[i].since);
    one.record = recordOf(jobs, who.jobId, -1);
    waiting.push_back(one);
  }
}

/// The devices' records; `forTables` leaves out what the status tables do not show (see
/// StatusSource::tableWriters): the job, and the holder of a device that is not reserved,
/// which are read under locks.
std::vector<StatusSource::Device> devicesOf(DeviceTable& table, int configured,
                                            String* const* names, bool forTables, bool writers) {
  std::vector<StatusSource::Device> devices;
  const RunningJobs jobs = forTables ? RunningJobs{} : runningJobs();
  for (int i = 0; i < std::min(configured, DeviceTable::kSlots); ++i) {
    DeviceSlot& slot = table[i];
    StatusSource::Device device;
    device.name = names[i] != nullptr ? names[i]->cString() : "";
    device.activity = activityOf(slot.state);
    device.percentDone = slot.percentDone;
    device.reservedUntil = static_cast<std::int64_t>(slot.reservedUntil.load());
    if (forTables && device.activity != Activity::kReserved) {
      devices.push_back(std::move(device));
      continue;
    }
    SlotOwner owner = table.ownerOf(i);
    device.ownerUser = owner.user;
    device.ownerPeer = owner.peer;
    if (!forTables) device.job = jobOf(slot.job(), jobs, writers ? i : -1);
    devices.push_back(std::move(device));
  }
  return devices;
}

void recordFinishedJob(const char* date, const char* time, const char* user, std::int64_t bytes,
                       const char* result, bool written) {
  statusPage.addSession(date, time, user, bytes, result, written);
}

}  // namespace

void DaemonStatus::startStatusPage() {
  startedAt = time(nullptr);
  setJobHistoryRecorder(recordFinishedJob);
  statusPage.start(daemonStatus.value);
}

std::vector<StatusSource::Device> DaemonStatus::writers() {
  const std::shared_ptr<const Config> values = config.snapshot();
  return devicesOf(writerSlots, values->nWriters, values->writerNames, false, true);
}

std::vector<StatusSource::Device> DaemonStatus::readers() {
  const std::shared_ptr<const Config> values = config.snapshot();
  return devicesOf(readerSlots, values->nCDROMs, values->readerNames, false, false);
}

std::vector<StatusSource::Device> DaemonStatus::tableWriters() {
  const std::shared_ptr<const Config> values = config.snapshot();
  return devicesOf(writerSlots, values->nWriters, values->writerNames, true, true);
}

std::vector<StatusSource::Device> DaemonStatus::tableReaders() {
  const std::shared_ptr<const Config> values = config.snapshot();
  return devicesOf(readerSlots, values->nCDROMs, values->readerNames, true, false);
}

// The connection counter is the protocol handlers' own.
int DaemonStatus::connectedUsers() { return Server::usersConnected.load(); }

StatusSource::Spool DaemonStatus::spool() {
  Spool spool;
  Store* current = store.load();
  if (current == nullptr) return spool;
  spool.present = true;
  spool.sessionsTotal = current->sessionsTotal();
  spool.openSessions = current->activeCount();
  spool.sizeInKBytes = current->sizeInKBytes();
  spool.maxSizeInKBytes = current->maxSizeInKBytes();
  return spool;
}

StatusSource::Readiness DaemonStatus::checkReadiness() {
  std::lock_guard<std::mutex> guard(retryMutex_);
  Readiness readiness;
  if (config.error != nullptr) {
    config.reload();
    if (config.error != nullptr) {
      configError = true;
      readiness.configurationError = true;
      readiness.errorMessage = config.error->message.cString();
      readiness.errorHint = config.error->hint.cString();
      return readiness;
    }
    setUpServices();
  }
  readiness.spoolPresent = store.load() != nullptr;
  return readiness;
}

// Each queue is copied under its own lock; the names come from the connection directory.
std::vector<StatusSource::Waiting> DaemonStatus::queue() {
  std::vector<Waiting> waiting;
  const RunningJobs jobs = runningJobs();
  if (ServiceQueue* writers = writerQueue.load()) {
    addWaiting(waiting, "writer", writers->entries(), jobs);
  }
  if (ServiceQueue* readers = readerQueue.load()) {
    addWaiting(waiting, "reader", readers->entries(), jobs);
  }
  if (Store* current = store.load()) {
    addWaiting(waiting, "session_slot", current->slotQueue(), jobs);
  }
  return waiting;
}

std::vector<StatusSource::FinishedJob> DaemonStatus::finishedJobs(size_t count) {
  std::vector<FinishedJob> finished;
  for (const JobSnapshot& job : jobHistory.newest(count)) finished.push_back(finishedJobOf(job));
  return finished;
}

StatusSource::Totals DaemonStatus::totals() {
  Totals totals;
  totals.started = static_cast<std::int64_t>(startedAt.load());
  totals.jobs = jobRecords.counts();
  totals.bytesWritten = jobRecords.bytesWritten();
  totals.toolFailures = ToolFailures::counts();
  const WebhookSender::Counts webhooks = webhookSender().counts();
  totals.webhookDeliveries = {
      {"ok", webhooks.ok}, {"failed", webhooks.failed}, {"dropped", webhooks.dropped}};
  totals.quotaRefusals = AccountQuota::refusals();
  totals.queueWait = writerQueueWaits.counts();
  return totals;
}

}  // namespace emberd
