// Real descriptors for the I/O tests: a connected socket pair and a pipe whose ends close
// themselves, plus helpers to write everything and to collect a peer's input.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace emberd {
namespace test_support {

class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() { close(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct SocketPair {
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      ours = std::make_unique<OwnedFd>(fds[0]);
      peer = std::make_unique<OwnedFd>(fds[1]);
    }
  }
  std::unique_ptr<OwnedFd> ours;
  std::unique_ptr<OwnedFd> peer;
};

struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      readEnd = std::make_unique<OwnedFd>(fds[0]);
      writeEnd = std::make_unique<OwnedFd>(fds[1]);
    }
  }
  std::unique_ptr<OwnedFd> readEnd;
  std::unique_ptr<OwnedFd> writeEnd;
};

inline void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

inline std::string readAll(int fd) {
  std::string bytes;
  char block[4096];
  ssize_t n;
  while ((n = ::read(fd, block, sizeof block)) > 0) bytes.append(block, static_cast<size_t>(n));
  return bytes;
}

inline bool isCloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

/// Writes to a vanished peer must fail with EPIPE instead of ending the test program.
inline void ignoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

}  // namespace test_support
}  // namespace emberd
