// The one strict reader of decimal integers, for configuration values, command arguments and
// every other text that must be a plain number.
#pragma once

#include <climits>
#include <optional>
#include <string_view>

namespace emberd {

/// The number that `text` writes in decimal, when `text` is exactly an optional '-' followed by
/// one or more digits '0' to '9' and the number lies within [smallest, largest]. Anything else
/// gives nothing: an empty text, blanks anywhere, a '+', a base prefix ("0x"), an exponent or a
/// fraction, any character after the digits, and a number outside the range (however many
/// digits it has; the reading never overflows). Leading zeros are allowed ("007" is 7).
std::optional<long long> parseDecimal(std::string_view text, long long smallest = LLONG_MIN,
                                      long long largest = LLONG_MAX);

}  // namespace emberd
