// JobOwner: whose a job is, as the registry, the status documents and the cancel rule see it.
#pragma once

#include <string>

namespace emberd {

/// Whose a job is: the account a client logged in with, or for a client without an account the
/// word of its "user" command; and the address it came from. Copied into the job when it is
/// submitted, so nothing of the connection is read afterwards.
struct JobOwner {
  std::string account;  // empty for a client that did not log in
  std::string user;     // the client's own user word
  std::string peer;

  bool loggedIn() const { return !account.empty(); }
  /// The name pages and documents show: the account, else the user word.
  const std::string& shownName() const { return loggedIn() ? account : user; }
  /// Whether `other` is the same owner for the cancel rule: the same account, or for two
  /// clients without an account the same address.
  bool sameAs(const JobOwner& other) const {
    if (loggedIn() || other.loggedIn()) return account == other.account;
    return peer == other.peer;
  }
};

}  // namespace emberd
