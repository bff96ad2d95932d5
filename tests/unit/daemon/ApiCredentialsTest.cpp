// The Basic credentials of the JSON API: their decoding, and the rule that they count only on the
// TLS port or from the loopback address.
#include <gtest/gtest.h>

#include "daemon/ApiCredentials.h"

namespace emberd {
namespace {

TEST(ApiCredentialsTest, BasicHeaderGivesAccountAndPassword) {
  // "anna:se:cret" in base64: the first colon ends the account.
  std::optional<ApiCredentials> credentials = ApiCredentials::parse("Basic YW5uYTpzZTpjcmV0");
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->account, "anna");
  EXPECT_EQ(credentials->password, "se:cret");
  EXPECT_TRUE(ApiCredentials::parse("basic YW5uYTpzZTpjcmV0"));
}

TEST(ApiCredentialsTest, MalformedHeadersGiveNothing) {
  for (const char* header : {"", "Basic", "Basic ", "Bearer YW5uYTpzZWNyZXQ=", "Basic YW5uYQ==",
                             "Basic OnNlY3JldA==", "Basic YW5u!!==", "Basic YW5uYTpzZWNyZXQ"}) {
    EXPECT_FALSE(ApiCredentials::parse(header)) << header;
  }
}

TEST(ApiCredentialsTest, AcceptedOnlyOverTlsOrFromLoopback) {
  struct Case {
    const char* peer;
    bool secure;
    bool accepted;
  };
  for (const Case& c :
       {Case{"127.0.0.1", false, true}, Case{"127.8.9.10", false, true}, Case{"::1", false, true},
        Case{"::ffff:127.0.0.1", false, true}, Case{"192.168.1.20", false, false},
        Case{"10.0.0.1", false, false}, Case{"::ffff:10.0.0.1", false, false},
        Case{"fe80::1", false, false}, Case{"unknown", false, false},
        Case{"192.168.1.20", true, true}, Case{"2001:db8::1", true, true}}) {
    EXPECT_EQ(ApiCredentials::acceptedFrom(c.peer, c.secure), c.accepted)
        << c.peer << (c.secure ? " over TLS" : " plain");
  }
}

}  // namespace
}  // namespace emberd
