#include "JobRunner.h"

#include "Interrupt.h"

namespace emberd::ember {
namespace {

constexpr std::size_t toolLinesKept = 8;

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

JobRunner::JobRunner(ProtocolClient& client, ProgressDisplay& display, JobKind kind, int copies,
                     bool showOutput)
    : client_(client), display_(display), progress_(kind, copies), showOutput_(showOutput) {}

ExitStatus JobRunner::classify(const std::string& text, const JobProgress& progress,
                               bool userCancelled) {
  if (contains(text, "cancelled") || text == "reservation timeout") return ExitStatus::cancelled;
  if (userCancelled && !progress.mediumTouched()) return ExitStatus::cancelled;
  if (!progress.mediumTouched() || text == "medium is not empty") return ExitStatus::refused;
  return ExitStatus::failed;
}

void JobRunner::run(const std::string& commandLine) {
  Interrupt::take();  // presses before the job are not meant for it
  client_.sendLine(commandLine);
  show();
  for (;;) {
    if (!client_.connection().waitReadable(Interrupt::fd())) {
      onInterrupt();
      continue;
    }
    const ServerLine line = client_.readLine();
    if (!line.final()) {
      handle(line);
      continue;
    }
    display_.finish();
    if (cancelSent_) client_.readReply();  // the reply to the line that cancelled
    if (line.kind == "OK") {
      result_ = line.text;
      offline_ = contains(line.text, "offline");
      return;
    }
    const ExitStatus status = classify(line.text, progress_, cancelSent_);
    if (status == ExitStatus::failed && !showOutput_)
      for (const auto& toolLine : toolLines_) display_.message("  " + toolLine);
    std::string message = (status == ExitStatus::refused     ? "the server refused the job: "
                           : status == ExitStatus::cancelled ? "cancelled: "
                                                             : "the job failed: ") +
                          line.text;
    if (status == ExitStatus::failed && progress_.copies() > 1)
      message = "copy " + std::to_string(progress_.copy()) + " of " +
                std::to_string(progress_.copies()) + " failed: " + line.text + " (" +
                std::to_string(progress_.copy() - 1) + " written)";
    else if (status == ExitStatus::cancelled && line.text == "reservation timeout")
      message = "no medium was inserted in time (reservation timeout)";
    throw ClientError(status, message);
  }
}

void JobRunner::handle(const ServerLine& line) {
  if (line.kind == "HINT") {
    progress_.take(line.kind, line.text);
    show();
  } else if (line.kind == "INFO") {
    display_.message(line.text);
  } else {
    // Tool output: CDRECORD, MKISOFS and the verifier's lines.
    if (showOutput_) display_.message(line.text);
    toolLines_.push_back(line.kind + ": " + line.text);
    if (toolLines_.size() > toolLinesKept) toolLines_.pop_front();
  }
}

void JobRunner::onInterrupt() {
  interrupts_ += Interrupt::take();
  if (cancelSent_)
    throw ClientError(ExitStatus::cancelled, "stopped waiting for the server's answer");
  if (progress_.cancellable()) {
    // Any line from the client ends the server's wait; "noop" then gets its own reply.
    client_.sendLine("noop");
    cancelSent_ = true;
    display_.message("cancelling...");
    return;
  }
  if (!warnedNotCancellable_) {
    warnedNotCancellable_ = true;
    display_.message(
        "The server is " + phaseName(progress_.phase()) +
        " and cannot stop now. Press Ctrl-C again to leave; the job then finishes on its own.");
    return;
  }
  throw ClientError(ExitStatus::cancelled,
                    "left the job running on the server; it finishes on its own");
}

void JobRunner::show() {
  std::string detail;
  switch (progress_.phase()) {
    case Phase::starting:
    case Phase::queued:
      if (progress_.queueRank() > 0) detail = std::to_string(progress_.queueRank()) + " ahead; ";
      detail += "Ctrl-C cancels";
      break;
    case Phase::waitingForMedium: detail = "insert a medium; Ctrl-C cancels"; break;
    default:
      if (auto mb = progress_.megabytes(); mb && mb->second > 0)
        detail = std::to_string(mb->first) + " of " + std::to_string(mb->second) + " MB";
      break;
  }
  display_.update(progress_.label(), progress_.percent(), detail);
}

}  // namespace emberd::ember
