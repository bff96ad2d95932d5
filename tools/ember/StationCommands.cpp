// The subcommands for the jobs a shared server keeps: "ember jobs" lists the user's (everyone's
// with --all), "ember rerun" burns a finished job's stored session again.
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ClientError.h"
#include "JobRunner.h"
#include "ProgressDisplay.h"
#include "ServerSession.h"
#include "Subcommands.h"

namespace emberd::ember {
namespace {

/// One job of the server's list: "job ID STATE KIND DONE/TOTAL SUBMITTED OWNER".
struct ListedJob {
  std::string id, state, kind, copies, submitted, owner;
};

// Reads five blank-separated words after "job", so none of them may hold a blank. From "job 12
// done burn 1/2 today Anna B" the copies stay the text "1/2" and the owner becomes "Anna B". On
// false the job may be partly filled, so it is for use only after true.
bool parseJobLine(const std::string& text, ListedJob& job) {
  std::istringstream in(text);
  std::string word;
  if (!(in >> word) || word != "job") return false;
  if (!(in >> job.id >> job.state >> job.kind >> job.copies >> job.submitted)) return false;
  // The result is not checked: a line that ends after the submission time still counts as a job,
  // with an empty owner.
  std::getline(in >> std::ws, job.owner);  // the rest: a user word may hold blanks
  return true;
}

}  // namespace

int runJobs(const Invocation& invocation) {
  ServerSession session(invocation.server, ServerSession::Identity::anonymousAllowed);
  std::vector<ListedJob> jobs;
  const Reply reply = session.client().command(
      invocation.all ? "jobHistory --all" : "jobHistory", [&](const ServerLine& line) {
        // A fresh job for each line, so no field is carried over from a line that did not parse.
        ListedJob job;
        if (line.kind == "HINT" && parseJobLine(line.text, job)) jobs.push_back(job);
      });
  if (!reply.ok) {
    // Only this exact reply to an --all request is explained as a missing right; any other refusal
    // is passed on in the server's own words.
    if (invocation.all && reply.text == "Not allowed.")
      throw ClientError(ExitStatus::refused,
                        "only an administrator of the server sees everyone's jobs");
    throw ClientError(ExitStatus::refused, "the server did not list the jobs: " + reply.text);
  }
  // The jobs are all collected by now, so the connection can end before anything is printed.
  session.quit();
  if (jobs.empty()) {
    std::cout << "No jobs.\n";
    return static_cast<int>(ExitStatus::success);
  }
  std::cout << std::left << std::setw(7) << "JOB" << std::setw(19) << "STATE" << std::setw(7)
            << "KIND" << std::setw(8) << "COPIES" << std::setw(22) << "SUBMITTED"
            << "OWNER\n";
  for (const ListedJob& job : jobs) {
    // setw holds for one field only and is given again each time, while std::left stays in force
    // from the heading. A value longer than its column is not cut but pushes the rest of the row
    // to the right.
    std::cout << std::setw(7) << job.id << std::setw(19) << job.state << std::setw(7) << job.kind
              << std::setw(8) << job.copies << std::setw(22) << job.submitted << job.owner << "\n";
  }
  return static_cast<int>(ExitStatus::success);
}

int runRerun(const Invocation& invocation) {
  ServerSession session(invocation.server, ServerSession::Identity::anonymousAllowed);
  ProtocolClient& client = session.client();
  std::string line = "rerunJob " + invocation.operands[0];
  // The number is sent only when the user gave one, as in "rerunJob 12 3"; without it the line
  // ends after the job's id.
  if (invocation.copiesGiven) line += " " + std::to_string(invocation.job.copies);
  ProgressDisplay display(std::cout, ProgressDisplay::stdoutIsTerminal(),
                          ProgressDisplay::terminalWidth());
  JobRunner runner(client, display, JobKind::burn, invocation.job.copies,
                   invocation.job.showOutput);
  runner.run(line);
  // Here the server carries on without this client, so the message promises no finished disc and
  // no "quit" is sent.
  if (runner.offline()) {
    std::cout << "The server has a writer for the job and does it on its own now ("
              << runner.result() << ").\n";
  } else {
    std::cout << "job " << invocation.operands[0] << " written again\n";
    session.quit();
  }
  return static_cast<int>(ExitStatus::success);
}

}  // namespace emberd::ember
