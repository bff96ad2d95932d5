// The bound of new accounts per peer address and per mail address, on a clock of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "daemon/NewAccountLimit.h"
#include "foundation/Exception.h"

namespace emberd {
namespace {

using namespace std::chrono_literals;
using Clock = NewAccountLimit::Clock;

// Replaces the clock of the limit with one that moves only when a test changes current, so an hour
// passes in an instant. The tests go through admitted(), which turns an admission or a thrown
// refusal into a text; the two refusal texts tell whether the peer's or the mail address's bound
// was hit.
class TestLimit : public NewAccountLimit {
 public:
  using NewAccountLimit::NewAccountLimit;
  Clock::time_point current{};

 protected:
  Clock::time_point now() override { return current; }
};

/// "OK" when the account is admitted, else the refusal's text.
std::string admitted(TestLimit& limit, const std::string& peer, const std::string& mail) {
  try {
    limit.admit(peer, mail);
    return "OK";
  } catch (Exception* e) {
    // The refusal is thrown as a pointer and has to be freed here.
    std::unique_ptr<Exception> owned(e);
    return owned->message.cString();
  }
}

constexpr const char* kPeerRefusal = "Too many new accounts from your address; try again later.";
constexpr const char* kMailRefusal =
    "Too many new accounts for this e-mail address; try again later.";

TEST(NewAccountLimitTest, ThreeAnHourFromOneAddressThenAgainAfterTheHour) {
  TestLimit limit;
  for (int i = 0; i < NewAccountLimit::kPerWindow; ++i) {
    // A different mail address each time, so that only the peer's bound can be reached.
    EXPECT_EQ(admitted(limit, "192.0.2.1", "a" + std::to_string(i) + "@example.org"), "OK");
  }
  EXPECT_EQ(admitted(limit, "192.0.2.1", "z@example.org"), kPeerRefusal);
  EXPECT_EQ(admitted(limit, "192.0.2.2", "z@example.org"), "OK") << "another address";
  // Exactly one window later the first admissions no longer count; not a tick more is needed.
  limit.current += NewAccountLimit::kWindow;
  EXPECT_EQ(admitted(limit, "192.0.2.1", "y@example.org"), "OK");
}

TEST(NewAccountLimitTest, OneMailAddressGetsThreeAnHourFromAnyAddresses) {
  TestLimit limit;
  // Three spellings of one address share one count, since case is ignored.
  const char* mails[] = {"victim@example.org", "Victim@Example.org", "VICTIM@example.org"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(admitted(limit, "198.51.100." + std::to_string(i), mails[i]), "OK");
  }
  EXPECT_EQ(admitted(limit, "198.51.100.9", "victim@example.org"), kMailRefusal);
  EXPECT_EQ(admitted(limit, "198.51.100.9", "other@example.org"), "OK")
      << "the refusal counted nothing for the address";
}

TEST(NewAccountLimitTest, TablesStayBounded) {
  // At most 4 entries per table, against 100 different peers and mail addresses.
  TestLimit limit(4);
  for (int i = 0; i < 100; ++i) {
    // Gives each admission its own time, so that it is clear which entries are the latest.
    limit.current += 1s;
    EXPECT_EQ(admitted(limit, "198.51.100." + std::to_string(i), std::to_string(i) + "@x"), "OK");
  }
  // The latest are remembered.
  EXPECT_EQ(admitted(limit, "198.51.100.99", "99@x"), "OK");
  EXPECT_EQ(admitted(limit, "198.51.100.99", "99@x"), "OK");
  // The loop admitted this pair once and the two lines above twice more, which makes three. Peer
  // and mail address are both at their bound now, and the peer's refusal is the one reported.
  EXPECT_EQ(admitted(limit, "198.51.100.99", "99@x"), kPeerRefusal);
}

}  // namespace
}  // namespace emberd
