// ApiCredentials: decoding the Basic header and the rule of where it is accepted.
#include "daemon/ApiCredentials.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <strings.h>

#include <vector>

namespace emberd {

std::optional<ApiCredentials> ApiCredentials::parse(const std::string& authorization) {
  constexpr size_t kSchemeLength = 6;  // "Basic "
  if (authorization.size() <= kSchemeLength ||
      strncasecmp(authorization.c_str(), "Basic ", kSchemeLength) != 0) {
    return std::nullopt;
  }
  const std::string encoded = authorization.substr(kSchemeLength);
  // Base64 comes in groups of four characters, and the upper bound keeps the buffer small and the
  // cast to int exact.
  if (encoded.size() % 4 != 0 || encoded.size() > 4096) return std::nullopt;
  std::vector<unsigned char> decoded(encoded.size() / 4 * 3 + 1);
  const int length =
      EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding's bytes too.
  int padding = 0;
  for (size_t i = encoded.size(); i > 0 && encoded[i - 1] == '='; --i) ++padding;
  std::string text(reinterpret_cast<const char*>(decoded.data()),
                   static_cast<size_t>(length - padding));
  // The first colon splits, so a password may hold colons: "ann:a:b" is user "ann" with password
  // "a:b". An empty password passes, an empty user does not. A NUL is refused because C string
  // functions would cut the text there.
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || text.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return ApiCredentials{text.substr(0, colon), text.substr(colon + 1)};
}

bool ApiCredentials::acceptedFrom(const std::string& peer, bool secure) {
  // Basic credentials are merely encoded, so without encryption they are taken from this host
  // alone.
  return secure || isLoopback(peer);
}

bool ApiCredentials::isLoopback(const std::string& peer) {
  in_addr v4{};
  if (inet_pton(AF_INET, peer.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, peer.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace emberd
