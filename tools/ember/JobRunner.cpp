// JobRunner: running one job command to its final reply, with progress bars, messages, Ctrl-C and
// the exit status.
#include "JobRunner.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "Interrupt.h"
#include "Units.h"
#include "writing/FailureExplanation.h"

namespace emberd::ember {
namespace {

constexpr std::size_t toolLinesKept = FailureExplanation::kToolLinesKept;

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

/// The id of a "job N" line's text; 0 for another text.
int jobIdIn(const std::string& text) {
  // The size test rejects "job " with nothing after it, which the digit loop would let through.
  // "job 12" gives 12 and "job 12a" gives 0.
  if (text.rfind("job ", 0) != 0 || text.size() == 4) return 0;
  for (std::size_t at = 4; at < text.size(); ++at)
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) return 0;
  return std::atoi(text.c_str() + 4);
}

}  // namespace

JobRunner::JobRunner(ProtocolClient& client, ProgressDisplay& display, JobKind kind, int copies,
                     bool showOutput)
    : client_(client), display_(display), progress_(kind, copies), showOutput_(showOutput) {}

JobRunner::~JobRunner() {
  if (answerOrInterrupt_ >= 0) ::close(answerOrInterrupt_);
}

ExitStatus JobRunner::classify(const std::string& text, const JobProgress& progress,
                               bool userCancelled) {
  // The order of the tests matters. The server's own word for a cancelled job or a timeout comes
  // first, whatever the job had reached.
  if (contains(text, "cancelled") || text == "reservation timeout") return ExitStatus::cancelled;
  // After a user's cancel, any error from a job that touched no medium counts as cancelled;
  // without this test the next one would call it refused.
  if (userCancelled && !progress.mediumTouched()) return ExitStatus::cancelled;
  // "medium is not empty" can arrive only once a medium was looked at, so it is named here;
  // mediumTouched() alone would turn it into failed.
  if (!progress.mediumTouched() || text == "medium is not empty") return ExitStatus::refused;
  return ExitStatus::failed;
}

void JobRunner::run(const std::string& commandLine) {
  Interrupt::take();  // presses before the job are not meant for it
  client_.sendLine(commandLine);
  show();
  for (;;) {
    // A false return means the other descriptor woke the wait, not the server. That descriptor is
    // the Ctrl-C one, or, while a question is open, the one that also covers standard input.
    if (!client_.connection().waitReadable(asking_ ? answerOrInterrupt() : Interrupt::fd())) {
      // Both sources wake the combined descriptor, so standard input is polled to tell them apart.
      // If both are ready, the answer is taken first and the press stays untaken for a later
      // round.
      if (asking_ && answerArrived()) {
        takeAnswer();
      } else {
        onInterrupt();
      }
      continue;
    }
    const ServerLine line = client_.readLine();
    if (!line.final()) {
      handle(line);
      continue;
    }
    display_.finish();
    // The "noop" that cancelled has a reply of its own behind the job's. Reading it here keeps the
    // next command on this connection from taking it for its own.
    if (cancelSent_) client_.readReply();  // the reply to the line that cancelled
    if (line.kind == "OK") {
      result_ = line.text;
      offline_ = contains(line.text, "offline");
      return;
    }
    // Either way of cancelling counts: the line sent on this connection, or the request the server
    // accepted through the canceller.
    const ExitStatus status = classify(line.text, progress_, cancelSent_ || cancelRequested_);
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
  // Copies before the failing one are counted as written: a failure in copy 2 of 3 reads "copy 2
  // of 3 failed: ... (1 written)".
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
  if (line.kind == "HINT" && jobIdIn(line.text) > 0) {
    jobId_ = jobIdIn(line.text);
    display_.message("job " + std::to_string(jobId_) + " (ember cancel " + std::to_string(jobId_) +
                     " cancels it)");
  } else if (line.kind == "HINT" && line.text.rfind("verification copy ", 0) == 0) {
    // What the verification of one copy found: "copy 2 of 3 on writer 2: verified".
    display_.message(line.text.substr(13));
  } else if (line.kind == "HINT") {
    // A new phase starts its rate and byte counts afresh; kept over, they would mix one tool's
    // amounts with the next one's.
    if (progress_.take(line.kind, line.text)) {
      meter_.reset();
      toolBytes_.reset();
      verifiedBytes_.reset();
    }
    // Set once and not cleared by later phases, so verified() still holds after the job has moved
    // on.
    if (progress_.phase() == Phase::verifying) verified_ = true;
    show();
  } else if (line.kind == "INFO") {
    display_.message(line.text);
  } else {
    // Tool output: CDRECORD, MKISOFS and the verifier's lines.
    takeToolBytes(line);
    if (showOutput_) display_.message(line.text);
    // Lines are kept even when they were not shown, because failureMessage() looks for the cause
    // in them. Dropping the oldest bounds the memory of a long job.
    toolLines_.push_back(line.kind + ": " + line.text);
    if (toolLines_.size() > toolLinesKept) toolLines_.pop_front();
  }
}

void JobRunner::takeToolBytes(const ServerLine& line) {
  unsigned long long done = 0, total = 0;
  // sscanf counts only stored values, so 1 means the number was read; the words after it are not
  // confirmed by the result.
  if (line.kind == "Assayer" && std::sscanf(line.text.c_str(), "%llu MB verified", &done) == 1) {
    // "120 MB verified" becomes 120 * 1024 * 1024 = 125829120 bytes. The display is refreshed
    // right away, while the MKISOFS pair below waits for the next show().
    verifiedBytes_ = done * 1024 * 1024;
    show();
  } else if (line.kind == "MKISOFS" &&
             std::sscanf(line.text.c_str(), "%llu/%llu (", &done, &total) == 2 && total > 0) {
    toolBytes_ = std::make_pair(std::uint64_t{done}, std::uint64_t{total});
  }
}

// Decides what a press means from how far the job is: cancel on this connection while it waits,
// cancel by id once it works, and otherwise warn first and leave on the next press. Leaving is
// done by throwing, which ends run().
void JobRunner::onInterrupt() {
  interrupts_ += Interrupt::take();
  // A cancel is already under way, so another press means the user will not wait for the final
  // reply either.
  if (cancelSent_ || cancelRequested_)
    throw ClientError(ExitStatus::cancelled, "stopped waiting for the server's answer");
  if (progress_.cancellable()) {
    // Any line from the client ends the server's wait; "noop" then gets its own reply.
    client_.sendLine("noop");
    cancelSent_ = true;
    display_.message("cancelling...");
    return;
  }
  // With a canceller and a known id, each press asks or tries again, so a declined or refused
  // cancel can be repeated. While the question is open this branch is skipped, and so is the
  // warning below, so the press reaches the throw at the end.
  if (jobId_ > 0 && canceller_ && !asking_) {
    if (askFirst_) {
      askWhetherToCancel();
    } else {
      cancelById();
    }
    return;
  }
  if (!warnedNotCancellable_ && !asking_) {
    warnedNotCancellable_ = true;
    display_.message(
        "The server is " + phaseName(progress_.phase()) +
        " and cannot stop now. Press Ctrl-C again to leave; the job then finishes on its own.");
    return;
  }
  throw ClientError(ExitStatus::cancelled,
                    "left the job running on the server; it finishes on its own");
}

void JobRunner::askWhetherToCancel() {
  // This flag switches run() to the combined descriptor and keeps show() quiet until takeAnswer()
  // clears it.
  asking_ = true;
  display_.message("Cancel job " + std::to_string(jobId_) +
                   "? A half-written CD-R is lost. Type y and Enter to cancel it, Enter to let "
                   "it go on; Ctrl-C again leaves it running on the server.");
}

// An epoll descriptor is itself readable when one of its members is, which lets a wait that takes
// one extra descriptor watch two. It is made on first use, reused for later questions and closed
// by the destructor.
int JobRunner::answerOrInterrupt() {
  if (answerOrInterrupt_ >= 0) return answerOrInterrupt_;
  answerOrInterrupt_ = ::epoll_create1(EPOLL_CLOEXEC);
  for (const int fd : {STDIN_FILENO, Interrupt::fd()}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(answerOrInterrupt_, EPOLL_CTL_ADD, fd, &event);
  }
  return answerOrInterrupt_;
}

bool JobRunner::answerArrived() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  // A timeout of 0 makes this a check that does not block. Closed input also counts as arrived,
  // and takeAnswer() then reads nothing and lets the job go on.
  return ::poll(&input, 1, 0) > 0;
}

void JobRunner::takeAnswer() {
  // Cleared before anything else so that the show() at the end draws the progress again.
  asking_ = false;
  char answer[256];
  // End of input and a read error give 0 or less, which both count as no. Only the first character
  // that is not blank matters: " yes" cancels, a bare Enter does not.
  const ssize_t got = ::read(STDIN_FILENO, answer, sizeof answer);
  std::size_t at = 0;
  while (got > 0 && at < static_cast<std::size_t>(got) &&
         std::isspace(static_cast<unsigned char>(answer[at])))
    ++at;
  if (got > 0 && at < static_cast<std::size_t>(got) && (answer[at] == 'y' || answer[at] == 'Y')) {
    cancelById();
  } else {
    display_.message("the job goes on");
  }
  show();
}

void JobRunner::cancelById() {
  display_.message("cancelling job " + std::to_string(jobId_) + "...");
  try {
    const Reply reply = canceller_(jobId_);
    if (reply.ok) {
      // Acceptance does not end the job here. run() goes on reading until the final reply arrives,
      // and this flag then lets classify() treat it as the user's cancel.
      cancelRequested_ = true;
      return;
    }
    display_.message("the server did not cancel the job: " + reply.text);
  } catch (const ClientError& error) {
    // A failed request is only reported, not passed on, so the job is still followed to its end.
    display_.message(std::string("could not cancel the job: ") + error.what());
  }
}

void JobRunner::show() {
  if (asking_) return;  // the question stays the last line until it is answered
  std::string detail;
  switch (progress_.phase()) {
    case Phase::starting:
    case Phase::queued:
      // The rank is 0 until the server reports one, and then only the hint about Ctrl-C appears.
      // With rank 2 the detail reads "2 ahead; Ctrl-C cancels".
      if (progress_.queueRank() > 0) detail = std::to_string(progress_.queueRank()) + " ahead; ";
      detail += "Ctrl-C cancels";
      break;
    case Phase::waitingForMedium: detail = "insert a medium; Ctrl-C cancels"; break;
    default: detail = amountDetail(); break;
  }
  display_.update(progress_.label(), progress_.percent(), detail);
}

// Uses the first source that fits: the track lines' megabytes, the image tool's byte pair while
// writing, the verifier's count, and last a share of the expected size.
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
    // 300 MB compared at 25 percent gives 300 * 100 / 25 = 1200 MB. Without a percentage, or at 0,
    // the division is avoided and the expected size stands in.
    total = percent && *percent > 0
                ? static_cast<std::uint64_t>(static_cast<double>(done) * 100.0 / *percent)
                : expectedBytes_;
  } else if (auto percent = progress_.percent();
             percent && expectedBytes_ > 0 && phase == Phase::writing) {
    total = expectedBytes_;
    // The reverse calculation: 50 percent of 4000 expected bytes counts as 2000 done.
    done = static_cast<std::uint64_t>(*percent / 100.0 * static_cast<double>(total));
  }
  // No total means no source fitted, so nothing is shown and the meter gets no sample that would
  // distort its rate.
  if (total == 0) return {};
  const std::chrono::duration<double> since = std::chrono::steady_clock::now() - begun_;
  meter_.sample(since.count(), done);
  return amountText(static_cast<double>(done), static_cast<double>(total)) + meter_.suffix(total);
}

}  // namespace emberd::ember
