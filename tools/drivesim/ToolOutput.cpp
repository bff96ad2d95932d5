// The simulated tools' line output, every line flushed at once.
#include "ToolOutput.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace emberd {

void say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void pause(double seconds) {
  if (seconds <= 0) return;
  timespec wait;
  wait.tv_sec = static_cast<time_t>(seconds);
  wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
  // A signal cuts nanosleep short and leaves the remaining time in wait, so the loop sleeps on for
  // just that.
  while (nanosleep(&wait, &wait) != 0) {
  }
}

}  // namespace emberd
