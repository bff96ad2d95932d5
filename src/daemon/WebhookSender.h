// WebhookSender: the queue and thread that deliver the daemon's events to the configured webhook
// (webhookURL), signed with webhookSecret, retried with backoff, counted for /metrics.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace emberd {

/// Delivers events as HTTP POSTs (libcurl) from a thread of its own, so that whoever posts an
/// event never waits for the receiver. Each POST carries the JSON body with the headers
/// "Content-Type: application/json", "X-Emberd-Event: EVENT" and "X-Emberd-Signature:
/// sha256=HEX" (webhookSignature of the body under the secret). A 2xx answer delivers it;
/// anything else (another status, no connection, a timeout) is a failure, logged and tried
/// again after the backoff (`firstRetry`, doubling each time) until `giveUpAfter` has passed
/// since the post, when it is dropped with a log line. Deliveries go out one at a time in the
/// order of their posts, so a receiver sees the events in order. The URL and secret are those
/// of the moment of the post; with no URL an event is not queued at all. The thread starts at
/// the first event and ends with stop() (or the destructor), which gives up what is still
/// queued (counted as dropped) and breaks off a transfer under way.
class WebhookSender {
 public:
  struct Target {
    std::string url;  // empty: no webhook
    std::string secret;
  };
  struct Timing {
    std::chrono::milliseconds firstRetry{5000};
    std::chrono::milliseconds giveUpAfter{std::chrono::hours(1)};
    std::chrono::milliseconds requestTimeout{30000};  // one attempt, connection included
  };
  /// Delivered (ok), failed attempts (failed), given up (dropped), since the start.
  struct Counts {
    long long ok = 0;
    long long failed = 0;
    long long dropped = 0;
  };

  /// The daemon's sender: the target is webhookURL and webhookSecret of the configuration.
  WebhookSender();
  WebhookSender(std::function<Target()> target, Timing timing);
  ~WebhookSender();
  WebhookSender(const WebhookSender&) = delete;
  WebhookSender& operator=(const WebhookSender&) = delete;

  /// Queues `body` as the event `event` for the current target; returns at once.
  void post(const std::string& event, const std::string& body);
  /// Ends the thread, dropping what is still queued; later posts are dropped too.
  void stop();
  Counts counts() const;

 private:
  struct Delivery {
    std::string event;
    std::string body;
    Target target;
    std::chrono::steady_clock::time_point due;       // not to be tried before
    std::chrono::steady_clock::time_point deadline;  // given up when a retry would be later
    std::chrono::milliseconds nextDelay;
  };

  void run();
  /// One POST of `delivery`; the failure's description, empty when it was delivered.
  std::string attempt(const Delivery& delivery);
  /// After a failed attempt of the queue's first delivery: schedules its retry or drops it.
  void failed(const std::string& why);

  std::function<Target()> target_;
  Timing timing_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Delivery> queue_;
  std::atomic<bool> stopping_{false};  // also read by a transfer under way
  std::thread thread_;
  Counts counts_;
};

/// The daemon's process-wide sender.
WebhookSender& webhookSender();

}  // namespace emberd
