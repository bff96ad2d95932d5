// ServerSession: a connection made ready for one subcommand: greeted, on protocol version 5,
// identified.
#include "ServerSession.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "ClientError.h"
#include "PasswordPrompt.h"
#include "PercentEscapes.h"

namespace emberd::ember {
namespace {

std::string localUserName() {
  // The entry belongs to the C library and may be overwritten by a later call, so the name is
  // returned as a copy.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name && *entry->pw_name)
    return entry->pw_name;
  return "unknown";
}

}  // namespace

ServerSession::ServerSession(const ServerSettings& settings, Identity identity)
    : client_(Connection::open(settings.host, settings.port, settings.tls)), settings_(settings) {
  info_ = client_.start();
  // Version 4: percent escapes in arguments, and "login" really logs in; version 5 adds the
  // id of each job ("HINT job N"), which a server of version 4 leaves out.
  client_.require("setProtocol 5", "the server does not speak protocol version 5");
  identify(settings, identity);
}

void ServerSession::identify(const ServerSettings& settings, Identity identity) {
  if (identity == Identity::none) return;
  if (settings.user.empty()) {
    if (identity == Identity::accountRequired)
      throw ClientError(ExitStatus::usage,
                        "this needs an account: give --user ID or set EMBER_USER "
                        "(ember account create makes one)");
    if (!info_.has("anonymousUse"))
      throw ClientError(ExitStatus::refused,
                        "the server does not permit anonymous use: log in with --user ID "
                        "(ember account create makes an account)");
  }
  // What the server records about the client; it names an anonymous user's work.
  utsname system{};
  if (::uname(&system) == 0)
    client_.command("system " + encodeArgument(system.sysname) + " " +
                    encodeArgument(system.machine));
  client_.command("user noID " + encodeArgument(localUserName()));
  if (settings.user.empty()) return;
  password_ =
      settings.password.empty()
          ? PasswordPrompt::read("Password for " + settings.user + " at " + settings.host + ": ")
          : settings.password;
  const Reply reply =
      client_.command("login " + encodeArgument(settings.user) + " " + encodeArgument(password_));
  if (!reply.ok)
    throw ClientError(ExitStatus::refused, "login as " + settings.user + " failed: " + reply.text);
  loggedIn_ = true;
}

ServerSettings ServerSession::settingsForAnother() const {
  ServerSettings settings = settings_;
  if (loggedIn_) settings.password = password_;
  return settings;
}

void ServerSession::quit() {
  try {
    // An ERR reply is dropped as well, since command() returns it instead of throwing.
    client_.command("quit");
  } catch (const ClientError&) {
    // The work is done; a connection that ends early changes nothing.
  }
}

}  // namespace emberd::ember
