#pragma once

// The user accounts of the server. Accounts live in one text file (config.accountsFile), one
// "ID:hash:address" line each; lines that do not parse as three non-empty fields (comments,
// blank lines) are never matched and are copied unchanged by every rewrite. All connection
// threads share the one `accounts` object, whose mutex serialises every read and rewrite.

#include <mutex>

#include "foundation/String.h"

namespace emberd {

/// Guards the accounts file: look-up, creation, password check and change, removal. Hashes
/// are those of hashPassword (daemon/PasswordHash.h). Every ":" in an ID, hash or address is
/// replaced by "_" before use. All operations throw Exception* on failure.
class Accounts {
 public:
  static constexpr int kMinFieldSize = 20;

  /// Copies the hash and the address of the first account named `id` (each cut to size - 1
  /// characters); both empty when there is none. Throws "Accounts::getByID: size = %d." for
  /// a size below kMinFieldSize and "Cannot open %s." when the file cannot be read.
  void getByID(const char* id, char* hashOut, char* emailOut, int size);
  /// Appends a new account; throws "ID already in use." or "Cannot write to the accounts
  /// file.".
  void add(const char* id, const char* hash, const char* email);
  /// Throws "Unknown user." or "Invalid password." unless `hash` is the account's hash.
  void check(const char* id, const char* hash);
  /// Rewrites the account's line with the new hash; an unknown ID leaves the file unchanged.
  void changePassword(const char* id, const char* hash);
  /// Drops the account's line.
  void remove(const char* id);

 private:
  void getByIDLocked(const String& id, char* hashOut, char* emailOut, int size);
  /// Copies the file into "<file>.new", replacing the line of `id` by `replacement` (empty
  /// to drop it), and renames the copy over the file.
  void rewriteAccounts(const String& id, const String& replacement);

  std::mutex mutex_;
};

/// The process-wide accounts.
extern Accounts accounts;

}  // namespace emberd
