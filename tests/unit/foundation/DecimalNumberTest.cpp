// The strict decimal reader: what it takes, what it refuses, and its range.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "foundation/DecimalNumber.h"

namespace emberd {
namespace {

// Runs parseDecimal over texts with known answers, first with its default range, then with
// explicit bounds and with a view into a longer string. A text is either read as a whole or
// refused with std::nullopt; there is no partial result and no clamping to a bound.
TEST(DecimalNumber, TakesAnOptionalMinusAndDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<long long> number;
  };
  const Case cases[] = {
      {"0", 0},
      {"7", 7},
      {"007", 7},
      {"-12", -12},
      {"-0", 0},
      {"9223372036854775807", LLONG_MAX},
      {"-9223372036854775808", LLONG_MIN},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+5", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"\t7", std::nullopt},
      {"--5", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.5", std::nullopt},
      {"5x", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseDecimal(c.text), c.number) << "text <" << c.text << ">";
  }
}

TEST(DecimalNumber, RefusesNumbersOutsideTheRange) {
  EXPECT_EQ(parseDecimal("2147483647", INT_MIN, INT_MAX), INT_MAX);
  EXPECT_EQ(parseDecimal("-2147483648", INT_MIN, INT_MAX), INT_MIN);
  EXPECT_EQ(parseDecimal("2147483648", INT_MIN, INT_MAX), std::nullopt);
  // Well-formed texts that fail on the bounds alone: -1 is one below 0 and 65536 one above 65535,
  // while 65535 itself still belongs to the range.
  EXPECT_EQ(parseDecimal("-1", 0, 65535), std::nullopt);
  EXPECT_EQ(parseDecimal("65536", 0, 65535), std::nullopt);
  EXPECT_EQ(parseDecimal("65535", 0, 65535), 65535);
}

TEST(DecimalNumber, ReadsOnlyTheGivenPartOfALongerText) {
  std::string line = "12,34";
  // The view ends at a comma, not at a terminating zero, so the reader has to go by the view's
  // length; reading on would meet the comma and refuse.
  EXPECT_EQ(parseDecimal(std::string_view(line).substr(0, 2)), 12);
}

}  // namespace
}  // namespace emberd
