// What making an account takes, shared by the protocol's "newAccount" command and by
// emberd-admin: the checks of the words that become user IDs, the generated password and the
// mail that tells the owner.
#pragma once

#include <string>

namespace emberd {

/// Whether `word` holds a control character (below 32, or 127).
bool hasControlCharacter(const char* word);

/// Refuses ("invalid user name") a word that is to become part of a user ID or a line of the
/// accounts file: one with "/", "..", or a control character.
void checkUserWord(const char* word);

/// Refuses the ID of a new account: "reserved user name" for the names of entries of the log
/// directory, "invalid user name" for one with "-", ":", "/", "\", a leading "#", or what
/// checkUserWord refuses.
void checkNewAccountID(const char* id);

/// Refuses ("invalid e-mail address") an address that the mail program would take for an
/// option, and ("invalid user name") one with a control character.
void checkNewAccountAddress(const char* address);

/// Eight upper-case letters, each drawn uniformly from the kernel's secure random source.
std::string generatePassword();

/// Mails the owner of a new account its ID and password; false when the mail could not be
/// sent (the reason is logged).
bool mailAccountPassword(const char* id, const char* address, const std::string& password);

}  // namespace emberd
