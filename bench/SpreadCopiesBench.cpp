// Copies on every free writer: "burnSession" of 4 copies of a 20 MB data session, the client
// asking for the copies to run on every free writer ("setSpreadCopies on"), on two simulated
// writers at 2 MB/s, against the same session written once on one writer. Written one after
// the other, the four copies would take four times as long as the one; spread over the two
// writers, about twice, plus what a copy costs beyond the writing itself (the medium checks, the
// image built into the spool once). The ratio of the rates (the inverse of the times) has to
// reach 1/2.3: the four copies take at most 2.3 times as long as the one. Both jobs run on the
// same daemon with its two writers, one after the other; the single copy takes one writer.
//
// EMBERD_BENCH_SPREAD_MB sets the session's size in MB (default 20, in files of 10 MB at
// most), EMBERD_BENCH_SPREAD_RATE the writers' MB/s (default 2).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/BenchDaemon.h"
#include "support/SideBySide.h"

namespace emberd::bench {
namespace {

namespace fs = std::filesystem;

constexpr long kFileBytes = 10 * 1024 * 1024;
constexpr int kCopies = 4;
const std::vector<std::string> kConfig = {"imageOnTheFly=on",        "ejectOnDone=on",
                                          "ejectOnReservation=off",  "spreadCopies=on",
                                          "maxMBytesPerSession=200", "maxMBytesInSpoolDir=2000"};

/// The session's files: `bytes` in files of at most kFileBytes.
std::vector<std::string> makeFiles(long bytes) {
  std::vector<std::string> files;
  for (int n = 0; bytes > 0; ++n) {
    std::string content(static_cast<size_t>(std::min(bytes, kFileBytes)), '\0');
    for (size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<char>((i + n) * 2654435761u >> 11);
    bytes -= static_cast<long>(content.size());
    files.push_back(std::move(content));
  }
  return files;
}

/// Runs through the time from the "burnSession" line to its OK of a job of `copies` copies
/// (spread over the free writers when more than one) and returns its rate in jobs an hour.
double burn(BenchDaemon& daemon, const std::vector<std::string>& files, int copies) {
  test_support::ProtocolClient client = daemon.connectWithSession();
  for (size_t n = 0; n < files.size(); ++n) {
    client.sendLine("putFile data/file" + std::to_string(n) + ".bin " +
                    std::to_string(files[n].size()) + " 644 0");
    client.sendRaw(files[n]);
    expectOk(client.readReply(), "putFile");
  }
  if (copies > 1) {
    expectOk(client.command("setCopies " + std::to_string(copies)), "setCopies");
    expectOk(client.command("setSpreadCopies on"), "setSpreadCopies");
  }
  settleDisk();
  const double start = nowSeconds();
  test_support::Reply reply = client.command("burnSession");
  const double seconds = nowSeconds() - start;
  expectOk(reply, "burnSession");
  int copyLines = 0;
  for (const std::string& line : reply.lines) {
    copyLines += line.find(": cdrecord success") != std::string::npos;
  }
  if (copies > 1 && copyLines != copies) {
    throw std::runtime_error("burnSession reported " + std::to_string(copyLines) +
                             " copies written of " + std::to_string(copies));
  }
  expectOk(client.command("quit"), "quit");
  // The written discs the simulator keeps for inspection are of no use here.
  std::error_code ignored;
  fs::remove_all(daemon.tree().simDir / "discs", ignored);
  std::printf("    %d cop%s: %.2f s\n", copies, copies == 1 ? "y" : "ies", seconds);
  return 3600 / seconds;
}

int run() {
  setenv("EMBERD_SIM_GRACE", "0", 1);  // the simulated writer starts at once
  const long megabytes = sizeFromEnvironment("EMBERD_BENCH_SPREAD_MB", 20);
  const int rate = static_cast<int>(sizeFromEnvironment("EMBERD_BENCH_SPREAD_RATE", 2));
  BenchDaemon daemon(kConfig, 2, rate);
  const std::vector<std::string> files = makeFiles(megabytes * 1048576);
  SideBySide bench("spreadCopies-4x" + std::to_string(megabytes) + "MB-2writers", "jobs/hour",
                   1 / 2.3);
  const bool met = bench.run([&] { return burn(daemon, files, kCopies); },
                             [&] { return burn(daemon, files, 1); }, "1 copy on 1 writer");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("spread copies benchmark", emberd::bench::run); }
