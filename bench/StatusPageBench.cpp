// Status page under load: GET /status.html from concurrent clients (one request per
// connection, HTTP/1.0, as browsers of the page's era and the page's own refresh do) against
// nginx serving the same page, rendered once by the daemon, as a static file. The daemon
// builds the page for every request (template, translation, tables) in a thread of its own
// per connection; nginx sends a cached file from a few worker processes.
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/BenchDaemon.h"
#include "support/LoadGenerator.h"
#include "support/NginxServer.h"
#include "support/SideBySide.h"
#include "support/WebClient.h"

namespace emberd::bench {
namespace {

constexpr int kClients = 16;
constexpr double kSecondsPerRun = 2.0;
constexpr long kMaxRequestsPerClient = 100000;
constexpr int kRounds = 3;

/// The body of an HTTP answer.
std::string body(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("answer without a header end");
  return answer.substr(end + 4);
}

int run() {
  BenchDaemon daemon({"maxOpenConnections=" + std::to_string(4 * kClients)});
  test_support::installWebroot(daemon.tree());
  std::string page = body(LoadGenerator::get(daemon.port(), "/status.html"));
  if (page.find("<table") == std::string::npos) {
    throw std::runtime_error("the status page looks empty:\n" + page);
  }
  NginxServer nginx;
  std::ofstream(nginx.documentRoot() / "status.html", std::ios::binary) << page;
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  nginx.start(cores > 0 ? cores : 1);

  LoadGenerator load(kClients, kSecondsPerRun, kMaxRequestsPerClient);
  SideBySide bench("status page (" + std::to_string(kClients) + " concurrent clients, " +
                       std::to_string(page.size()) + " bytes)",
                   "requests/s", 0.5);
  bool met = bench.run(
      kRounds, [&] { return load.requestsPerSecond(daemon.port(), "/status.html"); },
      [&] { return load.requestsPerSecond(nginx.port(), "/status.html"); },
      "nginx with the page as a file");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("status page benchmark", emberd::bench::run); }
