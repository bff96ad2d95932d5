// The subcommands about the user: account creation, password change and the stored sessions.
#include <cstdio>
#include <iostream>

#include "ClientError.h"
#include "PasswordPrompt.h"
#include "PercentEscapes.h"
#include "ServerSession.h"
#include "Subcommands.h"

namespace emberd::ember {

// Relies on checkOperands in CommandLine.cpp having refused all but three operands starting with
// "create", so the ID and the address stand at 1 and 2. The session opens without an identity,
// since the account does not exist yet.
int runAccount(const Invocation& invocation) {
  const std::string& id = invocation.operands[1];
  const std::string& email = invocation.operands[2];
  ServerSession session(invocation.server, ServerSession::Identity::none);
  const Reply reply =
      session.client().command("newAccount " + encodeArgument(id) + " " + encodeArgument(email));
  if (!reply.ok)
    throw ClientError(ExitStatus::refused, "the server did not create the account: " + reply.text);
  session.quit();
  std::cout << "Account " << id << " created; its password was mailed to " << email << ".\n";
  return static_cast<int>(ExitStatus::success);
}

// Opens the session first, then asks twice; an empty or differing entry throws before
// changePassword is sent, so the old password stays in force.
int runPasswd(const Invocation& invocation) {
  ServerSession session(invocation.server, ServerSession::Identity::accountRequired);
  const std::string password = PasswordPrompt::read("New password: ");
  if (password.empty())
    throw ClientError(ExitStatus::usage, "the new password is empty; nothing was changed");
  if (PasswordPrompt::read("New password again: ") != password)
    throw ClientError(ExitStatus::usage, "the two passwords differ; nothing was changed");
  const Reply reply = session.client().command("changePassword " + encodeArgument(password));
  if (!reply.ok)
    throw ClientError(ExitStatus::refused, "the server did not change the password: " + reply.text);
  session.quit();
  std::cout << "Password of " << invocation.server.user << " changed.\n";
  return static_cast<int>(ExitStatus::success);
}

// Works in two passes: listSessions fills the names, and after its final reply one getSessionInfo
// per name goes through the same client.
int runSessions(const Invocation& invocation) {
  ServerSession session(invocation.server, ServerSession::Identity::anonymousAllowed);
  ProtocolClient& client = session.client();
  std::vector<std::string> names;
  const Reply list = client.command("listSessions", [&](const ServerLine& line) {
    if (line.kind == "HINT") names.push_back(line.text);
  });
  if (!list.ok)
    throw ClientError(ExitStatus::refused, "the server did not list the sessions: " + list.text);
  if (names.empty()) std::cout << "No sessions stored on the server.\n";
  for (const auto& name : names) {
    int files = 0, tracks = 0;
    const Reply info =
        client.command("getSessionInfo " + encodeArgument(name), [&](const ServerLine& line) {
          // Each sscanf stores a number just when the line begins with its own word: "files 12"
          // sets files and leaves tracks alone, so the lines may come in any order and a missing
          // one counts as 0.
          std::sscanf(line.text.c_str(), "files %d", &files);
          std::sscanf(line.text.c_str(), "tracks %d", &tracks);
        });
    std::cout << name;
    // A failed getSessionInfo leaves the name without counts and the listing goes on.
    if (info.ok) std::cout << "  " << files << " files, " << tracks << " tracks";
    std::cout << "\n";
  }
  if (!session.loggedIn() && !names.empty())
    std::cout << "(sessions of anonymous use are removed when their connection ends)\n";
  session.quit();
  return static_cast<int>(ExitStatus::success);
}

}  // namespace emberd::ember
