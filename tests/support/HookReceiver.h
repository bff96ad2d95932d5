// HookReceiver: a small HTTP receiver on 127.0.0.1 for the tests of the daemon's webhooks.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace emberd::test_support {

/// One request the receiver took.
struct Received {
  std::string requestLine;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

/// An HTTP receiver on an ephemeral port of 127.0.0.1 that answers each request with the next
/// of its statuses (the last one again when they run out) and keeps what it received. The
/// status 0 is no answer: the connection is held until the client closes it.
class HookReceiver {
 public:
  explicit HookReceiver(std::vector<int> statuses);
  ~HookReceiver();
  HookReceiver(const HookReceiver&) = delete;
  HookReceiver& operator=(const HookReceiver&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
  std::vector<Received> received();
  size_t count() { return received().size(); }

 private:
  void serve();
  void answer(int connection);

  std::vector<int> statuses_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Received> received_;
};

}  // namespace emberd::test_support
