// Polling a condition with a deadline, and a call that must end, run on a thread of its own.
#include "support/Polling.h"

#include <future>
#include <thread>

namespace emberd::test_support {

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds pause,
                std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return holds();
    std::this_thread::sleep_for(pause);
  }
  return true;
}

bool endsWithin(const std::function<void()>& work, const std::function<void()>& release,
                std::chrono::milliseconds patience) {
  std::future<void> running = std::async(std::launch::async, work);
  const bool ended = running.wait_for(patience) == std::future_status::ready;
  if (!ended) release();
  running.get();
  return ended;
}

}  // namespace emberd::test_support
