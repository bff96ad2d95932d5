// WaitClock: the real clock.
#include "writing/WaitClock.h"

#include <unistd.h>

namespace emberd {

time_t WaitClock::now() { return time(nullptr); }

void WaitClock::pause(int seconds) { sleep(static_cast<unsigned>(seconds)); }

WaitClock& WaitClock::real() {
  static WaitClock clock;
  return clock;
}

}  // namespace emberd
