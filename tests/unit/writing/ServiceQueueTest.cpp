// First-come first-served waiting in a device queue: who goes on at once, which ranks a waiting
// client is told as the connections ahead of it leave, and how a client gives up waiting.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "net/QueueClient.h"
#include "net/ServiceQueue.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

using test_support::messageOf;

/// A connection without a socket: every one-second wait runs the next scripted step (what
/// happens meanwhile in the queue) and reports whether the client sent anything.
class ScriptedClient : public QueueClient {
 public:
  struct Step {
    std::function<void()> meanwhile;
    bool clientSpoke = false;
  };

  ScriptedClient(int id, std::vector<Step> steps) : id_(id), steps_(std::move(steps)) {}

  int connectionId() const override { return id_; }
  void tellRank(int placesToGo) override { ranks.push_back(placesToGo); }
  bool cancelledWithin(int) override {
    if (waits >= steps_.size()) throw new Exception("the client waited longer than scripted");
    const Step& step = steps_[waits++];
    if (step.meanwhile) step.meanwhile();
    return step.clientSpoke;
  }

  std::vector<int> ranks;
  size_t waits = 0;

 private:
  int id_;
  std::vector<Step> steps_;
};

class ServiceQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int id : {1, 2, 3}) queue.enter(id);
  }
  std::function<void()> leaves(int id) {
    return [this, id] { queue.leave(id); };
  }
  /// Waits as `client`; the message of an Exception when one escapes.
  std::string wait(ScriptedClient& client, int lastAllowed, bool& cancelled) {
    return test_support::messageOf([&] { cancelled = queue.waitForService(client, lastAllowed); });
  }

  ServiceQueue queue{4};
};

TEST_F(ServiceQueueTest, TheFirstEntriesGoOnAtOnceWithoutARank) {
  for (int lastAllowed : {0, 1}) {
    ScriptedClient first(1, {});
    bool cancelled = true;
    EXPECT_EQ(wait(first, lastAllowed, cancelled), "") << lastAllowed;
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(first.ranks.empty());
  }
  ScriptedClient second(2, {});
  bool cancelled = true;
  EXPECT_EQ(wait(second, 1, cancelled), "") << "two writers: the second goes on as well";
  EXPECT_FALSE(cancelled);
}

TEST_F(ServiceQueueTest, TheThirdOfOneWriterIsToldItsRankAsTheOthersLeave) {
  ScriptedClient third(3, {{leaves(1)}, {leaves(2)}});
  bool cancelled = true;
  EXPECT_EQ(wait(third, 0, cancelled), "");
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(third.ranks, (std::vector<int>{2, 1}));
  EXPECT_EQ(third.waits, 2u);
}

TEST_F(ServiceQueueTest, ARankIsToldOnlyWhenTheClientMovesUp) {
  ScriptedClient third(3, {{nullptr}, {nullptr}, {leaves(2)}, {leaves(1)}});
  bool cancelled = true;
  EXPECT_EQ(wait(third, 0, cancelled), "");
  EXPECT_EQ(third.ranks, (std::vector<int>{2, 1}));
}

TEST_F(ServiceQueueTest, TheThirdOfTwoWritersWaitsForOnePlace) {
  ScriptedClient third(3, {{leaves(2)}});
  bool cancelled = true;
  EXPECT_EQ(wait(third, 1, cancelled), "");
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(third.ranks, (std::vector<int>{1}));
}

TEST_F(ServiceQueueTest, AClientThatSpeaksStopsWaitingAndKeepsItsPlaceForTheCaller) {
  ScriptedClient third(3, {{nullptr, true}});
  bool cancelled = false;
  EXPECT_EQ(wait(third, 0, cancelled), "");
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(queue.positionOf(3), 2) << "leaving the queue is the caller's part";
}

TEST_F(ServiceQueueTest, CancellationWinsOverATurnThatCameMeanwhile) {
  ScriptedClient second(2, {{leaves(1), true}});
  bool cancelled = false;
  EXPECT_EQ(wait(second, 0, cancelled), "");
  EXPECT_TRUE(cancelled);
}

TEST_F(ServiceQueueTest, LeavingMovesTheLaterEntriesUpInOrder) {
  queue.leave(2);
  EXPECT_EQ(queue.positionOf(1), 0);
  EXPECT_EQ(queue.positionOf(3), 1);
  EXPECT_EQ(queue.positionOf(2), 2) << "an absent number stands at the count";
  queue.leave(2);
  EXPECT_EQ(queue.count(), 2) << "leaving a queue one is not in changes nothing";
}

TEST_F(ServiceQueueTest, AFullQueueRefusesAndKeepsItsEntries) {
  queue.enter(4);
  EXPECT_EQ(messageOf([&] { queue.enter(5); }, "a fifth entry was accepted"),
            "too many users at the same time");
  EXPECT_EQ(queue.count(), 4);
  EXPECT_EQ(queue.positionOf(4), 3);
}

TEST_F(ServiceQueueTest, AnEntryThatWouldWaitIsNotMade) {
  // Three entries: a fourth would stand at position 3.
  EXPECT_FALSE(queue.enterIfServed(4, 2)) << "it would pass nobody, but wait behind three";
  EXPECT_EQ(queue.count(), 3);
  EXPECT_TRUE(queue.enterIfServed(4, 3));
  EXPECT_EQ(queue.positionOf(4), 3);
  EXPECT_FALSE(queue.enterIfServed(5, 9)) << "a full queue takes nobody";
  EXPECT_EQ(queue.count(), 4);
}

}  // namespace
}  // namespace emberd
