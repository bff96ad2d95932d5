// The user accounts of the server. Accounts live in one text file (config.accountsFile), one
// "ID:hash:address" line each; lines that do not parse as three non-empty fields (comments,
// blank lines) are never matched and are copied unchanged by every rewrite. All connection
// threads share the one `accounts` object, whose mutex serialises every read and rewrite; an
// flock on the file (AccountsFileLock) does the same between the daemon and emberd-admin.
// A disabled account keeps its line with "!" before its hash, which no password matches.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/String.h"

namespace emberd {

/// Guards the accounts file: look-up, creation, password check and change, removal. Hashes
/// are those of hashPassword (daemon/PasswordHash.h). Every ":" in an ID, hash or address is
/// replaced by "_" before use. All operations throw Exception* on failure.
class Accounts {
 public:
  static constexpr int kMinFieldSize = 20;

  /// One account line, as `list` returns it.
  struct Entry {
    std::string id;
    std::string hash;
    std::string email;
  };

  /// Copies the hash and the address of the first account named `id` (each cut to size - 1
  /// characters); both empty when there is none. Throws "Accounts::getByID: size = %d." for
  /// a size below kMinFieldSize and "Cannot open %s." when the file cannot be read.
  void getByID(const char* id, char* hashOut, char* emailOut, int size);
  /// Appends a new account; throws "ID already in use." or "Cannot write to the accounts
  /// file.".
  void add(const char* id, const char* hash, const char* email);
  /// Whether `password` is the password of the account `id`: nullptr when it is, with the
  /// account's hash as it is stored now in `hashOut`; otherwise the refusal, "Unknown user.",
  /// "Account disabled." or "Invalid password.". An account still stored in the legacy form
  /// gets its line rewritten with hashPassword(password); when that fails the login still
  /// counts and the failure is logged. Throws only when the file cannot be read.
  const char* verify(const char* id, const char* password, String& hashOut);
  /// verify() that throws the refusal; returns the account's hash.
  String check(const char* id, const char* password);
  /// Rewrites the account's line with the new hash (which enables a disabled account);
  /// false, and the file unchanged, for an unknown ID.
  bool changePassword(const char* id, const char* hash);
  /// Drops the account's line; false when there was none.
  bool remove(const char* id);
  /// Marks the account disabled: no password logs in until the next changePassword. False
  /// for an unknown ID.
  bool disable(const char* id);
  /// Every account line in the order of the file.
  std::vector<Entry> list();

  /// Whether a stored hash is that of a disabled account.
  static bool isDisabled(const char* hash);

 private:
  void getByIDLocked(const String& id, char* hashOut, char* emailOut, int size);
  /// Rewrites the line of `id` with `hash` and the stored address; false for an unknown ID.
  bool replaceHashLocked(const String& id, const String& hash);
  /// Copies the file into "<file>.new", replacing the line of `id` by `replacement` (empty
  /// to drop it), and renames the copy over the file. Returns whether the line was there.
  bool rewriteAccounts(const String& id, const String& replacement);

  std::mutex mutex_;
};

/// The process-wide accounts.
extern Accounts accounts;

}  // namespace emberd
