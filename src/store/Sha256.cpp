// The SHA-256 digest of the uploads and the files of a checksum manifest, through OpenSSL's EVP.
#include "store/Sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/Descriptor.h"
#include "foundation/Exception.h"

namespace emberd {

namespace {

constexpr size_t kReadPieceSize = 262144;

void failUnless(int result) {
  if (result != 1) throw new Exception("cannot compute checksum");
}

// Fetched once: the library would otherwise look the algorithm up at every start of a digest,
// which costs a small file as much as its bytes.
const EVP_MD* sha256() {
  static EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return digest != nullptr ? digest : EVP_sha256();
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) throw new Exception("cannot compute checksum");
  failUnless(EVP_DigestInit_ex(context_.get(), sha256(), nullptr));
}

void Sha256::update(const void* data, size_t length) {
  failUnless(EVP_DigestUpdate(context_.get(), data, length));
}

std::string Sha256::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  failUnless(EVP_DigestFinal_ex(context_.get(), digest, &length));
  failUnless(EVP_DigestInit_ex(context_.get(), sha256(), nullptr));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0f]);
  }
  return hex;
}

void Sha256::restart() noexcept { EVP_DigestInit_ex(context_.get(), sha256(), nullptr); }

std::string Sha256::ofFile(const char* path) {
  Descriptor file(open(path, O_RDONLY | O_CLOEXEC));
  if (!file) throw new Exception(emptyString + "cannot read " + path + ": " + std::strerror(errno));
  Sha256 digest;
  std::vector<char> piece(kReadPieceSize);
  for (;;) {
    const ssize_t got = read(file.get(), piece.data(), piece.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw new Exception(emptyString + "cannot read " + path + ": " + std::strerror(errno));
    }
    digest.update(piece.data(), static_cast<size_t>(got));
  }
  return digest.finishHex();
}

}  // namespace emberd
