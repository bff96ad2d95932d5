// Tests of the login throttle: the growing delay of a peer's wrong passwords, what a success
// forgets, and parallel attempts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "daemon/LoginThrottle.h"
#include "foundation/Exception.h"

namespace emberd {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

/// A throttle on a clock of its own. By default a sleep moves the clock on, as for one client
/// that waits for each answer; with `clockStands` the clock stays, as for parallel connections
/// that all try at the same moment. Every sleep is recorded.
class TestThrottle : public LoginThrottle {
 public:
  using LoginThrottle::LoginThrottle;

  Clock::time_point current{};
  bool clockStands = false;
  std::vector<Clock::time_point> sleeps;

 protected:
  Clock::time_point now() override { return current; }
  void sleepUntil(Clock::time_point when) override {
    sleeps.push_back(when);
    if (!clockStands) current = std::max(current, when);
  }
};

/// What a wrong password's attempt threw, with "(untried) " in front when the throttle refused
/// it without trying the password.
std::string refusalOf(TestThrottle& throttle, const std::string& peer, const std::string& account) {
  bool tried = false;
  try {
    throttle.attempt(peer, account, [&] {
      tried = true;
      return "Invalid password.";
    });
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    return tried ? owned->message.cString() : "(untried) " + std::string(owned->message.cString());
  }
  return "(accepted)";
}

void fail(TestThrottle& throttle, const std::string& peer, const std::string& account = "anna") {
  EXPECT_EQ(refusalOf(throttle, peer, account), "Invalid password.");
}

void succeed(TestThrottle& throttle, const std::string& peer, const std::string& account = "anna") {
  throttle.attempt(peer, account, []() -> const char* { return nullptr; });
}

TEST(LoginThrottleTest, TwentyWrongPasswordsFromOnePeerTakeMoreThanAMinute) {
  TestThrottle throttle;
  for (int i = 0; i < 20; ++i) fail(throttle, "192.0.2.1");
  EXPECT_GE(throttle.current - Clock::time_point{}, 60s);
}

TEST(LoginThrottleTest, DelayGrowsFromAQuarterSecondToAFewSeconds) {
  struct Case {
    int failures;
    std::chrono::milliseconds delay;
  };
  const Case cases[] = {{1, 250ms},  {2, 500ms},  {3, 1000ms},   {4, 2000ms},
                        {5, 4000ms}, {6, 4000ms}, {1000, 4000ms}};
  for (const Case& c : cases) {
    EXPECT_EQ(LoginThrottle::delayAfter(c.failures), c.delay) << c.failures;
  }
}

TEST(LoginThrottleTest, SuccessForgetsThePeerAndOtherPeersAreNotSlowed) {
  TestThrottle throttle;
  for (int i = 0; i < 5; ++i) fail(throttle, "192.0.2.1");
  Clock::time_point before = throttle.current;
  succeed(throttle, "192.0.2.2");
  EXPECT_EQ(throttle.current, before) << "another peer goes ahead at once";

  succeed(throttle, "192.0.2.1");
  EXPECT_EQ(throttle.peerCount(), 0u);
  EXPECT_EQ(throttle.accountCount(), 0u);
  before = throttle.current;
  fail(throttle, "192.0.2.1");
  EXPECT_EQ(throttle.current - before, 250ms) << "the delay starts again from the first";
}

TEST(LoginThrottleTest, LoggingIntoOnesOwnAccountDoesNotResetTheGuessesAtAnother) {
  TestThrottle throttle;
  for (int i = 0; i < 5; ++i) {
    fail(throttle, "192.0.2.1", "victim");
    succeed(throttle, "192.0.2.1", "own");
  }
  EXPECT_GE(throttle.current - Clock::time_point{}, 7750ms) << "0.25 + 0.5 + 1 + 2 + 4 seconds";
  EXPECT_EQ(throttle.peerCount(), 1u);
}

TEST(LoginThrottleTest, GuessesAtOneAccountFromManyAddressesAreSlowedAsFromOne) {
  TestThrottle throttle;
  for (int i = 0; i < 20; ++i) fail(throttle, "198.51.100." + std::to_string(i), "victim");
  EXPECT_GE(throttle.current - Clock::time_point{}, 60s);
  // Another account from a fresh address goes ahead at once.
  Clock::time_point before = throttle.current;
  succeed(throttle, "203.0.113.1", "other");
  EXPECT_EQ(throttle.current, before);
}

TEST(LoginThrottleTest, ParallelGuessesBeyondTheLongestWaitAreRefusedUntried) {
  TestThrottle throttle;
  throttle.clockStands = true;
  std::vector<std::string> refusals;
  for (int i = 0; i < 12; ++i) {
    refusals.push_back(refusalOf(throttle, "198.51.100." + std::to_string(i), "victim"));
  }
  const std::string busy = std::string("(untried) ") + LoginThrottle::kBusyRefusal;
  EXPECT_EQ(refusals.front(), "Invalid password.");
  EXPECT_EQ(refusals.back(), busy);
  ASSERT_FALSE(throttle.sleeps.empty());
  EXPECT_LE(*std::max_element(throttle.sleeps.begin(), throttle.sleeps.end()) - throttle.current,
            LoginThrottle::kMaxWait + LoginThrottle::kMaxDelay)
      << "nobody waits without end";
}

TEST(LoginThrottleTest, ParallelAttemptsOfOnePeerQueueUp) {
  TestThrottle throttle;
  throttle.clockStands = true;
  for (int i = 0; i < 6; ++i) fail(throttle, "192.0.2.1");
  // Six attempts made at one moment on six connections: each waits for the one before it, so
  // the last is answered no sooner than if they had come one after the other.
  ASSERT_FALSE(throttle.sleeps.empty());
  EXPECT_TRUE(std::is_sorted(throttle.sleeps.begin(), throttle.sleeps.end()));
  EXPECT_GE(throttle.sleeps.back() - throttle.current, 4s);
}

TEST(LoginThrottleTest, QuietPeerIsForgottenAfterAWhile) {
  TestThrottle throttle;
  for (int i = 0; i < 5; ++i) fail(throttle, "192.0.2.1");
  throttle.current += LoginThrottle::kForgetAfter + 1s;
  Clock::time_point before = throttle.current;
  fail(throttle, "192.0.2.1");
  EXPECT_EQ(throttle.current - before, 250ms);
}

TEST(LoginThrottleTest, FaultsOfTheServerAreNoGuesses) {
  TestThrottle throttle;
  for (int i = 0; i < 5; ++i) {
    try {
      throttle.attempt("192.0.2.1", "anna",
                       []() -> const char* { throw new Exception("Cannot open x."); });
    } catch (Exception* e) {
      EXPECT_STREQ(e->message.cString(), "Cannot open x.");
      delete e;
    }
  }
  EXPECT_EQ(throttle.current, Clock::time_point{});
  EXPECT_EQ(throttle.peerCount(), 0u);
}

TEST(LoginThrottleTest, TableOfPeersStaysBoundedAndKeepsTheLatest) {
  TestThrottle throttle(8);
  for (int i = 0; i < 100; ++i) {
    fail(throttle, "198.51.100." + std::to_string(i), "user" + std::to_string(i));
  }
  EXPECT_EQ(throttle.peerCount(), 8u);
  EXPECT_EQ(throttle.accountCount(), 8u);
  Clock::time_point before = throttle.current;
  fail(throttle, "198.51.100.99", "user99");
  EXPECT_EQ(throttle.current - before, 500ms) << "the latest peer is still remembered";
}

}  // namespace
}  // namespace emberd
