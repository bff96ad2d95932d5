// Waiting in a device queue: who goes on at once, which ranks a waiting client is told as the
// connections ahead of it leave, how a client gives up waiting, and the order by priority,
// aging and time with held entries passed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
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
  // One scripted second of waiting: `meanwhile` runs first, if it is set, and `clientSpoke` is
  // then reported as the client's answer.
  struct Step {
    std::function<void()> meanwhile;
    bool clientSpoke = false;
  };

  ScriptedClient(int id, std::vector<Step> steps) : id_(id), steps_(std::move(steps)) {}

  int connectionId() const override { return id_; }
  void tellRank(int placesToGo) override { ranks.push_back(placesToGo); }
  // The length of the wait is ignored, so no real time passes. Each call uses up one step. Running
  // past the script throws, which ends a wait that would otherwise loop for good and makes the
  // test fail with that message.
  bool cancelledWithin(int) override {
    if (waits >= steps_.size()) throw new Exception("the client waited longer than scripted");
    const Step& step = steps_[waits++];
    if (step.meanwhile) step.meanwhile();
    return step.clientSpoke;
  }

  std::vector<int> ranks;
  // Counts the seconds waited so far and is at the same time the index of the next step, so 0
  // after a wait means the client was served without waiting.
  size_t waits = 0;

 private:
  int id_;
  std::vector<Step> steps_;
};

class ServiceQueueTest : public ::testing::Test {
 protected:
  // The ids 1, 2 and 3 get the zero-based positions 0, 1 and 2. With room for four entries, one
  // place stays free.
  void SetUp() override {
    for (int id : {1, 2, 3}) queue.enter(id);
  }
  // The returned step runs inside waitForService, from within cancelledWithin, so the queue
  // changes while the wait is under way.
  std::function<void()> leaves(int id) {
    return [this, id] { queue.leave(id); };
  }
  /// Waits as `client`; the message of an Exception when one escapes.
  std::string wait(ScriptedClient& client, int lastAllowed, bool& cancelled) {
    // `cancelled` is assigned only when waitForService returns. If an Exception escapes, it keeps
    // the caller's value, which is why the tests preset it to the opposite of what they expect.
    return test_support::messageOf([&] { cancelled = queue.waitForService(client, lastAllowed); });
  }

  ServiceQueue queue{4};
};

TEST_F(ServiceQueueTest, TheFirstEntriesGoOnAtOnceWithoutARank) {
  // `lastAllowed` is the highest zero-based position that may go on: 0 serves one writer, 1 serves
  // two. The empty script turns a single second of waiting into an Exception.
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
  // Id 3 starts at position 2 and is told 2. When 1 leaves it stands at position 1 and is told 1.
  // When 2 leaves it reaches position 0 and goes on, without being told a rank of 0.
  ScriptedClient third(3, {{leaves(1)}, {leaves(2)}});
  bool cancelled = true;
  EXPECT_EQ(wait(third, 0, cancelled), "");
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(third.ranks, (std::vector<int>{2, 1}));
  EXPECT_EQ(third.waits, 2u);
}

TEST_F(ServiceQueueTest, ARankIsToldOnlyWhenTheClientMovesUp) {
  // The two idle seconds at the start must not repeat the rank 2. The entry directly ahead leaves
  // first here, which moves the client up just as the head of the queue leaving does.
  ScriptedClient third(3, {{nullptr}, {nullptr}, {leaves(2)}, {leaves(1)}});
  bool cancelled = true;
  EXPECT_EQ(wait(third, 0, cancelled), "");
  EXPECT_EQ(third.ranks, (std::vector<int>{2, 1}));
}

TEST_F(ServiceQueueTest, TheThirdOfTwoWritersWaitsForOnePlace) {
  // The rank is the distance to the last served position, not the position itself: position 2 with
  // `lastAllowed` 1 gives one place to go.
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
  // In the same second id 1 leaves, which puts id 2 at position 0, and the client speaks. The
  // answer has to be looked at before the new position, or the cancelled client would be given the
  // writer.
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
  // Position 3 is within `lastAllowed` 3, so the entry is made and marked as served at once.
  // Served entries sort before waiting ones, which moves id 4 from the end to the front.
  EXPECT_TRUE(queue.enterIfServed(4, 3));
  const std::vector<ServiceQueue::Entry> entries = queue.entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].id, 4) << "it went on: it stands with the served entries, first";
  EXPECT_TRUE(entries[0].served);
  // With 9 as the limit no position in a queue of four could be too far back, so the refusal can
  // come only from the queue being full.
  EXPECT_FALSE(queue.enterIfServed(5, 9)) << "a full queue takes nobody";
  EXPECT_EQ(queue.count(), 4);
}

/// A queue on a clock the test sets: entries by priority, aging and time.
class PriorityQueueTest : public ::testing::Test {
 protected:
  std::vector<int> order() const {
    std::vector<int> ids;
    for (const ServiceQueue::Entry& entry : queue.entries()) ids.push_back(entry.id);
    return ids;
  }
  /// Lets `id` go on at once (it stands within the `lastAllowed` first); false when it had to
  /// wait, which the client here never does.
  bool goesOn(int id, int lastAllowed) {
    // The one scripted step makes the client speak, so an entry that has to wait comes back as
    // cancelled after one second instead of throwing. Cancelling leaves the entry in the queue, so
    // a test can ask again for the same id.
    ScriptedClient client(id, {{nullptr, true}});
    return !queue.waitForService(client, lastAllowed) && client.waits == 0;
  }

  // The queue reads this through its clock function, so a test moves time by assigning to it. It
  // is declared before `queue` and so has its value before the queue is built.
  time_t now = 1000000;
  ServiceQueue queue{8, [this] { return now; }};
};

TEST_F(PriorityQueueTest, TheHighestPriorityFirstThenTheLongestWaiting) {
  struct Case {
    const char* what;
    int agingStep;
    std::vector<std::pair<int, time_t>> entries;  // priority and seconds after the start
    time_t asked;                                 // seconds after the start
    std::vector<int> expected;                    // the ids (1-based, in order of entering)
  };
  // An entry gains one priority for each aging step it has waited, and a step of 0 turns this off.
  // With 600, priority 2 after 2400 seconds counts as 2 + 4 = 6 and passes a new 5. After 1500
  // seconds it is still below 5. After 1800 it is 2 + 3 = 5, a tie that the earlier entry wins.
  const Case cases[] = {
      {"one priority: first come, first served", 0, {{5, 0}, {5, 10}, {5, 20}}, 30, {1, 2, 3}},
      {"a higher priority goes first", 0, {{5, 0}, {5, 10}, {9, 20}}, 30, {3, 1, 2}},
      {"the same priority by time", 0, {{3, 0}, {7, 10}, {7, 20}, {3, 30}}, 40, {2, 3, 1, 4}},
      {"without aging an old low entry stays behind", 0, {{2, 0}, {5, 2400}}, 2400, {2, 1}},
      {"aging lifts an old low entry over a new high one", 600, {{2, 0}, {5, 2400}}, 2400, {1, 2}},
      {"aging not far enough yet", 600, {{2, 0}, {5, 1500}}, 1500, {2, 1}},
      {"an equal effective priority goes by time", 600, {{2, 0}, {5, 1800}}, 1800, {1, 2}},
  };
  for (const Case& c : cases) {
    ServiceQueue fresh(8, [this] { return now; });
    fresh.setAgingStep(c.agingStep);
    const time_t start = now;
    int id = 0;
    for (const auto& [priority, at] : c.entries) {
      now = start + at;
      fresh.enter(++id, priority);
    }
    // The order is asked at this moment, not at the last entering: in the first case that is 10
    // seconds after the third entry came.
    now = start + c.asked;
    std::vector<int> ids;
    for (const ServiceQueue::Entry& entry : fresh.entries()) ids.push_back(entry.id);
    EXPECT_EQ(ids, c.expected) << c.what;
    // The clock goes back to the start, so the offsets of the next case count from the same
    // moment.
    now = start;
  }
}

TEST_F(PriorityQueueTest, AServedEntryKeepsItsPlaceBeforeALaterHigherOne) {
  queue.enter(1, 5);
  ASSERT_TRUE(goesOn(1, 0));
  queue.enter(2, 9);
  EXPECT_EQ(order(), (std::vector<int>{1, 2}));
  // This attempt ends as cancelled, but id 2 stays queued, so it can go on once id 1 has left.
  EXPECT_FALSE(goesOn(2, 0)) << "the one writer is taken";
  queue.leave(1);
  EXPECT_TRUE(goesOn(2, 0));
}

TEST_F(PriorityQueueTest, AHeldEntryKeepsItsPlaceAndIsPassed) {
  queue.enter(1, 5);
  ASSERT_TRUE(goesOn(1, 0));
  queue.enter(2, 5);
  queue.enter(3, 5);
  ASSERT_TRUE(queue.setHeld(2, true));
  EXPECT_FALSE(queue.setHeld(4, true)) << "no such entry";

  // Id 1 is served and id 2 is held, so id 3 stands third but has one place to go. When id 1
  // leaves, id 3 passes the held entry and takes the writer.
  ScriptedClient third(3, {{[this] { queue.leave(1); }}});
  EXPECT_FALSE(queue.waitForService(third, 0));
  EXPECT_EQ(third.ranks, (std::vector<int>{1})) << "the held entry ahead is not counted";

  const std::vector<ServiceQueue::Entry> entries = queue.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, 3);
  EXPECT_TRUE(entries[0].served);
  EXPECT_EQ(entries[1].id, 2);
  EXPECT_TRUE(entries[1].held);
  EXPECT_FALSE(entries[1].served);

  queue.leave(3);
  EXPECT_FALSE(goesOn(2, 0)) << "a held entry does not go on while the writer is free";
  // The hold is lifted during the first second. Id 2 is then alone in the queue, so it goes
  // straight from held to served and there is no rank to tell in between.
  ScriptedClient second(2, {{[this] { queue.setHeld(2, false); }}});
  EXPECT_FALSE(queue.waitForService(second, 0));
  EXPECT_EQ(second.ranks, std::vector<int>{}) << "held, it is told no rank";
}

TEST_F(PriorityQueueTest, AHeldEntryAheadIsPassedByTheNextOnes) {
  // The clock stands still in this test, so aging adds nothing and the order rests on the
  // priorities 9 and 5, until serving id 2 puts it in front.
  queue.setAgingStep(600);
  queue.enter(1, 9);
  queue.enter(2, 5);
  queue.setHeld(1, true);
  EXPECT_EQ(order(), (std::vector<int>{1, 2})) << "held, it keeps its place";
  EXPECT_TRUE(goesOn(2, 0));
  EXPECT_EQ(order(), (std::vector<int>{2, 1}));
}

TEST_F(PriorityQueueTest, AnEntryThatGoesOnAtOncePassesAHeldOneOnly) {
  queue.enter(1, 5);
  ASSERT_TRUE(queue.setHeld(1, true));
  EXPECT_EQ(queue.countNotHeld(), 0);
  EXPECT_TRUE(queue.enterIfServed(2, 0)) << "the held entry waits for nothing it could take";
  EXPECT_EQ(queue.countNotHeld(), 1);
  queue.setHeld(1, false);
  // Two entries that are not held stand ahead, the served id 2 and the released id 1. Id 3 would
  // come to position 2, beyond the limit of 1.
  EXPECT_FALSE(queue.enterIfServed(3, 1)) << "the released entry waits for the next writer";
}

}  // namespace
}  // namespace emberd
