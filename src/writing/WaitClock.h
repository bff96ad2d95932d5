// WaitClock: how the waiting parts of the writing layer read the time and pause, replaceable in
// tests.
#pragma once

#include <ctime>

namespace emberd {

/// How the waiting parts of the writing layer (the medium check, the reservation's wait for a
/// medium) read the time and pause. The real clock is the default; tests give one that does
/// not wait.
class WaitClock {
 public:
  virtual ~WaitClock() = default;

  virtual time_t now();
  virtual void pause(int seconds);

  /// The system clock with real sleeps.
  static WaitClock& real();
};

}  // namespace emberd
