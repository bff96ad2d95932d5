// Sha256Digest: the SHA-256 digest of bytes fed piece by piece, as lowercase hexadecimal.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>

namespace emberd {

// A SHA-256 digest in the making through OpenSSL's EVP; throws std::runtime_error when the
// library fails.
class Sha256Digest {
 public:
  Sha256Digest();
  void update(const void* data, size_t length);
  // The digest of everything fed, as 64 lowercase hexadecimal digits.
  std::string finishHex();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context;
};

}  // namespace emberd
