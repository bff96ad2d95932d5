// The account and identification commands: "login", "newAccount", "changePassword", "system",
// "user", "client" and "vm". They decide the connection's userID, which names its sessions,
// projects, per-run files and statistics, so every client word that ends up in it is checked.
#include <strings.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "daemon/Accounts.h"
#include "daemon/PasswordHash.h"
#include "daemon/SendMail.h"
#include "daemon/Server.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

namespace emberd {

namespace {

constexpr const char* kReservedUserNames[] = {
    "CDinfos", "archive", "bin", "connects", "lineStr", "log", "projects", "sessions", "vlog"};
constexpr int kPasswordLength = 8;

bool hasControlCharacter(const char* word) {
  for (const char* p = word; *p != '\0'; ++p) {
    unsigned char ch = static_cast<unsigned char>(*p);
    if (ch < 32 || ch == 127) return true;
  }
  return false;
}

/// Refuses a word that is to become part of a user ID or a line of the accounts file.
void checkUserWord(const char* word) {
  if (strchr(word, '/') != nullptr || strstr(word, "..") != nullptr || hasControlCharacter(word)) {
    throw new Exception("invalid user name");
  }
}

void checkNewAccountID(const char* id) {
  for (const char* reserved : kReservedUserNames) {
    if (strcmp(id, reserved) == 0) throw new Exception("reserved user name");
  }
  if (strstr(id, ".log") != nullptr || strstr(id, ".vlog") != nullptr) {
    throw new Exception("reserved user name");
  }
  // A leading "#" would make the account line a comment of the accounts file.
  if (strpbrk(id, "-:/\\") != nullptr || id[0] == '#') {
    throw new Exception("invalid user name");
  }
  checkUserWord(id);
}

/// Eight upper-case letters, each drawn uniformly from the kernel's secure random source.
std::string generatePassword() {
  std::string password;
  while (static_cast<int>(password.size()) < kPasswordLength) {
    unsigned char bytes[16];
    ssize_t got = getrandom(bytes, sizeof bytes, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw new Exception("cannot generate a password");
    }
    for (ssize_t i = 0; i < got && static_cast<int>(password.size()) < kPasswordLength; ++i) {
      if (bytes[i] < 234) password += static_cast<char>('A' + bytes[i] % 26);  // 234 = 9 * 26
    }
  }
  return password;
}

/// Mails a new account its password; false when the mail could not be sent.
bool mailPassword(const char* address, const std::string& body) {
  try {
    return sendMail("Ashline Account", address, body);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "sending mail: " + owned->message);
    return false;
  }
}

}  // namespace

void Server::addAccountCommands(CommandTable& table) {
  table.add("changePassword", &Server::cmdChangePassword);
  table.add("client", &Server::cmdClient);
  table.add("login", &Server::cmdLogin);
  table.add("newAccount", &Server::cmdNewAccount);
  table.add("system", &Server::cmdSystem);
  table.add("user", &Server::cmdUser);
  table.add("vm", &Server::cmdVm);
}

void Server::cmdLogin(const CommandLine& command) {
  requireArguments(command, 2);
  // Clients of the first protocol versions send a login they do not rely on.
  if (job_.options().protocol > 2) {
    const char* id = command.argument(1);
    const char* hash = command.argument(2);  // the dispatcher has hashed the password
    accounts.check(id, hash);
    // The account's own ID (":" stands as "_" in the accounts file), so that every login to
    // an account names the same sessions and projects.
    StringBuffer accountID(id);
    for (int i = 0; i < accountID.length(); ++i) {
      if (accountID.charAt(i) == ':') accountID.setCharAt(i, '_');
    }
    identity_.setUserID(String(accountID));
    identity_.logIn(hash);
  }
  replies_.ok("LOGIN completed");
}

void Server::cmdNewAccount(const CommandLine& command) {
  requireArguments(command, 2);
  const char* id = command.argument(1);
  const char* address = command.argument(2);
  checkNewAccountID(id);
  if (hasControlCharacter(address)) throw new Exception("invalid user name");
  // An address is handed to the mail program as an argument; one that looks like an option
  // would change what the program does.
  if (address[0] == '-') throw new Exception("invalid e-mail address");

  std::string password = generatePassword();
  String hash = hashPassword(password.c_str());
  accounts.add(id, hash.cString(), address);
  std::string body = std::string("User: ") + id + ", Password: " + password + "\n";
  if (!mailPassword(address, body)) {
    accounts.remove(id);
    throw new Exception(emptyString + "Sending an eMail to " + address + " failed.");
  }
  replies_.ok("added");
}

void Server::cmdChangePassword(const CommandLine& command) {
  requireArguments(command, 1);
  requireLogin();
  accounts.changePassword(identity_.userID().cString(), command.argument(1));  // already hashed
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
