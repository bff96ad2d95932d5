// Runs one job command ("burnSession", "burnCopy", "blank") to its final reply: turns the HINT
// lines into progress bars per phase, prints the server's messages (and the tools' output when
// asked), cancels the job on Ctrl-C (while it waits by a line on its own connection, once the
// server writes through another one, after asking on a terminal), and maps the reply to an
// exit status.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "ClientError.h"
#include "JobProgress.h"
#include "ProgressDisplay.h"
#include "ProtocolClient.h"
#include "RateMeter.h"

namespace emberd::ember {

class JobRunner {
 public:
  /// Asks the server to cancel the job of this id on a connection of its own; the reply.
  using Canceller = std::function<Reply(int jobId)>;

  JobRunner(ProtocolClient& client, ProgressDisplay& display, JobKind kind, int copies,
            bool showOutput);
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  /// How Ctrl-C cancels the job once input on its own connection no longer does (the server
  /// writes): through `cancel`, after asking on standard input when `ask` (a terminal).
  /// Without a canceller, or before the server said the job's id, Ctrl-C cannot stop it then.
  void setCanceller(Canceller cancel, bool ask) {
    canceller_ = std::move(cancel);
    askFirst_ = ask;
  }
  /// The job's id on the server; 0 until the server said it ("HINT job N", protocol 5).
  int jobId() const { return jobId_; }

  /// What the job writes, for the megabytes of phases whose tools report only a percentage
  /// (DVDs, verification).
  void setExpectedBytes(std::uint64_t bytes) { expectedBytes_ = bytes; }
  /// Whether the job writes a DVD (for the explanation of a failure).
  void setDvd(bool dvd) { dvd_ = dvd; }

  /// Sends the command and follows it. Returns normally on OK (the text is in `result()`);
  /// throws ClientError: refused (the job never touched a medium), cancelled, failed, or
  /// connection.
  void run(const std::string& commandLine);

  const std::string& result() const { return result_; }
  /// True when the job went through verification (and, on OK, found no differences).
  bool verified() const { return verified_; }
  /// True when the server took an offline job and works on without the client.
  bool offline() const { return offline_; }

  /// The exit status for an ERR reply `text` of a job that reached `progress`.
  static ExitStatus classify(const std::string& text, const JobProgress& progress,
                             bool userCancelled);

 private:
  void handle(const ServerLine& line);
  void onInterrupt();
  /// Asks the user whether to cancel the job that the server writes now.
  void askWhetherToCancel();
  /// A descriptor readable when Ctrl-C is pressed or the user's answer arrives.
  int answerOrInterrupt();
  /// Whether the user's answer waits on standard input.
  static bool answerArrived();
  /// Reads the answer and cancels the job when it says yes.
  void takeAnswer();
  /// Cancels the job through the canceller.
  void cancelById();
  void show();
  /// "12.0 of 45.0 MB, 1.2 MB/s, 0:30 left" for the phase now, or empty.
  std::string amountDetail();
  /// Takes the bytes a tool line reports: the DVD writer's "done/total" and the verifier's
  /// megabytes compared.
  void takeToolBytes(const ServerLine& line);
  std::string failureMessage(ExitStatus status, const std::string& text);

  ProtocolClient& client_;
  ProgressDisplay& display_;
  JobProgress progress_;
  bool showOutput_;
  bool cancelSent_ = false;
  bool warnedNotCancellable_ = false;
  int jobId_ = 0;
  Canceller canceller_;
  bool askFirst_ = false;
  bool asking_ = false;           // the question is out, the answer not yet in
  bool cancelRequested_ = false;  // the server took the cancel request
  int answerOrInterrupt_ = -1;    // epoll of standard input and Ctrl-C, made when first asked
  int interrupts_ = 0;
  std::deque<std::string> toolLines_;  // the last lines of the tools, shown when a job fails
  std::string result_;
  bool offline_ = false;
  bool verified_ = false;
  bool dvd_ = false;
  std::uint64_t expectedBytes_ = 0;
  RateMeter meter_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> toolBytes_;  // of this phase
  std::optional<std::uint64_t> verifiedBytes_;                        // of this phase
  std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
};

}  // namespace emberd::ember
