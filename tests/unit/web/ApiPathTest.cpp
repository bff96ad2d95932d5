// The paths of the JSON API's URIs: percent-decoding, and the file paths that must never leave
// their session.
#include <gtest/gtest.h>

#include "web/ApiPath.h"

namespace emberd {
namespace {

TEST(ApiPathTest, DecodesEscapesAndRefusesBrokenOnes) {
  EXPECT_EQ(ApiPath::decode("a%20b%C3%B6"), "a b\xC3\xB6");
  EXPECT_EQ(ApiPath::decode("100%25"), "100%");
  // "%00" is well formed, but it would put a NUL byte into the name, so it is refused like a cut
  // or non-hex escape.
  for (const char* broken : {"%", "%2", "%zz", "a%0", "%00", "a%00b"}) {
    EXPECT_FALSE(ApiPath::decode(broken)) << broken;
  }
}

TEST(ApiPathTest, FilePathsKeepTheirDirectories) {
  EXPECT_EQ(ApiPath::filePath("a/b%20c/d.txt"), "a/b c/d.txt");
  // Dots are refused only where a whole segment is "." or "..", so "..a" and ".d" are ordinary
  // names.
  EXPECT_EQ(ApiPath::filePath("..a/b..c/.d"), "..a/b..c/.d");
}

TEST(ApiPathTest, FilePathsThatCouldLeaveTheSessionAreRefused) {
  // The check has to hold for the decoded text: "%2e%2E" is ".." and "%2F" is a slash that would
  // add a separator.
  for (const char* path : {"", "/", "/a", "a/", "a//b", ".", "..", "a/..", "../a", "a/./b",
                           "%2e%2E", "%2E", "a%2Fb", "%2F", "a%00", "%"}) {
    EXPECT_FALSE(ApiPath::filePath(path)) << path;
  }
}

TEST(ApiPathTest, SegmentsOfARoute) {
  std::vector<std::string_view> parts = ApiPath::segments("/api/v1/sessions/x");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "api");
  EXPECT_EQ(parts[3], "x");
  EXPECT_TRUE(ApiPath::segments("/").empty());
}

}  // namespace
}  // namespace emberd
