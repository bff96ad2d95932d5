// What `ember watch` shows of /status.json: the writers with their jobs, and the waiting clients.
#include "StatusView.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "StatusJson.h"
#include "Units.h"

namespace emberd::ember {
namespace {

using nlohmann::json;

constexpr size_t kHistoryLines = 5;  // the newest finished jobs shown

// Makes the server's identifiers readable: "in_progress" becomes "in progress".
std::string words(std::string text) {
  for (char& c : text)
    if (c == '_') c = ' ';
  return text;
}

// A kind not listed here is shown in the server's own word, so a new kind still reads sensibly;
// only an empty or missing one becomes "job".
std::string kindText(const std::string& kind) {
  if (kind == "data") return "data disc";
  if (kind == "audio") return "audio CD";
  if (kind == "image") return "disc image";
  if (kind == "copy") return "CD copy";
  if (kind == "blank") return "blanking";
  if (kind == "dvd") return "DVD";
  if (kind == "bd") return "Blu-ray disc";
  return kind.empty() ? "job" : words(kind);
}

// Tells two cases apart: a missing or null user gives an empty text, and callers then leave the
// user out, while a user that is present but empty is shown as "anonymous". The peer is added as
// user@peer when known.
std::string who(const json& entry) {
  if (StatusJson::member(entry, "user").is_null()) return "";
  std::string user = StatusJson::text(entry, "user");
  if (user.empty()) user = "anonymous";
  const std::string peer = StatusJson::text(entry, "peer");
  return peer.empty() ? user : user + "@" + peer;
}

/// "job #12" and, for a job of several copies, "copy 2 of 4"; empty for an entry of no job.
std::string jobText(const json& entry) {
  if (StatusJson::member(entry, "id").is_null()) return "";
  std::string text = "job #" + std::to_string(StatusJson::integer(entry, "id"));
  const long long copies = StatusJson::integer(entry, "copies_total");
  // With one copy the count would say nothing, so it appears only from two on, and only when the
  // current copy is known.
  if (copies > 1 && !StatusJson::member(entry, "copy").is_null()) {
    text += ", copy " + std::to_string(StatusJson::integer(entry, "copy")) + " of " +
            std::to_string(copies);
  }
  return text;
}

/// How a finished job ended, in words.
std::string outcomeText(const json& entry) {
  const std::string result = StatusJson::text(entry, "result");
  // Only "ok" and "cancelled" are singled out; any other result, a missing one included, counts as
  // failed.
  if (result == "ok") return "written";
  if (result == "cancelled") {
    const std::string by = StatusJson::text(entry, "cancelled_by");
    return by.empty() ? "cancelled" : "cancelled by " + by;
  }
  const std::string reason = StatusJson::text(entry, "reason");
  return reason.empty() ? "failed" : "failed: " + reason;
}

std::string historyLine(const json& entry) {
  std::string line = "  " + jobText(entry);
  // The line starts with an indent of two blanks, so a size above 2 means that a job number was
  // added and needs a blank before the kind.
  line += (line.size() > 2 ? " " : "") + kindText(StatusJson::text(entry, "kind"));
  const std::string user = who(entry);
  if (!user.empty()) line += " for " + user;
  const long long copies = StatusJson::integer(entry, "copies_total");
  if (copies > 1) {
    line += " (" + std::to_string(StatusJson::integer(entry, "copies_done")) + " of " +
            std::to_string(copies) + " copies)";
  }
  return line + ": " + outcomeText(entry);
}

// Serves readers as well as writers, since lines() passes both. The line grows from left to right
// and each unknown part is left out with its punctuation.
std::string writerLine(const json& writer) {
  std::string line = "  " + std::to_string(StatusJson::integer(writer, "number")) + "  " +
                     StatusJson::text(writer, "name") + "  ";
  const json& job = StatusJson::member(writer, "job");
  // Without a job there is only the device's state to show, "unknown" when the server sent none.
  if (job.is_null()) return line + words(StatusJson::text(writer, "state", "unknown"));
  // The job's phase is preferred, and the device's state stands in when the job has none.
  line += words(StatusJson::text(job, "phase", StatusJson::text(writer, "state"))) + ", " +
          kindText(StatusJson::text(job, "kind"));
  const std::string medium = StatusJson::text(StatusJson::member(writer, "medium"), "name");
  if (!medium.empty()) line += " on " + medium;
  const std::string number = jobText(job);
  if (!number.empty()) line += " (" + number + ")";
  const std::string user = who(job);
  if (!user.empty()) line += " for " + user;
  const std::string progress = StatusView::progressText(job);
  return progress.empty() ? line : line + ": " + progress;
}

// `place` is the position to show, counted from 1 by lines(); it is not read from the entry.
std::string queueLine(const json& entry, int place) {
  std::string line = "  " + std::to_string(place) + ". ";
  const std::string user = who(entry);
  const std::string number = jobText(entry);
  if (!number.empty()) line += number + ": ";
  line += (user.empty() ? "a client" : user) + " waits for a " +
          words(StatusJson::text(entry, "waiting_for", "writer"));
  const std::string device = StatusJson::text(entry, "device");
  if (!device.empty()) line += " (" + device + ")";
  return line + ", " + durationText(StatusJson::number(entry, "wait_seconds")) + " so far";
}

}  // namespace

// Builds the text from up to three parts: amount, rate and time left. Unknown parts are skipped,
// so the result is empty when nothing is known, and writerLine() then drops its colon too.
std::string StatusView::progressText(const json& job) {
  std::string text;
  // Puts a comma only between parts, so it does not matter which of them comes first.
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  const auto known = [&job](const char* key) { return !StatusJson::member(job, key).is_null(); };
  if (known("bytes_done") && known("bytes_total")) {
    add(amountText(StatusJson::number(job, "bytes_done"), StatusJson::number(job, "bytes_total")));
  } else if (known("bytes_done")) {
    // The total is not known here, so only the megabytes done are shown, with one decimal.
    char done[32];
    std::snprintf(done, sizeof done, "%.1f MB",
                  StatusJson::number(job, "bytes_done") / bytesPerMegabyte);
    add(done);
  }
  const double rate = StatusJson::number(job, "rate");
  // A missing or null rate reads as 0 and is left out together with its factor.
  if (rate > 0) {
    const double times = StatusJson::number(job, "rate_x");
    // Starts empty, so that it can be appended even when the server gave no factor.
    char factor[32] = "";
    if (times > 0) std::snprintf(factor, sizeof factor, " (%.1fx)", times);
    add(rateText(rate) + factor);
  }
  if (known("eta_seconds")) add(durationText(StatusJson::number(job, "eta_seconds")) + " left");
  return text;
}

std::string StatusView::cut(const std::string& line, int columns) {
  // Counts characters, not bytes: a user's name may hold any of UTF-8's, which are never cut
  // in two.
  int shown = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    // In UTF-8 every byte after a character's first has the form 10xxxxxx and is not counted.
    // Cutting "Zoë" to 2 columns stops at the first byte of "ë" and gives "Zo"; cutting it to 3
    // keeps both bytes of "ë".
    const bool continuation = (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80;
    if (!continuation && ++shown > columns) return line.substr(0, at);
  }
  return line;
}

// Reads everything through StatusJson's look-ups, so an incomplete document still gives the server
// line, the writers' heading and the queue line. Readers and finished jobs get a heading only when
// there are some.
std::vector<std::string> StatusView::lines(const json& status) {
  std::vector<std::string> out;
  const json& server = StatusJson::member(status, "server");
  const std::string error = StatusJson::text(server, "error");
  const long long connected =
      StatusJson::integer(StatusJson::member(status, "connections"), "count");
  out.push_back(StatusJson::text(server, "name", "Emberd") + " " +
                StatusJson::text(server, "version") + ", " + std::to_string(connected) +
                " connected" + (error.empty() ? "" : "; error: " + error));
  out.push_back("Writers:");
  for (const json& writer : StatusJson::elements(status, "writers"))
    out.push_back(writerLine(writer));
  const json& readers = StatusJson::elements(status, "readers");
  if (!readers.empty()) {
    out.push_back("Readers:");
    for (const json& reader : readers) out.push_back(writerLine(reader));
  }
  const json& queue = StatusJson::elements(status, "queue");
  out.push_back(queue.empty() ? "Queue: nobody waits" : "Queue:");
  int place = 0;
  // The order of the array is the order of the queue, so the place is simply counted along.
  for (const json& entry : queue) out.push_back(queueLine(entry, ++place));
  const json& history = StatusJson::elements(status, "history");
  if (!history.empty()) out.push_back("Last jobs:");
  size_t shown = 0;
  for (const json& entry : history) {
    // Takes the entries from the front of the array in the order the server sent them; the sixth
    // ends the loop.
    if (++shown > kHistoryLines) break;
    out.push_back(historyLine(entry));
  }
  return out;
}

}  // namespace emberd::ember
