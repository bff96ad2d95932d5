// The "STOPPING=1" notice to the service manager, sent from the SIGTERM handler: the address
// of the manager's notification socket is read from the environment at start, so that sending
// takes only calls that a signal handler may make (socket, sendto, close).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

namespace emberd {

class StopNotice {
 public:
  /// Reads NOTIFY_SOCKET ("/path" or "@abstract"); without one, or with an address that does
  /// not fit, send() does nothing.
  void prepare();
  /// Sends "STOPPING=1" to the prepared address. Async-signal-safe: no allocation, no lock,
  /// no environment; errno is kept.
  void send() const;
  bool prepared() const { return length_ != 0; }

 private:
  sockaddr_un address_{};
  socklen_t length_ = 0;
};

}  // namespace emberd
