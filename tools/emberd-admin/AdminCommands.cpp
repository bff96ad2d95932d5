// AdminCommands: adding, resetting, listing, removing and disabling accounts, handing a new
// password to its owner by mail or on the output, and setting and showing accounts' settings.
#include "AdminCommands.h"

#include <memory>

#include "daemon/AccountSettingsFile.h"
#include "daemon/AccountUse.h"
#include "daemon/Accounts.h"
#include "daemon/HistoryAccountUse.h"
#include "daemon/NewAccounts.h"
#include "daemon/PasswordHash.h"
#include "foundation/Exception.h"

namespace emberd {

namespace {

/// The word `list` shows for the state of an account.
const char* stateOf(const std::string& hash) {
  // Asked first, so a disabled account is shown as disabled whatever isLegacyHash would say of its
  // stored hash.
  if (Accounts::isDisabled(hash.c_str())) return "disabled";
  return isLegacyHash(hash.c_str()) ? "old-hash" : "enabled";
}

/// The stored address of `id`; empty when there is no such account.
std::string addressOf(const std::string& id) {
  char hash[1024];
  char email[1024];
  // One size is passed for both buffers, so they must stay equally large.
  accounts.getByID(id.c_str(), hash, email, sizeof hash);
  return email;
}

}  // namespace

// Picks the command by its name, its exact number of arguments and the options. Whatever matches
// no line, an option that does not suit the command included, falls through to kUsage.
int AdminCommands::run(const std::vector<std::string>& words, bool mail, bool anonymous) {
  const std::string command = words.empty() ? "" : words[0];
  const size_t arguments = words.size() - (words.empty() ? 0 : 1);
  try {
    // Without an ID word everything after the command name is an assignment: `set priority=3` with
    // `anonymous` has one argument, and `rest` holds just "priority=3". Every path through this
    // block returns.
    if (!mail && anonymous) {
      const std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
      if (command == "set" && arguments >= 1) return set(AccountSettingsFile::kAnonymous, rest);
      if (command == "show" && arguments == 0) return show(AccountSettingsFile::kAnonymous);
      return kUsage;
    }
    if (command == "set" && arguments >= 2 && !mail) {
      return set(words[1], std::vector<std::string>(words.begin() + 2, words.end()));
    }
    if (command == "show" && arguments == 1 && !mail) return show(words[1]);
    // Only `mail` and `anonymous` together get this far, and no command takes both.
    if (anonymous) return kUsage;
    if (command == "add" && arguments == 2) return add(words[1], words[2], mail);
    if (command == "reset" && arguments == 1) return reset(words[1], mail);
    if (command == "list" && arguments == 0 && !mail) return list();
    if (command == "delete" && arguments == 1 && !mail) return remove(words[1]);
    if (command == "disable" && arguments == 1 && !mail) return disable(words[1]);
  } catch (Exception* e) {
    // Exceptions are thrown as pointers made with new, so the handler takes ownership; the message
    // is printed before the object is freed.
    std::unique_ptr<Exception> owned(e);
    return fail(owned->message.cString());
  }
  return kUsage;
}

// The account is stored before the password is handed over. When the mail fails it is removed
// again, since nobody would know its password and the ID would be taken for the next try.
int AdminCommands::add(const std::string& id, const std::string& email, bool mail) {
  checkNewAccountID(id.c_str());
  checkNewAccountAddress(email.c_str());
  std::string password = generatePassword();
  accounts.add(id.c_str(), hashPassword(password.c_str()).cString(), email.c_str());
  int status = handOver(id, email, password, mail);
  if (status != kDone) accounts.remove(id.c_str());
  return status;
}

// An empty address stands for a missing account, so this is settled before a password is made.
int AdminCommands::reset(const std::string& id, bool mail) {
  std::string email = addressOf(id);
  if (email.empty()) return fail("no account " + id);
  std::string password = generatePassword();
  // Reading the address and changing the password are separate calls; an account deleted in
  // between is noticed here.
  if (!accounts.changePassword(id.c_str(), hashPassword(password.c_str()).cString())) {
    return fail("no account " + id);
  }
  return handOver(id, email, password, mail);
}

int AdminCommands::list() {
  for (const Accounts::Entry& entry : accounts.list()) {
    std::fprintf(out_, "%-20s %-9s %s\n", entry.id.c_str(), stateOf(entry.hash),
                 entry.email.c_str());
  }
  return kDone;
}

int AdminCommands::remove(const std::string& id) {
  // The settings are touched only after the account itself was found and removed.
  if (!accounts.remove(id.c_str())) return fail("no account " + id);
  // A new account of the same name later must not inherit the settings, the admin mark above
  // all.
  accountSettings.remove(id);
  return kDone;
}

int AdminCommands::set(const std::string& id, const std::vector<std::string>& assignments) {
  if (id != AccountSettingsFile::kAnonymous) requireAccount(id);
  // All words go through a single change, which is what lets a wrong one leave the settings as
  // they were; with a change per word, the earlier ones would already be stored.
  accountSettings.change(id, [&](AccountSettings& settings) {
    for (const std::string& assignment : assignments) settings.set(assignment);
  });
  return kDone;
}

// The anonymous ID has no entry in the accounts file, so it skips the account check; its settings
// and use are looked up under that ID like any other.
int AdminCommands::show(const std::string& id) {
  if (id != AccountSettingsFile::kAnonymous) requireAccount(id);
  const AccountSettings settings = accountSettings.read(id);
  for (const auto& [key, value] : settings.shown()) {
    std::fprintf(out_, "%s=%s\n", key.c_str(), value.c_str());
  }
  // Counted from the daemon's history file as it stands.
  const AccountUse::Counts use = HistoryAccountUse::ofHistoryFile().of(id);
  std::fprintf(out_, "discs today: %d\ndiscs this month: %d\n", use.discsToday, use.discsThisMonth);
  return kDone;
}

// Throws instead of returning a status, so set and show stop at once; run turns the exception into
// the message and kFailed.
void AdminCommands::requireAccount(const std::string& id) {
  if (addressOf(id).empty()) throw new Exception("no account %s", id.c_str());
}

int AdminCommands::disable(const std::string& id) {
  return accounts.disable(id.c_str()) ? kDone : fail("no account " + id);
}

// The result is the exit status of the command, and add also uses it to decide whether the new
// account stays.
int AdminCommands::handOver(const std::string& id, const std::string& email,
                            const std::string& password, bool mail) {
  if (!mail) {
    std::fprintf(out_, "User: %s, Password: %s\n", id.c_str(), password.c_str());
    return kDone;
  }
  if (!mailAccountPassword(id.c_str(), email.c_str(), password)) {
    return fail("Sending an eMail to " + email + " failed.");
  }
  std::fprintf(out_, "mailed the password of %s to %s\n", id.c_str(), email.c_str());
  return kDone;
}

// Returns kFailed so that callers can report and leave in one statement.
int AdminCommands::fail(const std::string& message) {
  std::fprintf(err_, "emberd-admin: %s\n", message.c_str());
  return kFailed;
}

}  // namespace emberd
