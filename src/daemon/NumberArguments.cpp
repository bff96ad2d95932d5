// The numbers of command arguments, all through the strict decimal reader.
#include "daemon/NumberArguments.h"

#include <string_view>

#include "foundation/DecimalNumber.h"

namespace emberd {

namespace {

// INT_MAX written in octal digits, read as a decimal number.
constexpr long long kLargestModeDigits = 17777777777LL;

}  // namespace

std::optional<long long> decimalArgument(const CommandLine& command, int index, long long smallest,
                                         long long largest) {
  return parseDecimal(command.argument(index), smallest, largest);
}

// A text of octal digits reads larger in decimal exactly when it reads larger in octal, so the
// decimal reader checks the form and the range at once; what is left is the digits 8 and 9
// (and the sign, which it allows).
std::optional<int> modeArgument(const CommandLine& command, int index) {
  const std::string_view text = command.argument(index);
  if (!parseDecimal(text, 0, kLargestModeDigits)) return std::nullopt;
  int mode = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '7') return std::nullopt;
    mode = mode * 8 + (digit - '0');
  }
  return mode;
}

std::optional<long long> uploadLengthArgument(const CommandLine& command, int index) {
  return parseDecimal(command.argument(index), 0, LLONG_MAX);
}

}  // namespace emberd
