#include "StatusView.h"

#include "Units.h"

namespace emberd::ember {
namespace {

std::string words(std::string text) {
  for (char& c : text)
    if (c == '_') c = ' ';
  return text;
}

std::string kindText(const std::string& kind) {
  if (kind == "data") return "data disc";
  if (kind == "audio") return "audio CD";
  if (kind == "image") return "disc image";
  if (kind == "copy") return "CD copy";
  if (kind == "blank") return "blanking";
  if (kind == "dvd") return "DVD";
  return kind.empty() ? "job" : words(kind);
}

std::string who(const JsonValue& entry) {
  std::string user = entry["user"].text();
  if (entry["user"].isNull()) return "";
  if (user.empty()) user = "anonymous";
  const std::string peer = entry["peer"].text();
  return peer.empty() ? user : user + "@" + peer;
}

std::string writerLine(const JsonValue& writer) {
  std::string line =
      "  " + std::to_string(writer["number"].integer()) + "  " + writer["name"].text() + "  ";
  const JsonValue& job = writer["job"];
  if (job.isNull()) return line + words(writer["state"].text("unknown"));
  line += words(job["phase"].text(writer["state"].text())) + ", " + kindText(job["kind"].text());
  const std::string user = who(job);
  if (!user.empty()) line += " for " + user;
  const std::string progress = StatusView::progressText(job);
  return progress.empty() ? line : line + ": " + progress;
}

std::string queueLine(const JsonValue& entry, int place) {
  std::string line = "  " + std::to_string(place) + ". ";
  const std::string user = who(entry);
  line += (user.empty() ? "a client" : user) + " waits for a " +
          words(entry["waiting_for"].text("writer"));
  if (!entry["device"].text().empty()) line += " (" + entry["device"].text() + ")";
  return line + ", " + durationText(entry["wait_seconds"].number()) + " so far";
}

}  // namespace

std::string StatusView::progressText(const JsonValue& job) {
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (!job["bytes_done"].isNull()) {
    std::string amount = megabytesText(job["bytes_done"].number());
    if (!job["bytes_total"].isNull()) amount += " of " + megabytesText(job["bytes_total"].number());
    add(amount + " MB");
  }
  if (job["rate"].number() > 0) add(rateText(job["rate"].number()));
  if (!job["eta_seconds"].isNull()) add(durationText(job["eta_seconds"].number()) + " left");
  return text;
}

std::vector<std::string> StatusView::lines(const JsonValue& status) {
  std::vector<std::string> out;
  const JsonValue& server = status["server"];
  out.push_back(server["name"].text("Emberd") + " " + server["version"].text() + ", " +
                std::to_string(status["connections"]["count"].integer()) + " connected" +
                (server["error"].text().empty() ? "" : "; error: " + server["error"].text()));
  out.push_back("Writers:");
  for (const JsonValue& writer : status["writers"].elements()) out.push_back(writerLine(writer));
  if (!status["readers"].elements().empty()) {
    out.push_back("Readers:");
    for (const JsonValue& reader : status["readers"].elements()) out.push_back(writerLine(reader));
  }
  const auto& queue = status["queue"].elements();
  out.push_back(queue.empty() ? "Queue: nobody waits" : "Queue:");
  int place = 0;
  for (const JsonValue& entry : queue) out.push_back(queueLine(entry, ++place));
  return out;
}

}  // namespace emberd::ember
