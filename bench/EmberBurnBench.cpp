// The whole "ember burn" of many small files: the client (tools/ember) uploads a tree of
// 20,000 files of 4 KB in directories of 200 and has it written on the fly by the drive
// simulator at full speed (EMBERD_SIM_RATE=0, no pause after "Last chance to quit":
// EMBERD_SIM_GRACE=0), against the plain way to the same image: the tree packed by tar,
// carried over a loopback TCP connection by socat and unpacked by tar into a directory,
// followed by mkisofs with exactly the daemon's options (as a daemon logging at level 4
// shows them for a small "ember burn" first), its real-time priority and its 1 MB pipe,
// building the image of the unpacked tree, piped into a file. The clock runs from ember's
// start to its end, and from the packing tar's start to the image file's last byte.
//
// EMBERD_BENCH_SMALL_FILES sets the number of files, EMBERD_BENCH_SMALL_FILE_KB their size.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/BenchDaemon.h"
#include "support/ChildProgram.h"
#include "support/ImageBuilderRun.h"
#include "support/SideBySide.h"
#include "support/SourceTree.h"

namespace emberd::bench {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// "ember burn" of the contents of `tree` (at the disc's root) on `daemon`'s server,
/// anonymously; its output goes to `output`. Throws std::runtime_error when it fails.
void emberBurn(const BenchDaemon& daemon, const fs::path& tree, const fs::path& output) {
  ChildProgram ember({std::string(EMBERD_BIN_DIR) + "/ember", "burn", "--host", "127.0.0.1",
                      "--port", std::to_string(daemon.port()), "--anonymous",
                      (tree / ".").string()});
  ember.outputTo(output.string());
  ember.errorTo(output.string() + ".errors");
  ember.start();
  if (const int status = ember.wait(); status != 0) {
    throw std::runtime_error("ember burn ended with status " + std::to_string(status) + ":\n" +
                             readFile(output) + readFile(output.string() + ".errors"));
  }
}

/// The written discs the simulator keeps for inspection are of no use here.
void dropWrittenDiscs(const BenchDaemon& daemon) {
  std::error_code ignored;
  fs::remove_all(daemon.tree().simDir / "discs", ignored);
}

/// Files per second of the whole "ember burn". The daemon's removal of the session after
/// the connection is awaited untimed.
double daemonBurn(const BenchDaemon& daemon, const SourceTree& tree) {
  const fs::path spool = daemon.tree().spoolDir;
  const std::set<std::string> before = entriesOf(spool);
  settleDisk();
  const double start = nowSeconds();
  emberBurn(daemon, tree.root, daemon.tree().root / "ember.out");
  const double seconds = nowSeconds() - start;
  waitForSpool(spool, before);
  dropWrittenDiscs(daemon);
  return static_cast<double>(tree.files.size()) / seconds;
}

/// Files per second of tar | socat | tar and mkisofs piped into a file.
double tarThenImage(const SourceTree& tree, const std::vector<std::string>& options,
                    const fs::path& unpacked, const fs::path& image) {
  const ImageBuilderRun builder(options, unpacked);
  settleDisk();
  const double start = nowSeconds();
  tree.copyByTarOverSocat(unpacked);
  const double copied = nowSeconds();
  const double building = builder.intoFile(image);
  const double seconds = copied - start + building;
  fs::remove_all(unpacked);
  fs::remove(image);
  fs::remove(image.string() + ".messages");
  return static_cast<double>(tree.files.size()) / seconds;
}

/// A small "ember burn" of the benchmark's kind, for the daemon's image builder arguments.
void probeBurn(BenchDaemon& probe) {
  const fs::path tree = probe.tree().root / "probe";
  fs::create_directories(tree / "d1000");
  std::ofstream(tree / "d1000" / "f100000") << "probe";
  emberBurn(probe, tree, probe.tree().root / "probe.out");
}

int run() {
  setenv("EMBERD_SIM_GRACE", "0", 1);  // the simulated writer starts at once
  const int count = static_cast<int>(sizeFromEnvironment("EMBERD_BENCH_SMALL_FILES", 20000));
  const size_t bytes =
      static_cast<size_t>(sizeFromEnvironment("EMBERD_BENCH_SMALL_FILE_KB", 4)) * 1024;
  const long megabytes =
      static_cast<long>(static_cast<double>(count) * (bytes + 4096) / 1048576) + 10;
  const std::vector<std::string> config = {"imageOnTheFly=on", "ejectOnDone=on",
                                           "maxMBytesPerSession=" + std::to_string(megabytes),
                                           "maxMBytesInSpoolDir=" + std::to_string(3 * megabytes)};
  const std::vector<std::string> options = ImageBuilderRun::daemonArguments(config, probeBurn);
  BenchDaemon daemon(config);
  const SourceTree tree = SourceTree::make(daemon.tree().root / "source", count, bytes);
  const fs::path unpacked = daemon.tree().root / "unpacked";
  std::printf("image builder as the daemon runs it: %s\n",
              ImageBuilderRun(options, unpacked).shown().c_str());
  SideBySide bench("emberBurn-" + std::to_string(count) + "x" + std::to_string(bytes / 1024) + "KB",
                   "files/s", 0.9);
  const bool met = bench.run([&] { return daemonBurn(daemon, tree); },
                             [&] {
                               return tarThenImage(tree, options, unpacked,
                                                   daemon.tree().spoolDir / "baseline.iso");
                             },
                             "tar c | socat -> socat | tar x, then mkisofs piped into a file");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("ember burn benchmark", emberd::bench::run); }
