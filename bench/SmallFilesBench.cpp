// Many small files: a data session of 20,000 files of 4 KB in directories of 200, uploaded
// by a client that sends without waiting for each reply ("mkdir" and "putFile" after each
// other, the replies read by a second thread, as the protocol answers in order), against
// the same tree packed by tar, carried over a loopback TCP connection by socat and unpacked
// by tar into a directory on the same file system. Both read the files from the same
// source tree; the clock stops at the last OK, or when the unpacking tar has ended.
//
// EMBERD_BENCH_SMALL_FILES sets the number of files, EMBERD_BENCH_SMALL_FILE_KB their size.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/BenchDaemon.h"
#include "support/SideBySide.h"
#include "support/SourceTree.h"

namespace emberd::bench {
namespace {

namespace fs = std::filesystem;

/// The file system's write-back of the rounds before (the files written and removed) would
/// otherwise fall into whichever side comes next.
void startWithNothingToWriteBack() { sync(); }

/// The command lines and data of the whole upload, sent as the files are read.
void sendUpload(test_support::ProtocolClient& client, const SourceTree& tree) {
  for (const std::string& directory : tree.directories)
    client.sendRaw("mkdir " + directory + " 755 0\n");
  std::string message;
  for (const std::string& file : tree.files) {
    message = "putFile " + file + " " + std::to_string(tree.fileBytes) + " 644 0\n";
    const size_t header = message.size();
    message.resize(header + tree.fileBytes);
    const int fd = open((tree.root / file).c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? -1 : read(fd, message.data() + header, tree.fileBytes);
    if (fd >= 0) close(fd);
    if (got != static_cast<ssize_t>(tree.fileBytes)) return;  // the replies run short then
    client.sendRaw(message);
  }
}

double daemonUpload(BenchDaemon& daemon, const SourceTree& tree) {
  const fs::path spool = daemon.tree().spoolDir;
  const std::set<std::string> before = entriesOf(spool);
  test_support::ProtocolClient client = daemon.connectWithSession();
  const size_t replies = tree.directories.size() + tree.files.size();
  startWithNothingToWriteBack();
  const double start = nowSeconds();
  std::thread sender([&] { sendUpload(client, tree); });
  std::string failure;
  for (size_t n = 0; n < replies; ++n) {
    test_support::Reply reply = client.readReply();
    if (!reply.ok() && failure.empty()) failure = reply.final.empty() ? "(no reply)" : reply.final;
    if (reply.final.empty()) break;
  }
  const double seconds = nowSeconds() - start;
  sender.join();
  if (!failure.empty()) throw std::runtime_error("upload failed: " + failure);
  expectOk(client.command("quit"), "quit");
  client.closedByServer();
  waitForSpool(spool, before);
  return static_cast<double>(tree.files.size()) / seconds;
}

double tarOverSocat(const SourceTree& tree, const fs::path& target) {
  startWithNothingToWriteBack();
  const double start = nowSeconds();
  tree.copyByTarOverSocat(target);
  const double seconds = nowSeconds() - start;
  fs::remove_all(target);
  return static_cast<double>(tree.files.size()) / seconds;
}

int run() {
  const int count = static_cast<int>(sizeFromEnvironment("EMBERD_BENCH_SMALL_FILES", 20000));
  const size_t bytes =
      static_cast<size_t>(sizeFromEnvironment("EMBERD_BENCH_SMALL_FILE_KB", 4)) * 1024;
  const long megabytes =
      static_cast<long>(static_cast<double>(count) * (bytes + 4096) / 1048576) + 10;
  BenchDaemon daemon({"maxMBytesPerSession=" + std::to_string(megabytes),
                      "maxMBytesInSpoolDir=" + std::to_string(3 * megabytes)});
  const SourceTree tree = SourceTree::make(daemon.tree().root / "source", count, bytes);
  SideBySide bench(
      "smallFiles-" + std::to_string(count) + "x" + std::to_string(bytes / 1024) + "KB", "files/s",
      0.9);
  const bool met = bench.run([&] { return daemonUpload(daemon, tree); },
                             [&] { return tarOverSocat(tree, daemon.tree().root / "unpacked"); },
                             "tar c | socat -> socat | tar x");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("small files benchmark", emberd::bench::run); }
