// The stored forms of account passwords. New and changed passwords are stored with yescrypt
// from the system's libcrypt, with a fresh random salt each ("$y$..."), so that every character
// counts and equal passwords give different hashes. Lines written by earlier versions hold the
// legacy form, which stays readable so that those accounts can log in once more and be
// rewritten with the strong form (Accounts::check).
#pragma once

#include "foundation/String.h"

namespace emberd {

/// The stored form of a new or changed password: yescrypt with a random salt. Throws
/// "cannot hash the password" when the library refuses.
String hashPassword(const char* password);

/// Whether `password` is the one `storedHash` was made from, by the method and salt the hash
/// names ("$..."), or else by the legacy form. A hash the library does not know, and a
/// disabled account's hash ("!..."), never match.
bool passwordMatches(const char* password, const char* storedHash);

/// Whether `storedHash` is the legacy form, which an account loses at its next login.
bool isLegacyHash(const char* storedHash);

/// The legacy form: the traditional DES crypt with the built-in salt "Wq", without the two salt
/// characters (11 characters); only the first 8 characters of a password count. The salt is
/// no secret (it is in every copy of the program and of old accounts files); it only serves to
/// read old lines and is never used for a new hash.
String legacyPasswordHash(const char* password);

}  // namespace emberd
