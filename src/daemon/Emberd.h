#pragma once

#include <memory>

#include "foundation/Thread.h"

namespace emberd {

class Socket;

/// The thread that serves one accepted connection (or, through serve(), the work such a
/// thread does, for a thread that accepted the connection itself). A client that speaks within the
/// first 10 seconds is a web client (a "KLNX" request switches it to the command protocol at once);
/// a silent one gets the command protocol's greeting. The thread owns the Socket and deletes
/// itself, and with it the Socket, when the connection is done.
class Emberd : public Thread {
 public:
  explicit Emberd(std::unique_ptr<Socket> socket);
  /// As above with another wait for the client to speak (tests use a short one).
  Emberd(std::unique_ptr<Socket> socket, int silenceMillis);
  ~Emberd() override;

  /// Serves the connection in the calling thread, as the thread of an Emberd does; whatever
  /// goes wrong is logged and ends only this connection.
  static void serve(std::unique_ptr<Socket> socket);

 protected:
  void run() override;

 private:
  void serveSpeakingClient();

  std::unique_ptr<Socket> socket;
  int silenceMillis;
};

}  // namespace emberd
