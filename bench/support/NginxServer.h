// NginxServer: nginx serving one directory on a loopback port, the baseline of the web benchmarks.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/ChildProgram.h"

namespace emberd::bench {

/// nginx serving one directory on a loopback port, with a private configuration, log and
/// pid file in a temporary directory of its own (removed, and nginx stopped, when the object
/// goes). The baseline of the status page benchmark.
class NginxServer {
 public:
  /// Creates the temporary directory with an empty document root.
  NginxServer();
  ~NginxServer();

  /// Where the served files go (world-readable, for nginx's unprivileged workers).
  std::filesystem::path documentRoot() const { return dir_ / "www"; }
  /// Starts nginx with `workers` worker processes; returns once it accepts connections.
  void start(int workers);
  int port() const { return port_; }

 private:
  void writeConfig(int workers) const;

  std::filesystem::path dir_;
  int port_ = 0;
  std::unique_ptr<ChildProgram> process_;
};

}  // namespace emberd::bench
