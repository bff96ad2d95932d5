// The IPv4 address of a configured host: a dotted address or a name the resolver knows.
#pragma once

#include <cstdint>

namespace emberd {

/// The IPv4 address (in network byte order) of `text`: a dotted address such as "192.0.2.7",
/// or a host name looked up in the system's resolver (the first IPv4 address it gives). Throws
/// "invalid IPv4 address <text>" for digits and dots that are no address, and "cannot resolve
/// <text>: <reason>" for a name without an IPv4 address.
std::uint32_t resolveIPv4Address(const char* text);

}  // namespace emberd
