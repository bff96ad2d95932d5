// The status documents for programs. The JSON is built with nlohmann::json, so every text a
// client chose (user words, results) is quoted by the library; the metrics quote their few
// label values themselves as the exposition format asks.
#include "web/StatusDocuments.h"

#include <cmath>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "foundation/BuildConstants.h"
#include "foundation/TimeText.h"

namespace emberd {

namespace {

using Activity = StatusSource::Device::Activity;
using nlohmann::json;

// The order here is the order of the state lines in the metrics. An activity missing from this
// list is counted in no line, so a new enumerator needs an entry here as well as a word in
// stateWord.
constexpr Activity kActivities[] = {
    Activity::kFree,        Activity::kReserved, Activity::kBlanking,
    Activity::kMakingImage, Activity::kWriting,  Activity::kFixating,
    Activity::kVerifying,   Activity::kReading,  Activity::kOther,
};

// A withheld name and an unknown one both become null; a client tells them apart only by
// "show_users" in the server object.
json orNull(const std::string& text, bool shown) {
  return shown && !text.empty() ? json(text) : json(nullptr);
}

// Negative stands for "not reported" in the source's records, while 0 is a real count and stays 0.
json countOrNull(std::int64_t value) { return value >= 0 ? json(value) : json(nullptr); }

/// Adds what the job registry says of a job to `object`; nulls for a wait that is no job's.
/// The copies of a job: number, writer, state and result of each.
json copiesJSON(const std::vector<StatusSource::CopyRecord>& copies) {
  json list = json::array();
  for (const StatusSource::CopyRecord& copy : copies) {
    // Braces holding only pairs that start with a string become a JSON object, not an array.
    list.push_back(json{{"number", copy.number},
                        {"writer", copy.writer > 0 ? json(copy.writer) : json(nullptr)},
                        {"state", copy.state},
                        {"result", copy.result.empty() ? json(nullptr) : json(copy.result)}});
  }
  return list;
}

// Writes the same five keys whether or not the job is known, so clients can rely on their
// presence. The object must already be built; callers add the keys that only they show, such as
// "priority" or "copy".
void addRecord(json& object, const StatusSource::JobRecord& record) {
  // An unknown record still carries defaults such as one copy and a submission time of 0, which
  // would read as facts if they were not replaced by null.
  const bool known = record.id > 0;
  object["id"] = known ? json(record.id) : json(nullptr);
  object["state"] = known ? json(record.state) : json(nullptr);
  object["copies_total"] = known ? json(record.copiesTotal) : json(nullptr);
  object["copies_done"] = known ? json(record.copiesDone) : json(nullptr);
  object["submitted"] = known ? json(StatusDocuments::isoTime(record.submitted)) : json(nullptr);
}

/// The rate as a multiple of the medium's 1x, to two decimals, as drives are rated.
json rateX(const StatusSource::Job& job) {
  // The 1x rate is the divisor, so it must be above 0; a rate of 0 is valid and gives 0.
  if (job.rate < 0 || job.oneXRate <= 0) return nullptr;
  // Scaling by 100 around the rounding keeps two decimals: 1,000,000 bytes per second on a 150,000
  // medium is 6.666..., rounded as 667 and returned as 6.67.
  return std::round(job.rate / job.oneXRate * 100) / 100;
}

/// The medium of the device's job: its name and nominal capacity.
json mediumJSON(const StatusSource::Job& job) {
  if (!job.active || job.medium.empty()) return nullptr;
  // A medium whose capacity is unknown keeps its name and gets a null capacity.
  return json{{"name", job.medium}, {"capacity_bytes", countOrNull(job.capacityBytes)}};
}

json jobJSON(const StatusSource::Device& device, bool showUsers) {
  const StatusSource::Job& job = device.job;
  if (!job.active) return nullptr;
  const std::int64_t left = StatusDocuments::secondsLeft(job);
  // The library's default object sorts its keys, so neither the order here nor the keys added
  // afterwards affect the order in the output.
  json object{
      {"kind", job.kind},
      {"phase", StatusDocuments::phaseWord(device.activity)},
      {"user", orNull(job.user, showUsers)},
      {"peer", orNull(job.peer, showUsers)},
      {"started", StatusDocuments::isoTime(job.started)},
      {"bytes_done", countOrNull(job.bytesDone)},
      {"bytes_total", countOrNull(job.bytesTotal)},
      {"rate", job.rate >= 0 ? json(job.rate) : json(nullptr)},
      {"rate_x", rateX(job)},
      {"eta_seconds", countOrNull(left)},
  };
  addRecord(object, job.record);
  object["copy"] = job.record.copy > 0 ? json(job.record.copy) : json(nullptr);
  // Null means that the registry has no such job; an empty array means a known job without copy
  // records.
  object["copies"] = job.record.id > 0 ? copiesJSON(job.record.copies) : json(nullptr);
  return object;
}

json devicesJSON(const std::vector<StatusSource::Device>& devices, bool showUsers) {
  json list = json::array();
  // Devices are numbered from 1 by their place in the list, so the source has to keep its device
  // order stable for the numbers to mean anything.
  int number = 0;
  for (const StatusSource::Device& device : devices) {
    list.push_back(json{
        {"number", ++number},
        {"name", device.name},
        {"state", StatusDocuments::stateWord(device.activity)},
        {"percent", device.percentDone},
        {"reserved_until", device.reservedUntil > 0
                               ? json(StatusDocuments::isoTime(device.reservedUntil))
                               : json(nullptr)},
        {"medium", mediumJSON(device.job)},
        {"job", jobJSON(device, showUsers)},
    });
  }
  return list;
}

// The caller passes `now`, so that "wait_seconds" agrees with the server time in the same
// document.
json queueJSON(const std::vector<StatusSource::Waiting>& queue, bool showUsers, std::int64_t now) {
  json list = json::array();
  for (const StatusSource::Waiting& waiting : queue) {
    // The wait is clamped at 0 because the clock may be set back: a wait since 1000 seen at 990
    // gives 0, not -10.
    json entry{
        {"waiting_for", waiting.waitingFor},
        {"device", nullptr},
        {"position", waiting.position},
        {"user", orNull(waiting.user, showUsers)},
        {"peer", orNull(waiting.peer, showUsers)},
        {"since", StatusDocuments::isoTime(waiting.since)},
        {"wait_seconds", std::max<std::int64_t>(now - waiting.since, 0)},
    };
    addRecord(entry, waiting.record);
    // The writer queue's order; a wait that is no job's has none.
    entry["priority"] = waiting.record.id > 0 ? json(waiting.record.priority) : json(nullptr);
    // Unlike the priority this is never null: a wait without a job is simply not held.
    entry["held"] = waiting.record.id > 0 && waiting.record.held;
    list.push_back(std::move(entry));
  }
  return list;
}

json historyJSON(const std::vector<StatusSource::FinishedJob>& jobs, bool showUsers) {
  json list = json::array();
  for (const StatusSource::FinishedJob& job : jobs) {
    // The outcome word wins when it is set, since only it can say "cancelled"; without it the
    // result is derived from `ok`. The kind names nobody, so it is passed as always shown and is
    // null only when empty. The name of whoever cancelled follows `showUsers` like the user and
    // peer.
    list.push_back(json{
        {"ended", StatusDocuments::isoTime(job.ended)},
        {"user", orNull(job.user, showUsers)},
        {"peer", orNull(job.peer, showUsers)},
        {"kind", orNull(job.kind, true)},
        {"bytes", job.bytes},
        {"id", job.id > 0 ? json(job.id) : json(nullptr)},
        {"result", job.outcome.empty() ? json(job.ok ? "ok" : "failed") : json(job.outcome)},
        {"reason", job.reason.empty() ? json(nullptr) : json(job.reason)},
        {"message", job.result},
        {"copies_total", job.copiesTotal},
        {"copies_done", job.copiesDone},
        {"copies", copiesJSON(job.copies)},
        {"cancelled_by", orNull(job.cancelledBy, showUsers)},
        {"failure", job.ok ? json(nullptr) : json(job.failure)},
        {"ok", job.ok},
    });
  }
  return list;
}

/// A label value with backslash, double quote and line end escaped.
std::string labelValue(const std::string& text) {
  std::string escaped;
  for (char ch : text) {
    // The backslash itself has to be escaped too, or a reader would take it as the start of an
    // escape. The text a"b becomes a\"b.
    if (ch == '\\' || ch == '"') {
      escaped += '\\';
      escaped += ch;
    } else if (ch == '\n') {
      // A raw line end would cut the sample in two, as the format has one sample per line; it goes
      // out as a backslash and the letter n.
      escaped += "\\n";
    } else {
      escaped += ch;
    }
  }
  return escaped;
}

// Call this once per metric name and before its samples. The help text is written as it is, so it
// must stay on one line.
void family(std::ostringstream& out, const char* name, const char* type, const char* help) {
  out << "# HELP " << name << ' ' << help << '\n' << "# TYPE " << name << ' ' << type << '\n';
}

/// A histogram family: a line per bound, one for "+Inf", the sum and the count.
void histogram(std::ostringstream& out, const char* name, const char* help,
               const Histogram::Counts& counts) {
  family(out, name, "histogram", help);
  // The counts are written without adding up, so each must already include all lower buckets. With
  // bounds 5 and 10 and waits of 1, 3 and 20 seconds, the lines say 2 and 2, and "+Inf" says 3.
  for (size_t i = 0; i < counts.bounds.size(); ++i) {
    out << name << "_bucket{le=\"" << counts.bounds[i] << "\"} " << counts.cumulative[i] << '\n';
  }
  out << name << "_bucket{le=\"+Inf\"} " << counts.count << '\n';
  // A stream of its own keeps the higher precision from sticking to `out`. The default of six
  // digits would turn 1234567.5 into 1.23457e+06.
  std::ostringstream sum;
  sum.precision(15);
  sum << counts.sum;
  out << name << "_sum " << sum.str() << '\n';
  out << name << "_count " << counts.count << '\n';
}

void deviceStates(std::ostringstream& out, const char* name, const char* help,
                  const std::vector<StatusSource::Device>& devices) {
  family(out, name, "gauge", help);
  // States without a device are written with 0, so a series does not vanish when the last device
  // leaves that state. With one free and one writing device, those two lines say 1 and the others
  // 0.
  for (Activity activity : kActivities) {
    int count = 0;
    for (const StatusSource::Device& device : devices) count += device.activity == activity;
    out << name << "{state=\"" << StatusDocuments::stateWord(activity) << "\"} " << count << '\n';
  }
}

}  // namespace

// Zero is not taken as "unset" here but as the start of 1970; callers that want null for it, as
// for "reserved_until", test before calling.
std::string StatusDocuments::isoTime(std::int64_t seconds) {
  return utcTimeText(static_cast<time_t>(seconds));
}

const char* StatusDocuments::stateWord(Activity activity) {
  // Without a default label a compiler can warn about an enumerator that has no case. The words
  // are JSON values and metric labels at once, so changing one affects the clients of both.
  switch (activity) {
    case Activity::kFree: return "free";
    case Activity::kReserved: return "reserved";
    case Activity::kBlanking: return "blanking";
    case Activity::kMakingImage: return "making_image";
    case Activity::kWriting: return "writing";
    case Activity::kFixating: return "fixating";
    case Activity::kVerifying: return "verifying";
    case Activity::kReading: return "reading";
    case Activity::kOther: break;
  }
  return "other";
}

// Used for a device with an active job: while the device itself still counts as free, reserved or
// other, the job is reported as "reserving". Any other activity shares its word with stateWord.
const char* StatusDocuments::phaseWord(Activity activity) {
  switch (activity) {
    case Activity::kFree:
    case Activity::kReserved:
    case Activity::kOther: return "reserving";
    default: return stateWord(activity);
  }
}

std::int64_t StatusDocuments::secondsLeft(const StatusSource::Job& job) {
  // Rounding up keeps a job with 0.2 seconds left at 1 rather than 0.
  if (job.secondsLeft >= 0) return static_cast<std::int64_t>(std::ceil(job.secondsLeft));
  // An unknown total is -1 and thus below any known count of bytes done, so the last test covers
  // it as well.
  if (job.rate <= 0 || job.bytesDone < 0 || job.bytesTotal < job.bytesDone) return -1;
  // With 600,000,000 bytes to go at 1,385,000 per second the quotient is about 433.2, which gives
  // 434 seconds.
  return static_cast<std::int64_t>(std::ceil((job.bytesTotal - job.bytesDone) / job.rate));
}

std::string StatusDocuments::statusJSON(StatusSource& source, bool showUsers, std::int64_t now,
                                        size_t historyCount) {
  // This comes before the other reads because it may check a faulty configuration again and bring
  // services up; the rest of the document then shows the state after that.
  const StatusSource::Readiness readiness = source.checkReadiness();
  const StatusSource::Totals totals = source.totals();
  const StatusSource::Spool spool = source.spool();
  json document{
      {"server",
       {
           {"name", kProductName},
           {"version", kVersion},
           {"time", isoTime(now)},
           {"started", totals.started > 0 ? json(isoTime(totals.started)) : json(nullptr)},
           {"ready", !readiness.configurationError},
           {"error", readiness.configurationError ? json(readiness.errorMessage) : json(nullptr)},
           {"show_users", showUsers},
       }},
      {"writers", devicesJSON(source.writers(), showUsers)},
      {"readers", devicesJSON(source.readers(), showUsers)},
      {"connections", {{"count", source.connectedUsers()}}},
      {"spool",
       {
           {"present", spool.present},
           {"sessions", spool.sessionsTotal},
           {"open_sessions", spool.openSessions},
           {"bytes", spool.sizeInKBytes * 1024},
           {"limit_bytes", spool.maxSizeInKBytes * 1024},
       }},
      {"queue", queueJSON(source.queue(), showUsers, now)},
      {"history", historyJSON(source.finishedJobs(historyCount), showUsers)},
  };
  return document.dump(2) + "\n";
}

// Readiness is not checked here, so fetching the metrics does not trigger a new look at the
// configuration. No user or peer is written either, which is why there is no `showUsers`.
std::string StatusDocuments::metrics(StatusSource& source) {
  std::ostringstream out;
  const std::vector<StatusSource::Device> writers = source.writers();
  const StatusSource::Totals totals = source.totals();
  const StatusSource::Spool spool = source.spool();
  deviceStates(out, "emberd_writers", "Writers in each state.", writers);
  deviceStates(out, "emberd_readers", "Readers in each state.", source.readers());

  family(out, "emberd_jobs_total", "counter", "Finished jobs since start by kind and result.");
  // One line per pair of kind and result that has been counted: the key ("data", "ok") with 3
  // gives kind="data",result="ok" and the value 3. Before the first job the family has only its
  // header lines.
  for (const auto& [key, count] : totals.jobs) {
    out << "emberd_jobs_total{kind=\"" << labelValue(key.first) << "\",result=\""
        << labelValue(key.second) << "\"} " << count << '\n';
  }
  family(out, "emberd_bytes_written_total", "counter",
         "Bytes written to media by successful jobs since start.");
  out << "emberd_bytes_written_total " << totals.bytesWritten << '\n';
  family(out, "emberd_spool_bytes", "gauge", "Bytes in the spool area.");
  // The store counts in units of 1024 bytes, while the metric is in bytes: 2 becomes 2048.
  out << "emberd_spool_bytes " << spool.sizeInKBytes * 1024 << '\n';
  family(out, "emberd_spool_limit_bytes", "gauge", "The spool area's limit in bytes.");
  out << "emberd_spool_limit_bytes " << spool.maxSizeInKBytes * 1024 << '\n';
  family(out, "emberd_connections", "gauge", "Users connected now.");
  out << "emberd_connections " << source.connectedUsers() << '\n';

  // The three kinds are entered with 0 first, so an empty queue still reports a length.
  std::map<std::string, int> lengths{{"writer", 0}, {"reader", 0}, {"session_slot", 0}};
  // A word outside those three would get a line of its own, as the map creates missing keys.
  for (const StatusSource::Waiting& waiting : source.queue()) ++lengths[waiting.waitingFor];
  family(out, "emberd_queue_length", "gauge",
         "Clients waiting for a writer, a reader or a session slot.");
  for (const auto& [what, length] : lengths) {
    out << "emberd_queue_length{waiting_for=\"" << what << "\"} " << length << '\n';
  }
  histogram(out, "emberd_queue_wait_seconds",
            "Seconds each job that got a writer waited for it in the writer queue.",
            totals.queueWait);
  family(out, "emberd_tool_failures_total", "counter",
         "Runs of external tools that ended with an error status or a signal, by tool.");
  // A tool appears here only once the source has an entry for it, so no line means no recorded
  // failure.
  for (const auto& [tool, count] : totals.toolFailures) {
    out << "emberd_tool_failures_total{tool=\"" << labelValue(tool) << "\"} " << count << '\n';
  }
  family(out, "emberd_webhook_deliveries_total", "counter",
         "Webhook events since start: delivered (ok), failed attempts, and given up (dropped).");
  for (const auto& [result, count] : totals.webhookDeliveries) {
    out << "emberd_webhook_deliveries_total{result=\"" << labelValue(result) << "\"} " << count
        << '\n';
  }
  family(out, "emberd_quota_refusals_total", "counter",
         "Jobs refused since start because they would pass a quota of their account.");
  out << "emberd_quota_refusals_total " << totals.quotaRefusals << '\n';
  return out.str();
}

}  // namespace emberd
