// Tests of the percent escapes, as the server decodes and encodes them.
#include <gtest/gtest.h>

#include "PercentEscapes.h"

namespace emberd::ember {
namespace {

TEST(PercentEscapes, EncodesArgumentsAsTheServerDecodesThem) {
  struct Case {
    const char* text;
    const char* encoded;
    bool exact;
  };
  const Case cases[] = {
      {"My Disc", "My%20Disc", true},
      {"100%", "100%25", true},
      {"a/b.txt", "a/b.txt", true},
      {"caf\xC3\xA9", "caf%E9", true},      // U+00E9 in UTF-8
      {"\xE2\x82\xAC", "%u20AC", true},     // the euro sign
      {"\xE9t\xE9", "%E9t%E9", true},       // Latin-1 bytes stand for themselves
      {"\xE0\x80\x80", "%E0%80%80", true},  // an overlong form is no character
      {"tab\there", "tab%09here", true},
      {"smile\xF0\x9F\x98\x80", "smile_", false},  // beyond U+FFFF the protocol has no escape
      {"", "", true},
  };
  for (const auto& c : cases) {
    bool exact = !c.exact;
    EXPECT_EQ(encodeArgument(c.text, &exact), c.encoded) << c.text;
    EXPECT_EQ(exact, c.exact) << c.text;
  }
}

TEST(PercentEscapes, DecodesNamesTheServerSends) {
  struct Case {
    const char* name;
    const char* decoded;
  };
  const Case cases[] = {
      {"My%20Disc", "My Disc"}, {"%u20AC", "\xE2\x82\xAC"},
      {"%E9", "\xC3\xA9"},      {"caf%e9", "caf\xC3\xA9"},
      {"50%", "50%"},  // an escape cut off at the end stays as written
      {"%zz", "%zz"},           {"%u12", "%u12"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeName(c.name), c.decoded) << c.name;
}

TEST(PercentEscapes, EncodedTextHoldsNoBlankOrControlCharacter) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  for (unsigned char c : encodeArgument(all)) EXPECT_GT(c, ' ');
}

}  // namespace
}  // namespace emberd::ember
