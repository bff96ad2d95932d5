// The greeting: from connect() to the last line of the greeting (after the "KLNX" request
// line that starts the command protocol at once), against nginx serving the same bytes as a
// static file to "GET" over a fresh connection. One connection at a time; what follows the
// greeting (the daemon's "quit", the end of the nginx answer) is not timed.
//
// EMBERD_BENCH_GREETING_MS sets how long each side runs per round (default 300 ms, at least
// 50 connections).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/BenchDaemon.h"
#include "support/LoopbackSocket.h"
#include "support/NginxServer.h"
#include "support/SideBySide.h"

namespace emberd::bench {
namespace {

constexpr int kMinimumConnections = 50;
constexpr int kTimeoutMillis = 10000;

/// Appends what arrives to `received`; false at the end of the connection. Throws on time-out.
bool receive(int fd, std::string& received) {
  pollfd watched{fd, POLLIN, 0};
  if (poll(&watched, 1, kTimeoutMillis) <= 0) throw std::runtime_error("no answer in time");
  char chunk[16384];
  const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  received.append(chunk, static_cast<size_t>(n));
  return true;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/// The daemon's greeting as it sends it, from the first line to the final OK line.
std::string captureGreeting(int port) {
  const int fd = connectTo(port);
  sendText(fd, "KLNX\r\n");
  std::string received;
  while (receive(fd, received)) {
    const size_t last = received.rfind('\n', received.size() >= 2 ? received.size() - 2 : 0);
    const std::string lastLine = received.substr(last == std::string::npos ? 0 : last + 1);
    if (endsWith(received, "\n") &&
        (lastLine.rfind("OK ", 0) == 0 || lastLine.rfind("ERR ", 0) == 0))
      break;
  }
  close(fd);
  if (received.find("\nOK ") == std::string::npos)
    throw std::runtime_error("no OK greeting:\n" + received);
  return received;
}

/// Connections per second: each sends `request` and is timed until what arrived ends with
/// `end`; then `farewell` is sent and the rest read to the end, untimed.
double greetings(int port, const std::string& request, const std::string& end,
                 const std::string& farewell, double seconds) {
  double timed = 0;
  int connections = 0;
  const double start = nowSeconds();
  while (connections < kMinimumConnections || nowSeconds() - start < seconds) {
    std::string received;
    const double begin = nowSeconds();
    const int fd = connectTo(port);
    sendText(fd, request);
    while (!endsWith(received, end)) {
      if (!receive(fd, received)) throw std::runtime_error("connection ended early:\n" + received);
    }
    timed += nowSeconds() - begin;
    if (!farewell.empty()) sendText(fd, farewell);
    while (receive(fd, received)) {
    }
    close(fd);
    ++connections;
  }
  return connections / timed;
}

int run() {
  const double seconds =
      static_cast<double>(sizeFromEnvironment("EMBERD_BENCH_GREETING_MS", 300)) / 1000;
  BenchDaemon daemon({"maxOpenConnections=64"});
  const std::string greeting = captureGreeting(daemon.port());
  const std::string finalLine = greeting.substr(greeting.rfind("\nOK ") + 1);
  NginxServer nginx;
  std::ofstream(nginx.documentRoot() / "greeting.txt", std::ios::binary) << greeting;
  nginx.start(1);
  std::printf("greeting of %zu bytes, ending with \"%s\"\n", greeting.size(),
              finalLine.substr(0, finalLine.size() - 1).c_str());
  SideBySide bench("greeting", "connections/s", 1 / 1.1);
  const bool met =
      bench.run([&] { return greetings(daemon.port(), "KLNX\r\n", finalLine, "quit\n", seconds); },
                [&] {
                  return greetings(nginx.port(), "GET /greeting.txt HTTP/1.0\r\n\r\n", finalLine,
                                   "", seconds);
                },
                "nginx GET of the same bytes");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("greeting benchmark", emberd::bench::run); }
