// RemoteCancel: listing and cancelling the user's jobs on the server.
#include "RemoteCancel.h"

#include <sstream>

#include "ClientError.h"
#include "ServerSession.h"

namespace emberd::ember {

// Lists and cancels jobs with single protocol commands, either on a client the caller already
// holds or on a short session opened for one cancellation. Jobs arrive as HINT lines ahead of the
// final reply, and parse drops those of another form. An ERR reply makes list throw, whereas both
// cancel calls hand it back for the caller to check.
std::optional<RemoteCancel::ListedJob> RemoteCancel::ListedJob::parse(const std::string& text) {
  std::istringstream words(text);
  std::string word;
  ListedJob job;
  // "job 7 writing data anna lee" yields id 7, state writing, kind data and owner "anna lee"; a
  // non-numeric id yields no job.
  if (!(words >> word) || word != "job" || !(words >> job.id >> job.state >> job.kind)) {
    return std::nullopt;
  }
  // The owner is the rest of the line: a user word may hold blanks.
  std::getline(words >> std::ws, job.owner);
  return job;
}

std::vector<RemoteCancel::ListedJob> RemoteCancel::list(ProtocolClient& client) {
  std::vector<ListedJob> jobs;
  const Reply reply = client.command("listJobs", [&jobs](const ServerLine& line) {
    if (line.kind != "HINT") return;
    if (std::optional<ListedJob> job = ListedJob::parse(line.text)) jobs.push_back(*job);
  });
  if (!reply.ok) {
    throw ClientError(ExitStatus::refused,
                      "the server does not list jobs (" + reply.text + "): name the job");
  }
  return jobs;
}

Reply RemoteCancel::cancel(ProtocolClient& client, int id) {
  return client.command("cancelJob " + std::to_string(id));
}

Reply RemoteCancel::cancelFromAnother(const ServerSettings& settings, int id) {
  ServerSession session(settings, ServerSession::Identity::anonymousAllowed);
  const Reply reply = cancel(session.client(), id);
  session.quit();
  return reply;
}

}  // namespace emberd::ember
