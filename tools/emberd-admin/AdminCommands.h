// AdminCommands: the commands of emberd-admin on the accounts file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace emberd {

/// The commands of emberd-admin on the accounts file named by the configuration
/// (config.accountsFile): add, reset, list, delete and disable; and on the settings file beside
/// it: set and show. Each one runs with the lock and the hashing the daemon uses, writes its
/// result to `out` and its complaints, prefixed with the program's name, to `err`, and returns
/// the exit status.
class AdminCommands {
 public:
  static constexpr int kDone = 0;
  static constexpr int kFailed = 1;  // the command could not be done; `err` says why
  static constexpr int kUsage = 2;   // the command line is wrong

  AdminCommands(FILE* out, FILE* err) : out_(out), err_(err) {}

  /// Runs the command in `words` (its name first); `mail` sends a new password to the
  /// account's address instead of printing it; `anonymous` makes set and show work on the
  /// settings of anonymous use instead of an account's.
  int run(const std::vector<std::string>& words, bool mail, bool anonymous = false);

 private:
  int add(const std::string& id, const std::string& email, bool mail);
  int reset(const std::string& id, bool mail);
  int list();
  int remove(const std::string& id);
  int disable(const std::string& id);
  /// Applies the "KEY=VALUE" words to the settings of `id` (kAnonymous for anonymous use),
  /// all of them or, when one is wrong, none.
  int set(const std::string& id, const std::vector<std::string>& assignments);
  /// Prints the settings of `id`, a "KEY=VALUE" line each, and its use of this day and month.
  int show(const std::string& id);
  /// Fails unless `id` names an account.
  void requireAccount(const std::string& id);

  /// Prints the new password of `id` or mails it to `email`.
  int handOver(const std::string& id, const std::string& email, const std::string& password,
               bool mail);
  int fail(const std::string& message);

  FILE* out_;
  FILE* err_;
};

}  // namespace emberd
