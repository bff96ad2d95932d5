// The account and identification commands: "login", "newAccount", "changePassword", "system",
// "user", "client" and "vm". They decide the connection's userID, which names its sessions,
// projects, per-run files and statistics, so every client word that ends up in it is checked.
#include <strings.h>

#include "daemon/Accounts.h"
#include "daemon/LoginThrottle.h"
#include "daemon/NewAccountLimit.h"
#include "daemon/NewAccounts.h"
#include "daemon/PasswordHash.h"
#include "daemon/Server.h"
#include "foundation/Exception.h"

namespace emberd {

// A client identifies itself with all of these but "changePassword" before it logs in.
void Server::addAccountCommands(CommandTable& table) {
  constexpr CommandAccess beforeLogin = CommandAccess::beforeLogin;
  table.add("changePassword", &Server::cmdChangePassword, {.passwordArgument = 1});
  table.add("client", &Server::cmdClient, {.access = beforeLogin});
  table.add("login", &Server::cmdLogin, {.access = beforeLogin, .passwordArgument = 2});
  table.add("newAccount", &Server::cmdNewAccount, {.access = beforeLogin});
  table.add("system", &Server::cmdSystem, {.access = beforeLogin});
  table.add("user", &Server::cmdUser, {.access = beforeLogin});
  table.add("vm", &Server::cmdVm, {.access = beforeLogin});
}

void Server::cmdLogin(const CommandLine& command) {
  requireArguments(command, 2);
  // Clients of the first protocol versions send a login they do not rely on.
  if (job_.options().protocol > 2) {
    const char* id = command.argument(1);
    String hash;
    // Refusals slow the next answers to their address and for their account, on this
    // connection and on others.
    loginThrottle.attempt(identity_.peerName().cString(), id,
                          [&] { return accounts.verify(id, command.argument(2), hash); });
    // The account's own ID (":" stands as "_" in the accounts file), so that every login to
    // an account names the same sessions and projects.
    StringBuffer accountID(id);
    for (int i = 0; i < accountID.length(); ++i) {
      if (accountID.charAt(i) == ':') accountID.setCharAt(i, '_');
    }
    identity_.setUserID(String(accountID));
    identity_.logIn(hash.cString());
  }
  replies_.ok("LOGIN completed");
}

void Server::cmdNewAccount(const CommandLine& command) {
  requireArguments(command, 2);
  const char* id = command.argument(1);
  const char* address = command.argument(2);
  checkNewAccountID(id);
  checkNewAccountAddress(address);
  // Each new account mails its address: a client may not make that a flood.
  newAccountLimit.admit(identity_.peerName().cString(), address);

  std::string password = generatePassword();
  String hash = hashPassword(password.c_str());
  accounts.add(id, hash.cString(), address);
  if (!mailAccountPassword(id, address, password)) {
    accounts.remove(id);
    throw new Exception(emptyString + "Sending an eMail to " + address + " failed.");
  }
  replies_.ok("added");
}

void Server::cmdChangePassword(const CommandLine& command) {
  requireArguments(command, 1);
  requireLogin();
  accounts.changePassword(identity_.userID().cString(),
                          hashPassword(command.argument(1)).cString());
  replies_.ok("%s", "");
}

void Server::cmdSystem(const CommandLine& command) {
  int given = command.argumentCount() < 2 ? command.argumentCount() : 2;
  for (int i = 1; i <= given; ++i) checkUserWord(command.argument(i));
  for (int i = 1; i <= given; ++i) identity_.setClientSystem(i - 1, command.argument(i));
  replies_.ok("%s", "");
}

void Server::cmdUser(const CommandLine& command) {
  int count = command.argumentCount();
  bool nameGiven = count >= 1 && strcasecmp(command.argument(1), "noID") != 0;
  if (nameGiven) checkUserWord(command.argument(1));
  if (count >= 2) checkUserWord(command.argument(2));

  if (nameGiven) identity_.setUserPart(0, command.argument(1));
  if (count >= 2) identity_.setUserPart(1, command.argument(2));
  // The ID is built by the first "user" only; a "login" replaces it later. An earlier "user"
  // would already have built it, so only this command can have given the name word.
  if (!identity_.loggedIn() && identity_.userID().equals("unknown")) {
    const String& system = identity_.clientSystem(0);
    String& built =
        nameGiven ? emptyString + system + "-" + identity_.userPart(0) + "-" + identity_.userPart(1)
                  : emptyString + system + "-" + identity_.userPart(1);
    identity_.setUserID(String(&built));
  }
  replies_.ok("%s", "");
}

void Server::cmdClient(const CommandLine&) { replies_.ok("%s", ""); }

void Server::cmdVm(const CommandLine&) { replies_.ok("%s", ""); }

}  // namespace emberd
