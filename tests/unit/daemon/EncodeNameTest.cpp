// Tests of the encoding of file names sent to the client.
#include <gtest/gtest.h>

#include "daemon/EncodeName.h"

namespace emberd {
namespace {

TEST(EncodeNameTest, EscapesWhatIsNotPlainPrintableASCII) {
  struct Case {
    const char* name;
    const char* encoded;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"", ""},
      {"a b\xC3\xA9", "a%20b%E9"},    // blank and e acute in UTF-8
      {"\xE2\x82\xAC", "%u20AC"},     // euro sign in UTF-8
      {"x\xE9y", "x%E9y"},            // a lone E9 is its own code
      {"\xE0\x80\x80", "%E0%80%80"},  // overlong form is read byte by byte
      {"\xE0\xA0\x80", "%u0800"},     // smallest real three-byte code
      {"100%", "100%25"},             // the escape character itself
      {"~!\x7F\x01", "~!%7F%01"},
      {"\xC1\x81", "%C1%81"},  // C1 never leads a sequence
      {"\xC3", "%C3"},         // cut-off sequence at the end
      {"\xEF\xBF", "%EF%BF"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(encodeName(c.name).cString(), c.encoded) << c.encoded;
  }
}

}  // namespace
}  // namespace emberd
