#pragma once

#include "foundation/String.h"

namespace emberd {

/// The stored form of an account password: the traditional DES crypt with the fixed salt "Wq",
/// without the two salt characters (11 characters). Stored hashes depend on the salt, so it
/// never changes; only the first 8 characters of a password count.
String hashPassword(const char* password);

}  // namespace emberd
