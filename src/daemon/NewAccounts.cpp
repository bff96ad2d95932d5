// The checks of new account IDs and addresses, the generated password and the mail that sends it.
#include "daemon/NewAccounts.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "daemon/SendMail.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

namespace emberd {

namespace {

constexpr const char* kReservedUserNames[] = {
    "CDinfos", "archive", "bin", "connects", "lineStr", "log", "projects", "sessions", "vlog"};
constexpr int kPasswordLength = 8;

}  // namespace

bool hasControlCharacter(const char* word) {
  for (const char* p = word; *p != '\0'; ++p) {
    unsigned char ch = static_cast<unsigned char>(*p);
    // Compared as unsigned, so the bytes of UTF-8 letters, 128 and up, pass.
    if (ch < 32 || ch == 127) return true;
  }
  return false;
}

void checkUserWord(const char* word) {
  if (strchr(word, '/') != nullptr || strstr(word, "..") != nullptr || hasControlCharacter(word)) {
    throw new Exception("invalid user name");
  }
}

void checkNewAccountID(const char* id) {
  for (const char* reserved : kReservedUserNames) {
    if (strcmp(id, reserved) == 0) throw new Exception("reserved user name");
  }
  // Matches anywhere in the name, not just at its end: "a.logs" is refused too.
  if (strstr(id, ".log") != nullptr || strstr(id, ".vlog") != nullptr) {
    throw new Exception("reserved user name");
  }
  // A leading "#" would make the account line a comment of the accounts file.
  if (strpbrk(id, "-:/\\") != nullptr || id[0] == '#') {
    throw new Exception("invalid user name");
  }
  checkUserWord(id);
}

void checkNewAccountAddress(const char* address) {
  if (hasControlCharacter(address)) throw new Exception("invalid user name");
  // An address is handed to the mail program as an argument; one that looks like an option
  // would change what the program does.
  if (address[0] == '-') throw new Exception("invalid e-mail address");
}

std::string generatePassword() {
  std::string password;
  while (static_cast<int>(password.size()) < kPasswordLength) {
    unsigned char bytes[16];
    ssize_t got = getrandom(bytes, sizeof bytes, 0);
    if (got < 0) {
      // A signal interrupted the call before it delivered bytes; ask again.
      if (errno == EINTR) continue;
      throw new Exception("cannot generate a password");
    }
    for (ssize_t i = 0; i < got && static_cast<int>(password.size()) < kPasswordLength; ++i) {
      // Bytes from 234 up are dropped because they would favour the letters A to V: 233 still
      // gives "Z" (233 % 26 = 25), but 234 would start again at "A". One round may thus yield too
      // few letters, and the outer loop fetches more.
      if (bytes[i] < 234) password += static_cast<char>('A' + bytes[i] % 26);  // 234 = 9 * 26
    }
  }
  return password;
}

bool mailAccountPassword(const char* id, const char* address, const std::string& password) {
  std::string body = std::string("User: ") + id + ", Password: " + password + "\n";
  try {
    return sendMail("Ashline Account", address, body);
  } catch (Exception* e) {
    // Exceptions are thrown as pointers, so the handler takes ownership to free this one after
    // logging its message.
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "sending mail: " + owned->message);
    return false;
  }
}

}  // namespace emberd
