#include "daemon/PasswordHash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "foundation/Exception.h"

namespace emberd {

String hashPassword(const char* password) {
  // crypt_r keeps its state in the caller's buffer: connection threads hash concurrently.
  auto data = std::make_unique<crypt_data>();
  memset(data.get(), 0, sizeof(crypt_data));
  const char* hashed = crypt_r(password, "Wq", data.get());
  if (hashed == nullptr || strlen(hashed) < 2 || hashed[0] == '*') {
    throw new Exception("cannot hash the password");
  }
  return String(hashed + 2);
}

}  // namespace emberd
