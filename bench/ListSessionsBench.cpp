// A reply of more than one line: the round trip of "listSessions" (a HINT line per session
// and the OK) against that of "noop" (the OK alone), on the same connection, one command at
// a time. A reply whose lines go out in separate small writes waits for the client's
// delayed acknowledgement; one that goes out in one write does not. The second measurement
// is a reply of 100 HINT lines ("list" of a directory of the export area with 100 files) and
// the OK, against "noop"; a round trip under 1 ms is above 1000 per second.
//
// EMBERD_BENCH_ROUND_TRIP_MS sets how long each side runs per round (default 300 ms,
// at least 20 round trips).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/BenchDaemon.h"
#include "support/SideBySide.h"

namespace emberd::bench {
namespace {

constexpr int kMinimumRoundTrips = 20;
constexpr int kSessions = 3;
constexpr int kListedFiles = 100;

/// Round trips of `line` per second, for at least `seconds` and kMinimumRoundTrips.
double roundTrips(test_support::ProtocolClient& client, const std::string& line, double seconds,
                  size_t expectedLines) {
  const double start = nowSeconds();
  int trips = 0;
  double elapsed = 0;
  while (trips < kMinimumRoundTrips || elapsed < seconds) {
    test_support::Reply reply = client.command(line);
    expectOk(reply, line);
    if (reply.lines.size() != expectedLines) throw std::runtime_error(line + ": unexpected reply");
    ++trips;
    elapsed = nowSeconds() - start;
  }
  return trips / elapsed;
}

int run() {
  const double seconds =
      static_cast<double>(sizeFromEnvironment("EMBERD_BENCH_ROUND_TRIP_MS", 300)) / 1000;
  BenchDaemon daemon({"maxOpenSessions=" + std::to_string(2 * kSessions)});
  // Sessions of the same (anonymous) user on other connections, so that the list has lines.
  std::vector<test_support::ProtocolClient> holders;
  for (int n = 1; n < kSessions; ++n) holders.push_back(daemon.connectWithSession());
  test_support::ProtocolClient client = daemon.connectWithSession();
  test_support::Reply list = client.command("listSessions");
  expectOk(list, "listSessions");
  if (list.lines.empty()) throw std::runtime_error("listSessions lists no session");
  std::printf("listSessions answers %zu HINT lines and the OK\n", list.lines.size());
  SideBySide bench("listSessions", "round trips/s", 1.0 / 3);
  bool met =
      bench.run([&] { return roundTrips(client, "listSessions", seconds, list.lines.size()); },
                [&] { return roundTrips(client, "noop", seconds, 0); }, "noop");

  const std::filesystem::path listed = daemon.tree().exportDir / "hundred";
  std::filesystem::create_directories(listed);
  for (int i = 0; i < kListedFiles; ++i) {
    std::ofstream(listed / ("file" + std::to_string(i))) << i;
  }
  // Its target is absolute (under 1 ms, above 1000 round trips/s): no ratio to reach.
  SideBySide hundred("list-100lines", "round trips/s", 0);
  hundred.requireRate(1000);
  met = hundred.run([&] { return roundTrips(client, "list hundred", seconds, kListedFiles); },
                    [&] { return roundTrips(client, "noop", seconds, 0); }, "noop") &&
        met;
  return met ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("listSessions benchmark", emberd::bench::run); }
