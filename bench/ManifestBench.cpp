// What the checksum manifest costs the upload: the same upload into a session with
// "setManifest on" (every byte summed with SHA-256 as it arrives) against one with
// "setManifest off", side by side on the same daemon: one "putFile" of 1 GB, and 20,000 files
// of 4 KB in directories of 200 sent without waiting for each reply (the replies read by a
// second thread). The clock runs from the first command line to the last OK.
//
// EMBERD_BENCH_UPLOAD_MB sets the large file's size in MB (default 1024),
// EMBERD_BENCH_SMALL_FILES the number of small files, EMBERD_BENCH_SMALL_FILE_KB their size.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

constexpr size_t kPatternBytes = 1024 * 1024;

void sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    data += n;
    length -= static_cast<size_t>(n);
  }
}

/// A client with a new session whose job has the manifest `on` or off.
test_support::ProtocolClient sessionWithManifest(BenchDaemon& daemon, bool on) {
  test_support::ProtocolClient client = daemon.connectWithSession();
  expectOk(client.command(on ? "setManifest on" : "setManifest off"), "setManifest");
  return client;
}

/// MB per second of one "putFile" of `bytes` (the pattern again and again).
double largeUpload(BenchDaemon& daemon, bool manifest, const std::string& pattern,
                   long long bytes) {
  const fs::path spool = daemon.tree().spoolDir;
  const std::set<std::string> before = entriesOf(spool);
  test_support::ProtocolClient client = sessionWithManifest(daemon, manifest);
  settleDisk();
  const double start = nowSeconds();
  client.sendLine("putFile big.bin " + std::to_string(bytes) + " 644 0");
  for (long long left = bytes; left > 0;) {
    const size_t piece =
        left < static_cast<long long>(pattern.size()) ? static_cast<size_t>(left) : pattern.size();
    sendAll(client.fd(), pattern.data(), piece);
    left -= static_cast<long long>(piece);
  }
  const test_support::Reply reply = client.readReply();
  const double seconds = nowSeconds() - start;
  expectOk(reply, "putFile");
  expectOk(client.command("quit"), "quit");
  client.closedByServer();
  waitForSpool(spool, before);
  return static_cast<double>(bytes) / 1048576.0 / seconds;
}

/// The command lines and data of the small files' upload, sent as the files are read.
void sendSmallFiles(test_support::ProtocolClient& client, const SourceTree& tree) {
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

/// Files per second of the small files' upload.
double smallFilesUpload(BenchDaemon& daemon, bool manifest, const SourceTree& tree) {
  const fs::path spool = daemon.tree().spoolDir;
  const std::set<std::string> before = entriesOf(spool);
  test_support::ProtocolClient client = sessionWithManifest(daemon, manifest);
  const size_t replies = tree.directories.size() + tree.files.size();
  settleDisk();
  const double start = nowSeconds();
  std::thread sender([&] { sendSmallFiles(client, tree); });
  std::string failure;
  for (size_t n = 0; n < replies; ++n) {
    const test_support::Reply reply = client.readReply();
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

int run() {
  const long megabytes = sizeFromEnvironment("EMBERD_BENCH_UPLOAD_MB", 1024);
  if (megabytes > 2047) throw std::runtime_error("putFile takes at most 2047 MB");
  const long long bytes = static_cast<long long>(megabytes) * 1024 * 1024;
  const int count = static_cast<int>(sizeFromEnvironment("EMBERD_BENCH_SMALL_FILES", 20000));
  const size_t fileBytes =
      static_cast<size_t>(sizeFromEnvironment("EMBERD_BENCH_SMALL_FILE_KB", 4)) * 1024;
  const long smallMegabytes =
      static_cast<long>(static_cast<double>(count) * (fileBytes + 4096) / 1048576) + 10;
  const long sessionMegabytes = std::max(megabytes + 100, smallMegabytes);
  BenchDaemon daemon({"maxMBytesPerSession=" + std::to_string(sessionMegabytes),
                      "maxMBytesInSpoolDir=" + std::to_string(3 * sessionMegabytes)});

  std::string pattern(kPatternBytes, '\0');
  for (size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<char>((i * 2654435761u) >> 13);
  SideBySide large("manifest-putFile-" + std::to_string(megabytes) + "MB", "MB/s", 0.95);
  const bool largeMet = large.run([&] { return largeUpload(daemon, true, pattern, bytes); },
                                  [&] { return largeUpload(daemon, false, pattern, bytes); },
                                  "the same upload with setManifest off");

  const SourceTree tree = SourceTree::make(daemon.tree().root / "source", count, fileBytes);
  SideBySide small("manifest-smallFiles-" + std::to_string(count) + "x" +
                       std::to_string(fileBytes / 1024) + "KB",
                   "files/s", 0.95);
  const bool smallMet = small.run([&] { return smallFilesUpload(daemon, true, tree); },
                                  [&] { return smallFilesUpload(daemon, false, tree); },
                                  "the same upload with setManifest off");
  return largeMet && smallMet ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() {
  return emberd::bench::runBenchmark("checksum manifest benchmark", emberd::bench::run);
}
