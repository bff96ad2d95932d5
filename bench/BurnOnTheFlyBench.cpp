// Writing a session on the fly: "burnSession" with imageOnTheFly=on through the drive
// simulator writing without waiting (EMBERD_SIM_RATE=0, and no pause after "Last chance to
// quit": EMBERD_SIM_GRACE=0) against the image builder piped into a file. The baseline runs
// the image builder with exactly the options the daemon gives it, as a daemon logging at
// level 4 shows them for a small session first, with the real-time priority and the 1 MB
// pipe the daemon gives it, the benchmark copying the pipe into the file. The daemon's run
// adds the medium checks, the measuring pass of the image builder and the writer's start;
// the bytes written are the same image.
//
// EMBERD_BENCH_BURN_MB sets the session's size in MB (default 500, in files of 10 MB).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/BenchDaemon.h"
#include "support/ImageBuilderRun.h"
#include "support/SideBySide.h"

namespace emberd::bench {
namespace {

namespace fs = std::filesystem;

constexpr size_t kFileBytes = 10 * 1024 * 1024;
const std::vector<std::string> kConfig = {"imageOnTheFly=on", "ejectOnDone=on",
                                          "maxMBytesPerSession=2000", "maxMBytesInSpoolDir=6000"};

double megabytes(double bytes) { return bytes / 1048576.0; }

/// The session's files: `count` files of kFileBytes, to go below "data/".
std::vector<std::string> makeFiles(int count) {
  std::vector<std::string> files;
  for (int n = 0; n < count; ++n) {
    std::string content(kFileBytes, '\0');
    for (size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<char>((i + n) * 2654435761u >> 11);
    files.push_back(std::move(content));
  }
  return files;
}

/// The same tree as the session holds, for the baseline.
fs::path writeTree(const fs::path& dir, const std::vector<std::string>& files) {
  fs::path tree = dir / "baseline-tree";
  fs::create_directories(tree / "data");
  for (size_t n = 0; n < files.size(); ++n) {
    std::ofstream(tree / "data" / ("file" + std::to_string(n) + ".bin"), std::ios::binary)
        << files[n];
  }
  return tree;
}

void removeImage(const fs::path& target) {
  fs::remove(target);
  fs::remove(target.string() + ".messages");
}

/// A small session of the benchmark's shape, written on the fly, for the daemon's image
/// builder arguments.
void probeSession(BenchDaemon& probe) {
  test_support::ProtocolClient client = probe.connectWithSession();
  const std::string data = "probe";
  client.sendLine("putFile data/probe.bin " + std::to_string(data.size()) + " 644 0");
  client.sendRaw(data);
  expectOk(client.readReply(), "putFile");
  expectOk(client.command("burnSession"), "burnSession");
  expectOk(client.command("quit"), "quit");
}

/// The image's size in bytes, built once; not timed.
double imageBytesOf(const ImageBuilderRun& builder, const fs::path& target) {
  builder.intoFile(target);
  const double bytes = static_cast<double>(fs::file_size(target));
  removeImage(target);
  return bytes;
}

/// mkisofs piping the image into a file; returns MB/s of image.
double builderToFile(const ImageBuilderRun& builder, const fs::path& target, double imageBytes) {
  const double seconds = builder.intoFile(target);
  removeImage(target);
  return megabytes(imageBytes) / seconds;
}

void uploadSession(test_support::ProtocolClient& client, const std::vector<std::string>& files) {
  for (size_t n = 0; n < files.size(); ++n) {
    client.sendLine("putFile data/file" + std::to_string(n) + ".bin " +
                    std::to_string(files[n].size()) + " 644 0");
    client.sendRaw(files[n]);
    expectOk(client.readReply(), "putFile");
  }
}

/// MB/s of image: the image's size (as the baseline builds it) over the time from the
/// "burnSession" line to its OK.
double daemonBurn(BenchDaemon& daemon, const std::vector<std::string>& files, double imageBytes) {
  test_support::ProtocolClient client = daemon.connectWithSession();
  uploadSession(client, files);
  settleDisk();
  double start = nowSeconds();
  test_support::Reply reply = client.command("burnSession");
  double seconds = nowSeconds() - start;
  expectOk(reply, "burnSession");
  expectOk(client.command("quit"), "quit");
  // The written discs the simulator keeps for inspection are of no use here.
  std::error_code ignored;
  fs::remove_all(daemon.tree().simDir / "discs", ignored);
  return megabytes(imageBytes) / seconds;
}

int run() {
  setenv("EMBERD_SIM_GRACE", "0", 1);  // the simulated writer starts at once
  const int count = static_cast<int>(
      (sizeFromEnvironment("EMBERD_BENCH_BURN_MB", 500) * 1048576 + kFileBytes - 1) / kFileBytes);
  const std::vector<std::string> options = ImageBuilderRun::daemonArguments(kConfig, probeSession);
  BenchDaemon daemon(kConfig);
  std::vector<std::string> files = makeFiles(count);
  const ImageBuilderRun builder(options, writeTree(daemon.tree().root, files));
  std::printf("image builder as the daemon runs it: %s\n", builder.shown().c_str());
  const double imageBytes = imageBytesOf(builder, daemon.tree().root / "measure.iso");
  SideBySide bench("burnOnTheFly-" + std::to_string(count * kFileBytes >> 20) + "MB", "MB/s", 0.95);
  bool met = bench.run(
      [&] { return daemonBurn(daemon, files, imageBytes); },
      [&] { return builderToFile(builder, daemon.tree().spoolDir / "baseline.iso", imageBytes); },
      "mkisofs piped into a file");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("burn benchmark", emberd::bench::run); }
