// WebhookSender: the delivery thread, one libcurl POST per attempt, and the backoff that retries
// a failed delivery or gives it up.
#include "daemon/WebhookSender.h"

#include <curl/curl.h>

#include <memory>
#include <system_error>

#include "config/Config.h"
#include "daemon/WebhookMessage.h"
#include "foundation/BuildConstants.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/NeverDestroyed.h"

namespace emberd {

namespace {

using Clock = std::chrono::steady_clock;

// Queues events in post() and delivers them in order on one thread, which the first accepted event
// starts. run() sends the front event without holding mutex_, then removes it or lets failed()
// schedule its retry; until then the events behind it wait. stop() empties the queue, breaks off a
// running transfer and joins the thread.
NeverDestroyed<WebhookSender> theSender;

/// libcurl's global state, set up once before the first transfer of any thread.
void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Without a configured URL the target's url stays empty, and post() then ignores the event without
// counting it.
WebhookSender::Target configuredTarget() {
  std::shared_ptr<const Config> current = config.snapshot();
  WebhookSender::Target target;
  if (current->webhookURL) target.url = current->webhookURL->cString();
  if (current->webhookSecret) target.secret = current->webhookSecret->cString();
  return target;
}

// Claiming fewer bytes than offered would make libcurl fail the transfer.
size_t discardAnswer(char*, size_t size, size_t count, void*) { return size * count; }

/// Breaks a transfer off once the sender stops.
int breakOffWhenStopping(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero result makes libcurl abort, so stop() need not wait out the request timeout.
  return static_cast<std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

struct EasyHandle {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderList {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// 2000 ms reads "2 s", 1500 ms reads "1500 ms".
std::string seconds(std::chrono::milliseconds delay) {
  const long long ms = delay.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

WebhookSender::WebhookSender() : WebhookSender(configuredTarget, Timing()) {}

WebhookSender::WebhookSender(std::function<Target()> target, Timing timing)
    : target_(std::move(target)), timing_(timing) {}

WebhookSender::~WebhookSender() { stop(); }

void WebhookSender::post(const std::string& event, const std::string& body) {
  // The target travels with the event, so its retries keep the URL and secret in force at posting.
  Target target = target_();
  if (target.url.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) {
    ++counts_.dropped;
    return;
  }
  const Clock::time_point now = Clock::now();
  queue_.push_back(
      {event, body, std::move(target), now, now + timing_.giveUpAfter, timing_.firstRetry});
  // Checked under mutex_, so that two concurrent posts cannot both start a thread.
  if (!thread_.joinable()) {
    try {
      initialiseCurl();
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      log.printf(1, "webhook: no thread to deliver %s, dropped", event.c_str());
      // Removes the event just queued; the next post tries to start the thread again.
      queue_.pop_back();
      ++counts_.dropped;
      return;
    }
  }
  wake_.notify_one();
}

void WebhookSender::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
    if (!queue_.empty()) {
      log.printf(1, "webhook: %zu undelivered events dropped at the stop", queue_.size());
      // An event being sent is still in the queue and counts as dropped here, whatever its request
      // returns.
      counts_.dropped += static_cast<long long>(queue_.size());
      queue_.clear();
    }
  }
  wake_.notify_all();
  // Joined without mutex_, which run() must take again before it can end.
  if (thread_.joinable()) thread_.join();
}

WebhookSender::Counts WebhookSender::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

void WebhookSender::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    if (queue_.front().due > Clock::now()) {
      // A new event or stop() also ends this wait early, so the loop checks everything afresh.
      wake_.wait_until(lock, queue_.front().due);
      continue;
    }
    // A copy, because stop() may clear the queue during the transfer.
    const Delivery delivery = queue_.front();
    lock.unlock();
    std::string failure;
    // An exception leaving the thread would end the process, so it becomes a failed attempt
    // instead.
    try {
      failure = attempt(delivery);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      failure = owned->message.cString();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    lock.lock();
    // stop() empties the queue and counts what it held.
    if (stopping_ || queue_.empty()) break;
    if (failure.empty()) {
      ++counts_.ok;
      queue_.pop_front();
    } else {
      failed(failure);
    }
  }
}

// Needs mutex_ held and the failed event at the front. With a first delay of 1 s, a limit of 10 s
// and immediate failures, attempts run at 0, 1, 3 and 7 s; the next would fall at 15 s, so the
// event is given up at 7 s.
void WebhookSender::failed(const std::string& why) {
  ++counts_.failed;
  Delivery& delivery = queue_.front();
  const Clock::time_point retry = Clock::now() + delivery.nextDelay;
  if (retry > delivery.deadline) {
    log.printf(1, "webhook: delivery of %s failed (%s); given up, dropped", delivery.event.c_str(),
               why.c_str());
    ++counts_.dropped;
    queue_.pop_front();
    return;
  }
  log.printf(1, "webhook: delivery of %s failed (%s); tried again in %s", delivery.event.c_str(),
             why.c_str(), seconds(delivery.nextDelay).c_str());
  delivery.due = retry;
  delivery.nextDelay *= 2;
}

// Returns an empty string for success, otherwise the reason for the log.
std::string WebhookSender::attempt(const Delivery& delivery) {
  std::unique_ptr<CURL, EasyHandle> curl(curl_easy_init());
  if (!curl) return "no HTTP client";
  std::unique_ptr<curl_slist, HeaderList> headers;
  // The empty "Expect:" keeps libcurl from asking for a "100 Continue" before it sends a larger
  // body.
  for (const std::string& header :
       {std::string("Content-Type: application/json"), "X-Emberd-Event: " + delivery.event,
        "X-Emberd-Signature: sha256=" + webhookSignature(delivery.target.secret, delivery.body),
        std::string("Expect:")}) {
    curl_slist* longer = curl_slist_append(headers.get(), header.c_str());
    if (longer == nullptr) return "out of memory";
    // Appending returns the list's head, usually the pointer already held; without the release,
    // reset() would free the list it is given.
    static_cast<void>(headers.release());
    headers.reset(longer);
  }
  const std::string agent = std::string(kProductName) + "/" + kVersion;
  char error[CURL_ERROR_SIZE] = "";
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, delivery.target.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a threaded process.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // libcurl does not copy these bytes, so the delivery must outlive the transfer.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, delivery.body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(delivery.body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timing_.requestTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discardAnswer);
  // libcurl calls the progress function only with this switched off.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, breakOffWhenStopping);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stopping_);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  const CURLcode result = curl_easy_perform(handle);
  if (result != CURLE_OK) return *error ? error : curl_easy_strerror(result);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Redirects are not followed, so a 302 counts as a failure too.
  if (status < 200 || status > 299) return "HTTP status " + std::to_string(status);
  return "";
}

WebhookSender& webhookSender() { return theSender.value; }

}  // namespace emberd
