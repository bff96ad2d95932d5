// The numbers of command arguments. Every one is read by the strict decimal reader, so that a
// text such as "0x10", "1e3", "+5" or a number beyond its range is refused instead of being
// read in part or wrapped.
#pragma once

#include <climits>
#include <optional>

#include "daemon/CommandLine.h"

namespace emberd {

/// Argument `index` as a decimal number within [smallest, largest]; none when it is absent or
/// is not exactly such a number.
std::optional<long long> decimalArgument(const CommandLine& command, int index,
                                         long long smallest = INT_MIN, long long largest = INT_MAX);

/// Argument `index` as an octal file mode: octal digits only, at most INT_MAX; none otherwise.
std::optional<int> modeArgument(const CommandLine& command, int index);

/// Argument `index` as the byte count an upload announces: 0 up to the largest 64-bit count;
/// none otherwise.
std::optional<long long> uploadLengthArgument(const CommandLine& command, int index);

}  // namespace emberd
