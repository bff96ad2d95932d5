// Reading a password from the terminal with the echo off.
#include "PasswordPrompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ClientError.h"

namespace emberd::ember {
namespace {

/// Reads one line from `fd`, without its line end; false at the end of input before any byte.
bool readLine(int fd, std::string& line) {
  line.clear();
  char c;
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

/// Switches the terminal's echo off for its lifetime.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

std::string PasswordPrompt::read(const std::string& prompt) {
  std::string line;
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty >= 0) {
    bool got;
    {
      [[maybe_unused]] auto written = ::write(tty, prompt.data(), prompt.size());
      EchoOff quiet(tty);
      got = readLine(tty, line);
    }
    ::close(tty);
    if (!got) throw ClientError(ExitStatus::usage, "no password given");
    return line;
  }
  if (!readLine(STDIN_FILENO, line))
    throw ClientError(ExitStatus::usage,
                      "a password is needed: set EMBER_PASSWORD or run ember on a terminal");
  return line;
}

}  // namespace emberd::ember
