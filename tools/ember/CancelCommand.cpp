// The cancel subcommand: cancels a job of the user on the server, the one named or the user's
// only queued or running job.
#include <iostream>
#include <string>

#include "ClientError.h"
#include "RemoteCancel.h"
#include "ServerSession.h"
#include "Subcommands.h"

namespace emberd::ember {
namespace {

/// The job to cancel when none was named: the user's only one; several are listed.
int onlyJob(ProtocolClient& client) {
  const std::vector<RemoteCancel::ListedJob> jobs = RemoteCancel::list(client);
  if (jobs.empty()) {
    throw ClientError(ExitStatus::refused, "you have no queued or running job on the server");
  }
  if (jobs.size() == 1) return jobs.front().id;
  std::cout << "Your jobs on the server:\n";
  for (const RemoteCancel::ListedJob& job : jobs) {
    std::cout << "  " << job.id << "  " << job.kind << ", " << job.state << ", " << job.owner
              << "\n";
  }
  throw ClientError(ExitStatus::usage, "you have " + std::to_string(jobs.size()) +
                                           " jobs: name the one to cancel (ember cancel JOB)");
}

}  // namespace

int runCancel(const Invocation& invocation) {
  ServerSession session(invocation.server, ServerSession::Identity::anonymousAllowed);
  ProtocolClient& client = session.client();
  const int id =
      invocation.operands.empty() ? onlyJob(client) : std::stoi(invocation.operands.front());
  const Reply reply = RemoteCancel::cancel(client, id);
  if (!reply.ok) {
    throw ClientError(ExitStatus::refused,
                      "the server did not cancel job " + std::to_string(id) + ": " + reply.text);
  }
  std::cout << "job " << id << " cancelled\n";
  session.quit();
  return static_cast<int>(ExitStatus::success);
}

}  // namespace emberd::ember
