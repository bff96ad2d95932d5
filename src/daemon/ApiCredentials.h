// ApiCredentials: the HTTP Basic credentials that scripts may send to the JSON API, and where
// they are accepted.
#pragma once

#include <optional>
#include <string>

namespace emberd {

/// An account and password from an "Authorization: Basic ..." header. A password must not
/// cross the network in the clear: Basic credentials count only on the TLS port or from the
/// loopback address.
struct ApiCredentials {
  std::string account;
  std::string password;

  /// The credentials of the header's value ("Basic " and the base64 of "account:password");
  /// nothing when it is not of that form.
  static std::optional<ApiCredentials> parse(const std::string& authorization);
  /// Whether Basic credentials are accepted from `peer` (a numeric address), `secure`: the
  /// request came over TLS.
  static bool acceptedFrom(const std::string& peer, bool secure);
  /// Whether the numeric address is a loopback address (127.0.0.0/8, ::1, or IPv4 mapped
  /// into IPv6).
  static bool isLoopback(const std::string& peer);
};

}  // namespace emberd
