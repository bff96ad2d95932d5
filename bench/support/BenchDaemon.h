// BenchDaemon: the real daemon for a benchmark, in a private tree with simulated writers that write
// at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/ProtocolClient.h"

namespace emberd::bench {

/// The real Emberd for a benchmark, started by the integration tests' harness in a private
/// tree: the drive simulator with writers that a disc robot feeds with blank CD-Rs, writing
/// without waiting (EMBERD_SIM_RATE=0) unless asked for a rate, and the benchmark's own
/// configuration lines. With EMBERD_BENCH_LOG set, the daemon's log is copied to that file when the
/// daemon stops.
class BenchDaemon {
 public:
  /// Starts the daemon; throws std::runtime_error when it does not come up. The simulated
  /// writers write `megabytesPerSecond` (0: without waiting).
  explicit BenchDaemon(const std::vector<std::string>& extraConfig, int writers = 1,
                       int megabytesPerSecond = 0);
  ~BenchDaemon();

  /// A client that has switched to the command protocol and was greeted with OK.
  test_support::ProtocolClient connect();
  /// A client with a fresh session open (logged in as nobody, temporary session).
  test_support::ProtocolClient connectWithSession();

  const test_support::DaemonTree& tree() const { return tree_; }
  /// The running daemon (its process id, for what /proc shows of it).
  const test_support::DaemonProcess& process() const { return *process_; }
  int port() const { return port_; }

 private:
  test_support::DaemonTree tree_;
  int port_ = 0;
  std::unique_ptr<test_support::DaemonProcess> process_;
};

/// Throws std::runtime_error with `what` and the reply when the reply is not an OK.
void expectOk(const test_support::Reply& reply, const std::string& what);

}  // namespace emberd::bench
