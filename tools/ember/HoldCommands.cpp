// The administrator's subcommands on queued jobs: hold (the job keeps its place but gets no
// writer) and release.
#include <iostream>
#include <string>

#include "ClientError.h"
#include "ServerSession.h"
#include "Subcommands.h"

namespace emberd::ember {
namespace {

/// Sends "holdJob ID" or "releaseJob ID" and prints the server's answer; a refusal (not an
/// administrator, no such job) is exit status 4 with the server's sentence.
int changeHold(const Invocation& invocation, const std::string& word, const std::string& what,
               const std::string& done) {
  ServerSession session(invocation.server, ServerSession::Identity::accountRequired);
  const Reply reply = session.client().command(word + " " + std::to_string(invocation.jobId));
  if (!reply.ok)
    throw ClientError(ExitStatus::refused, "the server did not " + what + " job " +
                                               std::to_string(invocation.jobId) + ": " +
                                               reply.text);
  session.quit();
  std::cout << "Job " << invocation.jobId << " " << done << ".\n";
  return static_cast<int>(ExitStatus::success);
}

}  // namespace

int runHold(const Invocation& invocation) {
  return changeHold(invocation, "holdJob", "hold", "held");
}

int runRelease(const Invocation& invocation) {
  return changeHold(invocation, "releaseJob", "release", "released");
}

}  // namespace emberd::ember
