// Hashing passwords with yescrypt, matching them in constant time, and the legacy form that old
// lines hold.
#include "daemon/PasswordHash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "foundation/Exception.h"

namespace emberd {

namespace {

constexpr const char* kLegacySalt = "Wq";
constexpr const char* kStrongMethod = "$y$";  // yescrypt, the library's default cost

/// crypt_r into a private state, as connection threads hash concurrently. The state is wiped
/// afterwards: it holds the password while it works. Empty when the library refuses.
std::string cryptWith(const char* password, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  memset(data.get(), 0, sizeof(crypt_data));
  const char* hashed = crypt_r(password, setting, data.get());
  // A failing crypt_r returns a string starting with "*" (or NULL in older versions).
  std::string result = hashed != nullptr && hashed[0] != '*' ? hashed : "";
  explicit_bzero(data.get(), sizeof(crypt_data));
  return result;
}

/// Compares in a time that depends only on the lengths, not on where the texts differ.
bool equalInConstantTime(const std::string& a, const char* b) {
  size_t length = strlen(b);
  if (a.size() != length) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < length; ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace

String hashPassword(const char* password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // No entropy given: the library draws the salt from the kernel's random source.
  if (crypt_gensalt_rn(kStrongMethod, 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    throw new Exception("cannot hash the password");
  }
  std::string hashed = cryptWith(password, setting);
  if (hashed.empty()) throw new Exception("cannot hash the password");
  return String(hashed.c_str());
}

bool passwordMatches(const char* password, const char* storedHash) {
  if (storedHash[0] == '\0' || storedHash[0] == '!') return false;
  if (isLegacyHash(storedHash)) {
    return equalInConstantTime(legacyPasswordHash(password).cString(), storedHash);
  }
  std::string hashed = cryptWith(password, storedHash);
  return !hashed.empty() && equalInConstantTime(hashed, storedHash);
}

bool isLegacyHash(const char* storedHash) { return storedHash[0] != '$' && storedHash[0] != '!'; }

String legacyPasswordHash(const char* password) {
  std::string hashed = cryptWith(password, kLegacySalt);
  if (hashed.size() < 2) throw new Exception("cannot hash the password");
  return String(hashed.c_str() + 2);
}

}  // namespace emberd
