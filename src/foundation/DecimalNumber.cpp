// The strict decimal reader: sign, digits, range, nothing else.
#include "foundation/DecimalNumber.h"

namespace emberd {

std::optional<long long> parseDecimal(std::string_view text, long long smallest,
                                      long long largest) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range reaches LLONG_MIN.
  long long number = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    int value = digit - '0';
    if (number < (LLONG_MIN + value) / 10) return std::nullopt;
    number = number * 10 - value;
  }
  if (!negative) {
    if (number == LLONG_MIN) return std::nullopt;
    number = -number;
  }
  if (number < smallest || number > largest) return std::nullopt;
  return number;
}

}  // namespace emberd
