// ConnectionIdentity: who is on the other end of a connection, and the user ID that names its
// sessions and files.
#pragma once

#include "foundation/String.h"

namespace emberd {

/// Who is on the other end of a connection: the peer's address, the system and user words the
/// client described itself with ("system", "user"), the user ID that names the connection's
/// sessions, projects, per-run files and statistics, and whether it logged in with an account.
/// Every field is "unknown" until the client says otherwise.
class ConnectionIdentity {
 public:
  const String& peerName() const { return peerName_; }
  void setPeerName(const char* name) { peerName_.assign(name); }

  /// Word `index` (0 or 1) of the client's "system" command.
  const String& clientSystem(int index) const { return clientSystem_[index]; }
  void setClientSystem(int index, const char* word) { clientSystem_[index].assign(word); }
  /// Word `index` (0: name, 1: user) of the client's "user" command.
  const String& userPart(int index) const { return userParts_[index]; }
  void setUserPart(int index, const char* word) { userParts_[index].assign(word); }

  /// The user ID; the reference stays valid (and follows changes) for the connection's life.
  const String& userID() const { return userID_; }
  void setUserID(const String& id) { userID_ = id; }

  /// Whether the connection has logged in with an account.
  bool loggedIn() const { return !passwordState_.equals("unknown"); }
  /// Records the login with the account's password hash.
  void logIn(const char* hash) { passwordState_.assign(hash); }

 private:
  String peerName_{"unknown"};
  String clientSystem_[2] = {"unknown", "unknown"};
  String userParts_[2] = {"unknown", "unknown"};
  String userID_{"unknown"};
  String passwordState_{"unknown"};
};

}  // namespace emberd
