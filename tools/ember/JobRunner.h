// Runs one job command ("burnSession", "burnCopy", "blank") to its final reply: turns the HINT
// lines into progress bars per phase, prints the server's messages (and the tools' output when
// asked), cancels the job on Ctrl-C while it still waits, and maps the reply to an exit status.
#pragma once

#include <deque>
#include <string>

#include "ClientError.h"
#include "JobProgress.h"
#include "ProgressDisplay.h"
#include "ProtocolClient.h"

namespace emberd::ember {

class JobRunner {
 public:
  JobRunner(ProtocolClient& client, ProgressDisplay& display, JobKind kind, int copies,
            bool showOutput);

  /// Sends the command and follows it. Returns normally on OK (the text is in `result()`);
  /// throws ClientError: refused (the job never touched a medium), cancelled, failed, or
  /// connection.
  void run(const std::string& commandLine);

  const std::string& result() const { return result_; }
  /// True when the server took an offline job and works on without the client.
  bool offline() const { return offline_; }

  /// The exit status for an ERR reply `text` of a job that reached `progress`.
  static ExitStatus classify(const std::string& text, const JobProgress& progress,
                             bool userCancelled);

 private:
  void handle(const ServerLine& line);
  void onInterrupt();
  void show();

  ProtocolClient& client_;
  ProgressDisplay& display_;
  JobProgress progress_;
  bool showOutput_;
  bool cancelSent_ = false;
  bool warnedNotCancellable_ = false;
  int interrupts_ = 0;
  std::deque<std::string> toolLines_;  // the last lines of the tools, shown when a job fails
  std::string result_;
  bool offline_ = false;
};

}  // namespace emberd::ember
