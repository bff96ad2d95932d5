// Ctrl-C (SIGINT) as a descriptor that a poll loop waits for: the signal is blocked and read
// from a signalfd, which an epoll instance watches beside the pipe that raise() writes to.
#include "Interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace emberd::ember {
namespace {

int pipeEnds[2] = {-1, -1};
int signals = -1;  // the signalfd of SIGINT
int watched = -1;  // epoll instance watching `signals` and the pipe's reading end

void onSignal(int) {
  // The interrupted code may be about to read errno.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(pipeEnds[1], &byte, 1);
  errno = saved;
}

bool watch(int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return ::epoll_ctl(watched, EPOLL_CTL_ADD, fd, &event) == 0;
}

/// Blocks SIGINT and reads it through a signalfd: the press stays queued in the kernel until
/// it is taken, with no handler that has to run at the right moment (a runtime that defers
/// handlers, as the thread sanitizer's does, can lose one). False when that cannot be set up.
bool readSignalsFromDescriptor() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  watched = ::epoll_create1(EPOLL_CLOEXEC);
  if (watched < 0) return false;
  if (::pthread_sigmask(SIG_BLOCK, &interrupt, nullptr) == 0) {
    signals = ::signalfd(-1, &interrupt, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals >= 0 && watch(signals) && watch(pipeEnds[0])) return true;
    ::pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
  }
  if (signals >= 0) ::close(signals);
  ::close(watched);
  signals = watched = -1;
  return false;
}

int drain(int fd, void* buffer, std::size_t size) {
  int reads = 0;
  while (fd >= 0 && ::read(fd, buffer, size) > 0) ++reads;
  return reads;
}

}  // namespace

void Interrupt::install() {
  if (pipeEnds[0] >= 0) return;
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  if (!readSignalsFromDescriptor()) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

int Interrupt::fd() { return watched >= 0 ? watched : pipeEnds[0]; }

int Interrupt::take() {
  if (pipeEnds[0] < 0) return 0;
  int presses = 0;
  char bytes[64];
  ssize_t n;
  while ((n = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) presses += static_cast<int>(n);
  signalfd_siginfo received;
  return presses + drain(signals, &received, sizeof received);
}

void Interrupt::raise() {
  install();
  onSignal(SIGINT);
}

}  // namespace emberd::ember
