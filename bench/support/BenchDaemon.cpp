// BenchDaemon: starting the daemon with the benchmark's configuration, its clients, and the copy of
// its log when asked.
#include "support/BenchDaemon.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/ChildProgram.h"

namespace emberd::bench {

// Prepares simulated drives with a helper program, writes a configuration for a free port and
// starts the daemon on it. The simulator's settings travel in the benchmark's own environment,
// which both children inherit, so they are set before either starts, and a later instance
// overwrites them. Clients come in layers, a greeted connection first and a session on top, with
// expectOk turning a refused step into an exception.
BenchDaemon::BenchDaemon(const std::vector<std::string>& extraConfig, int writers,
                         int megabytesPerSecond) {
  setenv("EMBERD_SIM_RATE", std::to_string(megabytesPerSecond).c_str(), 1);
  setenv("EMBERD_SIM_DIR", tree_.simDir.c_str(), 1);
  ChildProgram init({std::string(EMBERD_BIN_DIR) + "/drivesim", "init", tree_.simDir.string(),
                     "--writers", std::to_string(writers), "--autoload", "cd-r"});
  init.runOrThrow();
  port_ = test_support::freePort();
  std::vector<std::string> lines = {"logLevel=1"};  // the default, as an administrator runs it
  // The caller's lines follow the default, so a list with logLevel=4 gives the file both levels,
  // in this order.
  lines.insert(lines.end(), extraConfig.begin(), extraConfig.end());
  tree_.writeConfig(port_, lines);
  process_ = std::make_unique<test_support::DaemonProcess>(tree_);
  if (!process_->start(port_))
    throw std::runtime_error("Emberd did not start: " + process_->failure);
}

BenchDaemon::~BenchDaemon() {
  // Released before the copy, while tree_ and its output file still exist.
  process_.reset();
  if (const char* keep = getenv("EMBERD_BENCH_LOG")) {
    std::error_code ignored;
    std::filesystem::copy_file(tree_.output, keep,
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
}

test_support::ProtocolClient BenchDaemon::connect() {
  test_support::ProtocolClient client(port_);
  expectOk(client.startProtocol(), "greeting");
  return client;
}

test_support::ProtocolClient BenchDaemon::connectWithSession() {
  test_support::ProtocolClient client = connect();
  expectOk(client.command("newSession"), "newSession");
  return client;
}

void expectOk(const test_support::Reply& reply, const std::string& what) {
  if (reply.ok()) return;
  std::string text = what + " failed: " + (reply.final.empty() ? "(no reply)" : reply.final);
  for (const std::string& line : reply.lines) text += "\n  " + line;
  throw std::runtime_error(text);
}

}  // namespace emberd::bench
