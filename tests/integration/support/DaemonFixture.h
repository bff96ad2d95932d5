// The integration tests' harness: a private temporary tree for one daemon, the daemon process
// started in it with the drive simulator, the fixture that gives a test both, and free ports.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ProtocolClient.h"

namespace emberd::test_support {

/// A private temporary tree for one daemon: configuration directory and file, spool, log,
/// home, export and drive simulator directories. Removed with everything below it when the
/// object goes.
class DaemonTree {
 public:
  DaemonTree();
  ~DaemonTree();
  DaemonTree(const DaemonTree&) = delete;
  DaemonTree& operator=(const DaemonTree&) = delete;

  /// Writes the configuration file: the harness defaults (simulation on, the tree's
  /// directories, `port`, the current user and group), then `extraLines` ("key=value"),
  /// which override the defaults.
  void writeConfig(int port, const std::vector<std::string>& extraLines) const;

  std::filesystem::path root;
  std::filesystem::path configDir;
  std::filesystem::path configFile;
  std::filesystem::path spoolDir;
  std::filesystem::path logDir;
  std::filesystem::path homeDir;
  std::filesystem::path exportDir;
  std::filesystem::path simDir;
  std::filesystem::path pidFile;
  std::filesystem::path output;  // the daemon's standard output and error (its log)
};

/// The real Emberd, started with --fg --stdout in a DaemonTree: build/bin first on PATH,
/// EmberdConfig and pidFile pointing into the tree, EMBERD_SIM_DIR at the simulator's
/// directory. start() returns once the client port accepts connections. When the object goes,
/// a sanitizer report in what the daemon wrote fails the running test (in a sanitizer build
/// the daemon's reports would otherwise vanish with the tree).
class DaemonProcess {
 public:
  static constexpr int kStartTimeoutMillis = 30000;
  /// How long the waits below give the daemon by default: a minute, never used up on a loaded
  /// machine (as test_support::kPatience; the benchmarks build this fixture without it).
  static constexpr int kWaitMillis = 60000;

  explicit DaemonProcess(const DaemonTree& tree);
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  /// Starts the daemon with `arguments` (default "--fg --stdout"); false (with the reason in
  /// `failure`) when it ends or does not listen on `host` within the time-out.
  bool start(int port, const std::vector<std::string>& arguments = {"--fg", "--stdout"},
             const std::string& host = "127.0.0.1");
  /// Starts the daemon with `arguments` and returns at once, without waiting for its port.
  void launch(const std::vector<std::string>& arguments = {"--fg", "--stdout"});
  /// Starts it and waits for it to end by itself; returns its exit status (-1 on time-out).
  int runToEnd(const std::vector<std::string>& arguments, int timeoutMillis = kWaitMillis);
  /// Sends `signal` and waits for the end, and then (bounded by the same time-out) until
  /// nothing listens on the port any longer, which a child of the daemon may still do, so that
  /// a new daemon can start on it; returns the exit status (128 + signal when killed, -1 when
  /// it did not end within the time-out).
  int stop(int signal = SIGTERM, int timeoutMillis = kWaitMillis);
  bool running();

  pid_t pid() const { return pid_; }
  std::string failure;

 private:
  pid_t spawn(const std::vector<std::string>& arguments);
  bool waitForPort(int port, const std::string& host);
  int waitForExit(int timeoutMillis);
  void waitForPortRelease(int timeoutMillis) const;
  void expectNoSanitizerReport() const;

  const DaemonTree& tree_;
  pid_t pid_ = -1;
  int status_ = -1;
  int port_ = -1;                   // the client port of the last start()
  std::uintmax_t outputStart_ = 0;  // where this daemon's output begins in the shared file
};

/// Base fixture of the integration tests: a fresh tree, a free port and a running daemon per
/// test. Override extraConfig() to add or change configuration keys.
class DaemonTest : public ::testing::Test {
 protected:
  static constexpr int kWaitMillis = DaemonProcess::kWaitMillis;

  void SetUp() override;
  void TearDown() override;

  /// Configuration lines ("key=value") added after the harness defaults.
  virtual std::vector<std::string> extraConfig() const { return {}; }

  /// A new client that has switched to the command protocol; `greeting` receives the greeting.
  ProtocolClient connect(Reply* greeting = nullptr);
  /// A new client that has received the greeting and its OK "connected".
  ProtocolClient connectOk();
  /// A new client logged in, at protocol level 4, as "anna" with the password "secret": the
  /// account the tests that need one write into the accounts file.
  ProtocolClient loggedIn();
  /// What the daemon has logged so far.
  std::string logText() const;
  /// Waits until the log contains `text` (bounded); returns whether it did.
  bool waitForLog(const std::string& text, int timeoutMillis = kWaitMillis) const;
  /// Waits until the log contains `text` at least `count` times (bounded).
  bool waitForLogCount(const std::string& text, int count, int timeoutMillis = kWaitMillis) const;

  DaemonTree tree;
  int port = 0;
  std::unique_ptr<DaemonProcess> daemon;
};

/// A TCP port on 127.0.0.1 that is free at the moment of the call.
int freePort();
/// Whether the daemon could bind `port` now: nothing listens on it. The probe binds as the
/// daemon does (all addresses, SO_REUSEADDR), so that connections of earlier daemons that are
/// still closing do not count.
bool portIsFree(int port);

/// Whether a TCP connection to `host` (dotted IPv4) on `port` is accepted now.
bool canConnect(int port, const std::string& host = "127.0.0.1");

/// The number of threads of process `pid` (/proc), -1 when it is gone.
int threadsOf(pid_t pid);
/// The threads the daemon may have with no connection of its own: its loops (one a core), the
/// pool's idle threads (at most 64) and its few threads of its own.
int threadsWithoutConnections();

/// Waits (bounded) until process `pid` has at most `bound` threads, as threads that are done
/// end; returns the last count.
int threadsSettleTo(pid_t pid, int bound);

}  // namespace emberd::test_support
