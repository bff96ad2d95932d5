// Sha256: the SHA-256 digest of a stream of bytes, fed piece by piece.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>

namespace emberd {

/// A SHA-256 digest in the making (OpenSSL's EVP), fed piece by piece as the bytes pass by; the
/// digest comes out as lowercase hexadecimal. Throws "cannot compute checksum" when the library
/// fails.
class Sha256 {
 public:
  Sha256();

  void update(const void* data, size_t length);
  /// The digest of everything fed so far, as 64 lowercase hexadecimal digits; the digest
  /// starts again empty.
  std::string finishHex();
  /// Drops what was fed so far: the digest starts again empty.
  void restart() noexcept;

  /// The digest of the file at `path` (links followed), read once; throws "cannot read " + the
  /// path when it cannot be read.
  static std::string ofFile(const char* path);

 private:
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
};

}  // namespace emberd
