// Tests of the webhook: the event's body and signature, and the sender's deliveries to a small
// HTTP receiver on 127.0.0.1 (headers, signature, order, retries after failures, giving up,
// the stop).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "daemon/WebhookMessage.h"
#include "daemon/WebhookSender.h"
#include "support/HookReceiver.h"
#include "support/Polling.h"

namespace emberd {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using Receiver = test_support::HookReceiver;
using test_support::Received;

/// Backoff in milliseconds, so that the retries of a test take no time worth waiting for.
WebhookSender::Timing quickTiming(std::chrono::milliseconds giveUpAfter = 60s) {
  // The first value is the wait before the first retry, which doubles after each further failure;
  // the second is the time after which a delivery is given up.
  return {10ms, giveUpAfter, 30s};
}

bool sameCounts(const WebhookSender::Counts& counts, long long ok, long long failed,
                long long dropped) {
  // Looks at all three numbers of one snapshot, so a test cannot mix counts taken at different
  // moments.
  return counts.ok == ok && counts.failed == failed && counts.dropped == dropped;
}

TEST(WebhookMessageTest, BodyHasTheEventItsTimeInUTCAndTheCallersJob) {
  const nlohmann::json job = {{"id", 12}, {"kind", "burn"}, {"state", "done"}};
  // Compared as exact text, order of the keys included, because the signature is computed over
  // these very bytes.
  EXPECT_EQ(webhookBody("job.done", 1799000000, job),
            R"({"event":"job.done","time":"2027-01-03T18:13:20Z",)"
            R"("job":{"id":12,"kind":"burn","state":"done"}})");
}

TEST(WebhookMessageTest, SignatureIsTheLowercaseHexHMACSHA256OfTheBody) {
  struct Case {
    const char* secret;
    const char* body;
    const char* signature;
  };
  const Case cases[] = {
      // RFC 4231, test case 2
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webhookSignature(c.secret, c.body), c.signature) << c.secret;
  }
}

TEST(WebhookSenderTest, PostsTheBodyWithItsEventAndSignatureInOrder) {
  // The receiver goes through its list of statuses and repeats the last one, so a single 200
  // answers both posts.
  Receiver receiver({200});
  WebhookSender sender(
      [&] {
        return WebhookSender::Target{receiver.url(), "s3cret"};
      },
      quickTiming());
  const std::string first = webhookBody("job.queued", 1799000000, {{"id", 1}});
  const std::string second = webhookBody("job.started", 1799000001, {{"id", 1}});
  sender.post("job.queued", first);
  sender.post("job.started", second);
  // Deliveries run on the sender's own thread, so the test waits for the counts before it looks at
  // the requests.
  ASSERT_TRUE(eventually([&] { return sameCounts(sender.counts(), 2, 0, 0); }));

  const std::vector<Received> received = receiver.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].requestLine, "POST /hook HTTP/1.1");
  EXPECT_EQ(received[0].body, first);
  EXPECT_EQ(received[1].body, second);
  for (const Received& request : received) {
    // A copy, because operator[] is not available on the const map of the request.
    std::map<std::string, std::string> headers = request.headers;
    EXPECT_EQ(headers["content-type"], "application/json");
    // Computed from the body as it arrived, so a change on the way would show as well.
    EXPECT_EQ(headers["x-emberd-signature"], "sha256=" + webhookSignature("s3cret", request.body));
    // rfind() with position 0 tests for a prefix and leaves the version after it open.
    EXPECT_EQ(headers["user-agent"].rfind("Emberd/", 0), 0u) << headers["user-agent"];
  }
  EXPECT_EQ(received[0].headers.at("x-emberd-event"), "job.queued");
  EXPECT_EQ(received[1].headers.at("x-emberd-event"), "job.started");
}

TEST(WebhookSenderTest, FailedDeliveryIsTriedAgainUntilTheReceiverTakesIt) {
  Receiver receiver({500, 503, 200});
  WebhookSender sender([&] { return WebhookSender::Target{receiver.url(), "k"}; }, quickTiming());
  const std::string body = webhookBody("job.done", 1799000000, {{"id", 7}});
  sender.post("job.done", body);
  // Posted while the first may still be failing. It must not overtake: the receiver sees the first
  // body three times, for 500, 503 and 200, and only then this one. That makes 4 requests, 2
  // failed and 2 taken.
  sender.post("job.failed", webhookBody("job.failed", 1799000000, {{"id", 8}}));
  ASSERT_TRUE(eventually([&] { return sameCounts(sender.counts(), 2, 2, 0); }))
      << sender.counts().ok << " " << sender.counts().failed;
  const std::vector<Received> received = receiver.received();
  ASSERT_EQ(received.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(received[i].body, body) << "attempt " << i;
  EXPECT_EQ(received[3].headers.at("x-emberd-event"), "job.failed") << "in the order of posting";
}

TEST(WebhookSenderTest, DeliveryIsDroppedOnceItsRetriesWouldPassTheLimit) {
  Receiver receiver({500});
  // 10 ms, then 20 and 40 ms: a fourth attempt would come after 70 ms, past the limit of 50.
  WebhookSender sender(
      [&] {
        return WebhookSender::Target{receiver.url(), "k"};
      },
      quickTiming(50ms));
  sender.post("job.done", "{}");
  ASSERT_TRUE(eventually([&] { return sender.counts().dropped == 1; }));
  // Each request the receiver saw was answered with 500, so the failures must equal its count,
  // while the delivery as a whole is dropped once.
  EXPECT_TRUE(sameCounts(sender.counts(), 0, receiver.count(), 1));
  // A range instead of exactly 3, because the time of the transfers counts on a real clock and a
  // slow machine reaches the limit after fewer attempts.
  EXPECT_GE(receiver.count(), 1u);
  EXPECT_LE(receiver.count(), 3u);
}

TEST(WebhookSenderTest, UnreachableReceiverIsAFailureToo) {
  std::string url;
  {
    // Lives just long enough to hand out a URL; after this block nobody listens on its port.
    Receiver gone({200});
    url = gone.url();
  }
  // One retry after 10 ms fits into the limit of 15; the next would come after 10 + 20 = 30 ms, so
  // the delivery is soon dropped.
  WebhookSender sender([&] { return WebhookSender::Target{url, "k"}; }, quickTiming(15ms));
  sender.post("job.done", "{}");
  ASSERT_TRUE(eventually([&] { return sender.counts().dropped == 1; }));
  EXPECT_GE(sender.counts().failed, 1);
  EXPECT_EQ(sender.counts().ok, 0);
}

TEST(WebhookSenderTest, StopBreaksOffATransferUnderWay) {
  Receiver receiver({0});
  WebhookSender sender(
      [&] {
        return WebhookSender::Target{receiver.url(), "k"};
      },
      {10ms, 1h, 2min});
  sender.post("job.done", "{}");
  // Makes sure that the request has reached the receiver; stopping earlier would test a queued
  // delivery instead of a running one.
  ASSERT_TRUE(eventually([&] { return receiver.count() == 1; }));
  EXPECT_TRUE(test_support::endsWithin([&] { sender.stop(); }, [] {}))
      << "the stop waits for the answer";
  EXPECT_EQ(sender.counts().ok, 0);
  // The broken-off transfer counts as dropped, as a queued one does.
  EXPECT_EQ(sender.counts().dropped, 1);
}

TEST(WebhookSenderTest, NoURLQueuesNothing) {
  WebhookSender sender([] { return WebhookSender::Target{"", "k"}; }, quickTiming());
  sender.post("job.done", "{}");
  // Stopping first ensures that no delivery can still change the counts. A post without a URL is
  // not even counted as dropped.
  sender.stop();
  EXPECT_TRUE(sameCounts(sender.counts(), 0, 0, 0));
}

TEST(WebhookSenderTest, StopEndsTheThreadAndDropsWhatIsQueued) {
  Receiver receiver({500});
  WebhookSender sender(
      [&] {
        return WebhookSender::Target{receiver.url(), "k"};
      },
      {1h, 2h, 30s});  // the first failure waits an hour for its retry
  sender.post("job.queued", "{}");
  sender.post("job.started", "{}");
  ASSERT_TRUE(eventually([&] { return sender.counts().failed == 1; }));
  sender.stop();
  // The first delivery is waiting for its retry and the second has not been tried, so there is one
  // failure, and both are dropped.
  EXPECT_TRUE(sameCounts(sender.counts(), 0, 1, 2));
  sender.post("job.done", "{}");
  EXPECT_EQ(sender.counts().dropped, 3) << "a post after the stop is dropped";
  // Neither the stop nor the late post caused another request.
  EXPECT_EQ(receiver.count(), 1u);
}

}  // namespace
}  // namespace emberd
