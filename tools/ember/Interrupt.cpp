// The Ctrl-C handler and the pipe that turns it into something a poll loop waits for.
#include "Interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace emberd::ember {
namespace {

int pipeEnds[2] = {-1, -1};

void onSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(pipeEnds[1], &byte, 1);
  errno = saved;
}

}  // namespace

void Interrupt::install() {
  if (pipeEnds[0] >= 0) return;
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

int Interrupt::fd() { return pipeEnds[0]; }

int Interrupt::take() {
  if (pipeEnds[0] < 0) return 0;
  int presses = 0;
  char bytes[64];
  ssize_t n;
  while ((n = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) presses += static_cast<int>(n);
  return presses;
}

void Interrupt::raise() {
  install();
  onSignal(SIGINT);
}

}  // namespace emberd::ember
