// The wait for a ready descriptor through poll, going on with the time left after a signal.
#include "net/DescriptorWait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace emberd {

int waitForDescriptor(int fd, short events, int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd, events, 0};
    // A passed deadline becomes 0, one last look, since a negative timeout would make poll wait
    // without end.
    int ready = poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

}  // namespace emberd
