// JobRunner: running one job command to its final reply, with progress bars, messages, Ctrl-C and
// the exit status.
#include "JobRunner.h"

#include <cstdio>

#include "Interrupt.h"
#include "Units.h"
#include "writing/FailureExplanation.h"

namespace emberd::ember {
namespace {

constexpr std::size_t toolLinesKept = FailureExplanation::kToolLinesKept;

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
    const std::string message = failureMessage(status, line.text);
    throw ClientError(status, message);
  }
}

std::string JobRunner::failureMessage(ExitStatus status, const std::string& text) {
  const std::string explained = FailureExplanation::explain(text, toolLines_, dvd_);
  const std::string reason = FailureExplanation::reason(text, toolLines_, dvd_);
  // Without an explanation the tools' last lines are the best there is; with one they are
  // shown only when asked for (--verbose), as they were while the job ran.
  if (status == ExitStatus::failed && !showOutput_ && explained.empty())
    for (const auto& toolLine : toolLines_) display_.message("  " + toolLine);
  if (status == ExitStatus::failed && progress_.copies() > 1)
    return "copy " + std::to_string(progress_.copy()) + " of " +
           std::to_string(progress_.copies()) + " failed: " + reason + " (" +
           std::to_string(progress_.copy() - 1) + " written)";
  if (status == ExitStatus::cancelled && text == "reservation timeout")
    return "no medium was inserted in time (reservation timeout)";
  return (status == ExitStatus::refused     ? "the server refused the job: "
          : status == ExitStatus::cancelled ? "cancelled: "
                                            : "the job failed: ") +
         reason;
}

void JobRunner::handle(const ServerLine& line) {
  if (line.kind == "HINT") {
    if (progress_.take(line.kind, line.text)) {
      meter_.reset();
      toolBytes_.reset();
      verifiedBytes_.reset();
    }
    if (progress_.phase() == Phase::verifying) verified_ = true;
    show();
  } else if (line.kind == "INFO") {
    display_.message(line.text);
  } else {
    // Tool output: CDRECORD, MKISOFS and the verifier's lines.
    takeToolBytes(line);
    if (showOutput_) display_.message(line.text);
    toolLines_.push_back(line.kind + ": " + line.text);
    if (toolLines_.size() > toolLinesKept) toolLines_.pop_front();
  }
}

void JobRunner::takeToolBytes(const ServerLine& line) {
  unsigned long long done = 0, total = 0;
  if (line.kind == "Assayer" && std::sscanf(line.text.c_str(), "%llu MB verified", &done) == 1) {
    verifiedBytes_ = done * 1024 * 1024;
    show();
  } else if (line.kind == "MKISOFS" &&
             std::sscanf(line.text.c_str(), "%llu/%llu (", &done, &total) == 2 && total > 0) {
    toolBytes_ = std::make_pair(std::uint64_t{done}, std::uint64_t{total});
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
    default: detail = amountDetail(); break;
  }
  display_.update(progress_.label(), progress_.percent(), detail);
}

std::string JobRunner::amountDetail() {
  std::uint64_t done = 0, total = 0;
  const Phase phase = progress_.phase();
  if (auto mb = progress_.megabytes(); mb && mb->second > 0) {
    done = static_cast<std::uint64_t>(mb->first) * 1024 * 1024;
    total = static_cast<std::uint64_t>(mb->second) * 1024 * 1024;
  } else if (phase == Phase::writing && toolBytes_) {
    done = toolBytes_->first;
    total = toolBytes_->second;
  } else if (phase == Phase::verifying && verifiedBytes_) {
    // The verifier counts the bytes it compared; the percentage the server derives from
    // them gives the total it compares against (the medium's size, not the job's).
    done = *verifiedBytes_;
    const auto percent = progress_.percent();
    total = percent && *percent > 0
                ? static_cast<std::uint64_t>(static_cast<double>(done) * 100.0 / *percent)
                : expectedBytes_;
  } else if (auto percent = progress_.percent();
             percent && expectedBytes_ > 0 && phase == Phase::writing) {
    total = expectedBytes_;
    done = static_cast<std::uint64_t>(*percent / 100.0 * static_cast<double>(total));
  }
  if (total == 0) return {};
  const std::chrono::duration<double> since = std::chrono::steady_clock::now() - begun_;
  meter_.sample(since.count(), done);
  return amountText(static_cast<double>(done), static_cast<double>(total)) + meter_.suffix(total);
}

}  // namespace emberd::ember
