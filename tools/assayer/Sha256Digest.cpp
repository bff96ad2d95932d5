// Sha256Digest: OpenSSL's EVP SHA-256, fed piece by piece.
#include "Sha256Digest.h"

#include <stdexcept>

namespace emberd {

namespace {
// The EVP digest calls return 1 for success, so any other value is a failure.
void failUnless(int result) {
  if (result != 1) throw std::runtime_error("cannot compute a SHA-256 digest");
}
}  // namespace

// If initialisation throws, the already constructed context member still frees the OpenSSL
// context.
Sha256Digest::Sha256Digest() : context(EVP_MD_CTX_new()) {
  if (!context) throw std::runtime_error("cannot compute a SHA-256 digest");
  failUnless(EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr));
}

void Sha256Digest::update(const void* data, size_t length) {
  failUnless(EVP_DigestUpdate(context.get(), data, length));
}

// Finalising ends the computation: nothing may be fed afterwards. Each byte gives its high half
// first, so 0xAF becomes "af".
std::string Sha256Digest::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  failUnless(EVP_DigestFinal_ex(context.get(), digest, &length));
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace emberd
