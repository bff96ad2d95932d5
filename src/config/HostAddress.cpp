// Resolving a configured host text into an IPv4 address.
#include "config/HostAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "foundation/Exception.h"

namespace emberd {

namespace {

bool looksNumeric(const char* text) {
  return std::strspn(text, "0123456789.") == std::strlen(text);
}

}  // namespace

std::uint32_t resolveIPv4Address(const char* text) {
  in_addr address{};
  if (inet_pton(AF_INET, text, &address) == 1) return address.s_addr;
  // The resolver would read "10.1" as 10.0.0.1; an address is written in full here.
  if (*text == '\0' || looksNumeric(text)) throw new Exception("invalid IPv4 address %s", text);
  addrinfo wanted{};
  wanted.ai_family = AF_INET;
  // Without one socket type the resolver may list the same address several times.
  wanted.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int result = getaddrinfo(text, nullptr, &wanted, &found);
  if (result != 0 || found == nullptr) {
    throw new Exception("cannot resolve %s: %s", text,
                        result != 0 ? gai_strerror(result) : "no IPv4 address");
  }
  // Copied out before freeaddrinfo releases the list it lies in.
  std::uint32_t first = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return first;
}

}  // namespace emberd
