// Upload throughput: one large "putFile" (1 GB by default) into a session against a plain
// loopback socket-to-file copy of the same bytes, read and written in pieces of 128 KB, onto
// the same file system. The difference is what the daemon adds per piece: the buffered
// reading of the connection, the store's accounting and its file-system queries.
//
// EMBERD_BENCH_UPLOAD_MB sets the size in MB (default 1024).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/BenchDaemon.h"
#include "support/SideBySide.h"

namespace emberd::bench {
namespace {

constexpr size_t kPieceSize = 128 * 1024;
constexpr size_t kPatternBytes = 1024 * 1024;

double megabytesPerSecond(long long bytes, double seconds) { return bytes / 1048576.0 / seconds; }

void sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    data += n;
    length -= static_cast<size_t>(n);
  }
}

/// Sends `bytes` bytes: the pattern again and again.
void sendUpload(int fd, const std::string& pattern, long long bytes) {
  while (bytes > 0) {
    const size_t piece = bytes < static_cast<long long>(pattern.size()) ? static_cast<size_t>(bytes)
                                                                        : pattern.size();
    sendAll(fd, pattern.data(), piece);
    bytes -= static_cast<long long>(piece);
  }
}

/// A listening socket on 127.0.0.1 with a kernel-chosen port.
int listenOnLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on the loopback");
  }
  port = ntohs(address.sin_port);
  return fd;
}

/// Receives `bytes` from the accepted connection in pieces of kPieceSize and writes each to
/// `path`; answers one byte when all is on disk (in the page cache, as the daemon's copy).
void receiveToFile(int listener, const std::string& path, long long bytes) {
  int connection = accept(listener, nullptr, nullptr);
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char> piece(kPieceSize);
  while (bytes > 0) {
    ssize_t got = read(connection, piece.data(),
                       bytes < static_cast<long long>(kPieceSize) ? bytes : kPieceSize);
    if (got <= 0) break;
    if (write(file, piece.data(), static_cast<size_t>(got)) != got) break;
    bytes -= got;
  }
  close(file);
  send(connection, "k", 1, MSG_NOSIGNAL);
  close(connection);
}

double plainCopy(const std::string& pattern, long long bytes, const std::filesystem::path& target) {
  int port = 0;
  int listener = listenOnLoopback(port);
  double start = nowSeconds();
  std::thread receiver(receiveToFile, listener, target.string(), bytes);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to the baseline receiver");
  }
  sendUpload(fd, pattern, bytes);
  char done = 0;
  if (read(fd, &done, 1) != 1) throw std::runtime_error("baseline receiver failed");
  double seconds = nowSeconds() - start;
  receiver.join();
  close(fd);
  close(listener);
  std::filesystem::remove(target);
  return megabytesPerSecond(bytes, seconds);
}

double daemonUpload(BenchDaemon& daemon, const std::string& pattern, long long bytes) {
  test_support::ProtocolClient client = daemon.connectWithSession();
  double start = nowSeconds();
  client.sendLine("putFile big.bin " + std::to_string(bytes) + " 644 0");
  sendUpload(client.fd(), pattern, bytes);
  test_support::Reply reply = client.readReply();
  double seconds = nowSeconds() - start;
  expectOk(reply, "putFile");
  expectOk(client.command("quit"), "quit");
  return megabytesPerSecond(bytes, seconds);
}

int run() {
  const long megabytes = sizeFromEnvironment("EMBERD_BENCH_UPLOAD_MB", 1024);
  if (megabytes > 2047) throw std::runtime_error("putFile takes at most 2047 MB");
  const long long bytes = static_cast<long long>(megabytes) * 1024 * 1024;
  BenchDaemon daemon({"maxMBytesPerSession=" + std::to_string(megabytes + 100),
                      "maxMBytesInSpoolDir=" + std::to_string(2 * megabytes + 400)});
  std::string pattern(kPatternBytes, '\0');
  for (size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<char>((i * 2654435761u) >> 13);
  SideBySide bench("putFile-" + std::to_string(megabytes) + "MB", "MB/s", 0.95);
  bool met =
      bench.run([&] { return daemonUpload(daemon, pattern, bytes); },
                [&] { return plainCopy(pattern, bytes, daemon.tree().spoolDir / "baseline.bin"); },
                "128 KB socket-to-file copy");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("upload benchmark", emberd::bench::run); }
