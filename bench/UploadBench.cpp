// Upload throughput: one large "putFile" into a session against a plain loopback
// socket-to-file copy of the same bytes in the same pieces (16384 bytes) onto the same file
// system. The difference is what the daemon adds per piece: the buffered reading of the
// connection, the store's accounting and its one file-system query.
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

#include "support/BenchDaemon.h"
#include "support/SideBySide.h"

namespace emberd::bench {
namespace {

constexpr long long kUploadBytes = 200LL * 1024 * 1024;
constexpr size_t kPieceSize = 16384;
constexpr int kRounds = 5;

double megabytesPerSecond(long long bytes, double seconds) { return bytes / 1048576.0 / seconds; }

void sendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<size_t>(n);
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
  char piece[kPieceSize];
  while (bytes > 0) {
    ssize_t got =
        read(connection, piece, bytes < static_cast<long long>(kPieceSize) ? bytes : kPieceSize);
    if (got <= 0) break;
    if (write(file, piece, static_cast<size_t>(got)) != got) break;
    bytes -= got;
  }
  close(file);
  send(connection, "k", 1, MSG_NOSIGNAL);
  close(connection);
}

double plainCopy(const std::string& data, const std::filesystem::path& target) {
  int port = 0;
  int listener = listenOnLoopback(port);
  double start = nowSeconds();
  std::thread receiver(receiveToFile, listener, target.string(),
                       static_cast<long long>(data.size()));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to the baseline receiver");
  }
  sendAll(fd, data);
  char done = 0;
  if (read(fd, &done, 1) != 1) throw std::runtime_error("baseline receiver failed");
  double seconds = nowSeconds() - start;
  receiver.join();
  close(fd);
  close(listener);
  std::filesystem::remove(target);
  return megabytesPerSecond(static_cast<long long>(data.size()), seconds);
}

double daemonUpload(BenchDaemon& daemon, const std::string& data) {
  test_support::ProtocolClient client = daemon.connectWithSession();
  double start = nowSeconds();
  client.sendLine("putFile big.bin " + std::to_string(data.size()) + " 644 0");
  client.sendRaw(data);
  test_support::Reply reply = client.readReply();
  double seconds = nowSeconds() - start;
  expectOk(reply, "putFile");
  expectOk(client.command("quit"), "quit");
  return megabytesPerSecond(static_cast<long long>(data.size()), seconds);
}

int run() {
  BenchDaemon daemon({"maxMBytesPerSession=700", "maxMBytesInSpoolDir=2000"});
  std::string data(kUploadBytes, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  SideBySide bench("upload (putFile of 200 MB)", "MB/s", 0.9);
  bool met = bench.run(
      kRounds, [&] { return daemonUpload(daemon, data); },
      [&] { return plainCopy(data, daemon.tree().spoolDir / "baseline.bin"); },
      "loopback socket-to-file copy");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("upload benchmark", emberd::bench::run); }
