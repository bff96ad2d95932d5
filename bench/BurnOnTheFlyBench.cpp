// Writing a session on the fly: "burnSession" with imageOnTheFly=on through the drive
// simulator writing without waiting (EMBERD_SIM_RATE=0) against the image builder piped
// straight to a file. The daemon's run adds the medium checks, the measuring pass of the
// image builder and the writer reading the pipe; the bytes written are the same image.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/BenchDaemon.h"
#include "support/ChildProgram.h"
#include "support/SideBySide.h"

namespace emberd::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 20;
constexpr size_t kFileBytes = 10 * 1024 * 1024;
constexpr int kRounds = 5;
constexpr size_t kPipePiece = 65536;

double megabytes(double bytes) { return bytes / 1048576.0; }

/// The session's files: kFiles files of kFileBytes below "data/" in `dir`.
std::vector<std::string> makeFiles() {
  std::vector<std::string> files;
  for (int n = 0; n < kFiles; ++n) {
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

/// The image builder's options as the daemon gives them for a protocol 1 client's data CD
/// (Joliet and Rock Ridge on), quiet instead of its progress output.
std::vector<std::string> builderArguments(const fs::path& tree) {
  return {"mkisofs",        "-quiet", "-joliet", "-follow-links", "-full-iso9660-filenames",
          "-rational-rock", "-volid", "bench",   tree.string()};
}

/// mkisofs writing the image into a pipe, the pipe copied to a file; returns MB/s of image.
double builderToFile(const fs::path& tree, const fs::path& target) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  ChildProgram builder(builderArguments(tree));
  builder.outputToDescriptor(ends[1]);
  double start = nowSeconds();
  builder.start();
  close(ends[1]);
  int file = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char> piece(kPipePiece);
  double bytes = 0;
  for (ssize_t got; (got = read(ends[0], piece.data(), piece.size())) > 0;) {
    if (write(file, piece.data(), static_cast<size_t>(got)) != got)
      throw std::runtime_error("write failed");
    bytes += static_cast<double>(got);
  }
  close(file);
  close(ends[0]);
  if (builder.wait() != 0) throw std::runtime_error("mkisofs failed");
  double seconds = nowSeconds() - start;
  fs::remove(target);
  return megabytes(bytes) / seconds;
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

/// The size of the image mkisofs builds of `tree`, in bytes.
double imageBytesOf(const fs::path& tree) {
  fs::path target = tree.parent_path() / "measure.iso";
  ChildProgram builder(builderArguments(tree));
  builder.outputTo(target.string());
  builder.runOrThrow();
  double bytes = static_cast<double>(fs::file_size(target));
  fs::remove(target);
  return bytes;
}

int run() {
  BenchDaemon daemon({"imageOnTheFly=on", "ejectOnDone=on", "maxMBytesPerSession=700",
                      "maxMBytesInSpoolDir=3000"});
  std::vector<std::string> files = makeFiles();
  fs::path tree = writeTree(daemon.tree().root, files);
  double imageBytes = imageBytesOf(tree);
  SideBySide bench(
      "session written on the fly (" + std::to_string(kFiles * kFileBytes >> 20) + " MB)", "MB/s",
      0.9);
  bool met = bench.run(
      kRounds, [&] { return daemonBurn(daemon, files, imageBytes); },
      [&] { return builderToFile(tree, daemon.tree().spoolDir / "baseline.iso"); },
      "mkisofs piped to a file");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("burn benchmark", emberd::bench::run); }
