// Status page under load: GET /status.html from concurrent clients (one request per
// connection, HTTP/1.0, as browsers of the page's era and the page's own refresh do) against
// nginx serving the same page, rendered once by the daemon, as a static file. The daemon
// answers in its client port's event loops (one per core) and fills the page in from the
// recipe of its last building, with the tables built for every request; nginx sends a file
// from a worker process per core. Measured with 16
// and with 64 concurrent clients; each round compares the rates and the 99th percentiles of
// the request times (connect to the end of the answer).
//
// EMBERD_BENCH_STATUS_MS sets how long each side runs per round (default 1000 ms).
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

constexpr int kClientCounts[] = {16, 64};
constexpr int kMostClients = 64;
constexpr long kMaxRequestsPerClient = 100000;
/// The daemon's 99th percentile of the request times may be at most this multiple of nginx's.
constexpr double kLatencyTarget = 2;

/// The body of an HTTP answer.
std::string body(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("answer without a header end");
  return answer.substr(end + 4);
}

int run() {
  const double seconds =
      static_cast<double>(sizeFromEnvironment("EMBERD_BENCH_STATUS_MS", 1000)) / 1000;
  BenchDaemon daemon({"maxOpenConnections=" + std::to_string(4 * kMostClients)});
  test_support::installWebroot(daemon.tree());
  std::string page = body(LoadGenerator::get(daemon.port(), "/status.html"));
  if (page.find("<table") == std::string::npos) {
    throw std::runtime_error("the status page looks empty:\n" + page);
  }
  NginxServer nginx;
  std::ofstream(nginx.documentRoot() / "status.html", std::ios::binary) << page;
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  nginx.start(cores > 0 ? cores : 1);
  std::printf("status page of %zu bytes\n", page.size());

  bool met = true;
  for (int clients : kClientCounts) {
    LoadGenerator load(clients, seconds, kMaxRequestsPerClient);
    SideBySide bench("statusPage-" + std::to_string(clients) + "clients", "requests/s", 0.9);
    auto measure = [&](int port) {
      LoadGenerator::Result result = load.run(port, "/status.html");
      return SideBySide::RateAndLatency{result.requestsPerSecond, result.p99Millis};
    };
    met = bench.runWithLatency([&] { return measure(daemon.port()); },
                               [&] { return measure(nginx.port()); },
                               "nginx with the page as a file", kLatencyTarget) &&
          met;
  }
  return met ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("status page benchmark", emberd::bench::run); }
