// Uploads through the JSON API against the protocol's putFile, both into the same daemon: one
// file of 1 GB (one PUT against one "putFile"), and 20,000 files of 4 KB in directories of 200
// (a PUT each, sent without waiting on one kept-alive HTTP/1.1 connection, the answers read by
// a second thread, the directories made by the PUTs; EMBERD_BENCH_API_CONNECTIONS spreads them
// over more connections, which only wait for each other at the session; against "mkdir" and
// "putFile" sent without waiting on one protocol connection, as SmallFilesBench does). Both sides
// open an anonymous session first and let it go afterwards, outside the clock.
//
// EMBERD_BENCH_UPLOAD_MB, EMBERD_BENCH_SMALL_FILES and EMBERD_BENCH_SMALL_FILE_KB set the sizes.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/BenchDaemon.h"
#include "support/SideBySide.h"
#include "support/SourceTree.h"
#include "support/WebClient.h"

namespace emberd::bench {
namespace {

namespace fs = std::filesystem;

// Large uploads repeat one block of this size, so a file of 1 GB never has to be held in memory.
constexpr size_t kPatternBytes = 1024 * 1024;
// Read once, before main() runs. Besides counting the connections, it is the step by which
// apiSmallFiles deals out the files.
const int kConnections = static_cast<int>(sizeFromEnvironment("EMBERD_BENCH_API_CONNECTIONS", 1));

/// An anonymous session of the API: its ID, cookie and token.
struct ApiSession {
  // Goes into the path of each later request of the session.
  std::string id;
  // The bare value, without the cookie's name and attributes; headOf puts the name back. While it
  // is empty, headOf leaves out both the cookie and the token.
  std::string cookie;
  std::string token;
};

/// One request on a connection of its own; `body` is sent behind the head in the same write.
test_support::HTTPReply request(int port, const std::string& head, const std::string& body = "") {
  test_support::ProtocolClient connection(port);
  connection.sendRaw(head + body);
  // Reads until the server closes, so `head` has to come from headOf without `keepAlive`;
  // otherwise the answer is complete only after the server's wait for a next request.
  return test_support::readReplyUntilClosed(connection.fd());
}

/// The request's head; unless `keepAlive`, it asks the server to close the connection after its
/// answer (else the server waits a moment for a next request).
std::string headOf(const std::string& method, const std::string& uri, const ApiSession& session,
                   size_t length, bool keepAlive = false) {
  std::string head = method + " " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!keepAlive) head += "Connection: close\r\n";
  // The request that opens a session has neither cookie nor token yet and passes an empty
  // ApiSession.
  if (!session.cookie.empty()) {
    head +=
        "Cookie: emberd_session=" + session.cookie + "\r\nX-CSRF-Token: " + session.token + "\r\n";
  }
  // The length is stated even when it is 0. On a kept-alive connection exactly this many bytes
  // must follow, or the server would take the wrong place for the start of the next request.
  return head + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Posts an empty JSON object and gathers the session from two places: the ID and the token from
// the answer's JSON, the cookie from its Set-Cookie header.
ApiSession openApiSession(int port) {
  const std::string body = "{}";
  test_support::HTTPReply reply =
      request(port, headOf("POST", "/api/v1/sessions", {}, body.size()), body);
  if (reply.status != 201) throw std::runtime_error("API session refused: " + reply.raw);
  const nlohmann::json answer = nlohmann::json::parse(reply.body);
  const std::string setCookie = reply.headers["Set-Cookie"];
  // The value lies between the first '=' and the first ';'. In "emberd_session=abc; Path=/" the
  // '=' is at 14, so `start` is 15, and the ';' at 18 leaves 3 characters, "abc". Without a ';'
  // the count becomes huge and substr takes the rest.
  const size_t start = setCookie.find('=') + 1;
  return {answer["id"], setCookie.substr(start, setCookie.find(';') - start), answer["csrf_token"]};
}

// `before` has to be listed before the session was opened, or the session's own entries would
// count as having been there already.
void closeApiSession(BenchDaemon& daemon, const ApiSession& session,
                     const std::set<std::string>& before) {
  test_support::HTTPReply reply =
      request(daemon.port(), headOf("DELETE", "/api/v1/sessions/" + session.id, session, 0));
  if (reply.status != 204) throw std::runtime_error("API session not deleted: " + reply.raw);
  waitForSpool(daemon.tree().spoolDir, before);
}

// send() may take only part of the data, so this goes on from where the last call stopped.
// MSG_NOSIGNAL turns a connection closed by the peer into an error here instead of a SIGPIPE that
// would end the process.
void sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    data += n;
    length -= static_cast<size_t>(n);
  }
}

// Sends exactly `bytes` bytes by repeating `pattern` and cutting the last piece: 2.5 MB go out as
// 1 MB, 1 MB and 0.5 MB. An empty pattern would loop forever.
void sendPattern(int fd, const std::string& pattern, long long bytes) {
  while (bytes > 0) {
    const size_t piece = bytes < static_cast<long long>(pattern.size()) ? static_cast<size_t>(bytes)
                                                                        : pattern.size();
    sendAll(fd, pattern.data(), piece);
    bytes -= static_cast<long long>(piece);
  }
}

double megabytesPerSecond(long long bytes, double seconds) { return bytes / 1048576.0 / seconds; }

double apiLargeUpload(BenchDaemon& daemon, const std::string& pattern, long long bytes) {
  const std::set<std::string> before = entriesOf(daemon.tree().spoolDir);
  const ApiSession session = openApiSession(daemon.port());
  settleDisk();
  const double start = nowSeconds();
  // Connecting is inside the clock here, while the protocol's side has its connection open before
  // its clock starts.
  test_support::ProtocolClient connection(daemon.port());
  connection.sendRaw(headOf("PUT", "/api/v1/sessions/" + session.id + "/files/big.bin", session,
                            static_cast<size_t>(bytes)));
  sendPattern(connection.fd(), pattern, bytes);
  // The head asked for the connection to be closed, so the time also includes the server's closing
  // it.
  test_support::HTTPReply reply = test_support::readReplyUntilClosed(connection.fd());
  const double seconds = nowSeconds() - start;
  if (reply.status != 201) throw std::runtime_error("PUT failed: " + reply.raw);
  closeApiSession(daemon, session, before);
  return megabytesPerSecond(bytes, seconds);
}

double protocolLargeUpload(BenchDaemon& daemon, const std::string& pattern, long long bytes) {
  const std::set<std::string> before = entriesOf(daemon.tree().spoolDir);
  test_support::ProtocolClient client = daemon.connectWithSession();
  settleDisk();
  const double start = nowSeconds();
  client.sendLine("putFile big.bin " + std::to_string(bytes) + " 644 0");
  sendPattern(client.fd(), pattern, bytes);
  test_support::Reply reply = client.readReply();
  const double seconds = nowSeconds() - start;
  // Checked only after the clock has stopped, as are the session's end and the wait for the spool
  // directory.
  expectOk(reply, "putFile");
  expectOk(client.command("quit"), "quit");
  client.closedByServer();
  waitForSpool(daemon.tree().spoolDir, before);
  return megabytesPerSecond(bytes, seconds);
}

/// The file's bytes as the source tree holds them.
std::string contentOf(const SourceTree& tree, const std::string& file) {
  std::string content(tree.fileBytes, '\0');
  const int fd = open((tree.root / file).c_str(), O_RDONLY | O_CLOEXEC);
  // A failed open counts as a failed read, so both reach the one check below, after the descriptor
  // is closed. A short read is an error too, since the announced length must match the bytes sent.
  const ssize_t got = fd < 0 ? -1 : read(fd, content.data(), tree.fileBytes);
  if (fd >= 0) close(fd);
  if (got != static_cast<ssize_t>(tree.fileBytes)) throw std::runtime_error("cannot read " + file);
  return content;
}

/// Reads one answer of a kept-alive connection (its head, then as many bytes as its
/// Content-Length says) from `pending`, filled from `fd` as needed; its status, 0 when the
/// connection ended first.
int readAnswer(int fd, std::string& pending) {
  // One recv() may bring several answers. What lies beyond the current one stays in `pending`, so
  // each connection needs one string of its own, kept from call to call.
  size_t headEnd;
  // Searches from the front after each chunk, because the blank line may be split between two of
  // them.
  while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
    char chunk[65536];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    pending.append(chunk, static_cast<size_t>(n));
  }
  const size_t lengthAt = pending.find("Content-Length: ");
  // A match behind `headEnd` belongs to a body or a later answer, and no match (npos) is larger
  // still; both mean length 0. The 16 skips "Content-Length: ", and stoul stops at the line's end.
  const size_t length = lengthAt < headEnd ? std::stoul(pending.substr(lengthAt + 16, 20)) : 0;
  while (pending.size() < headEnd + 4 + length) {
    char chunk[65536];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    pending.append(chunk, static_cast<size_t>(n));
  }
  // In "HTTP/1.1 201 Created" the status starts at offset 9.
  const int status = std::atoi(pending.c_str() + 9);
  // Drops just this answer: with `headEnd` 100 and a body of 20 bytes, 124 bytes go, the 4 being
  // the blank line's.
  pending.erase(0, headEnd + 4 + length);
  return status;
}

double apiSmallFiles(BenchDaemon& daemon, const SourceTree& tree) {
  const std::set<std::string> before = entriesOf(daemon.tree().spoolDir);
  const ApiSession session = openApiSession(daemon.port());
  const std::string prefix = "/api/v1/sessions/" + session.id + "/files/";
  std::vector<test_support::ProtocolClient> connections;
  // All connections exist before the first thread starts, as the threads hold references into the
  // vector, which growing could move.
  for (int i = 0; i < kConnections; ++i) connections.emplace_back(daemon.port());
  settleDisk();
  const double start = nowSeconds();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; ++c) {
    threads.emplace_back([&, c] {  // the files c, c + kConnections, ...
      test_support::ProtocolClient& connection = connections[c];
      // Sending and reading need separate threads: if nobody read the answers while the PUTs go
      // out, full socket buffers could block both ends.
      std::thread sender([&] {
        // With 3 connections and 8 files, connection 1 sends files 1, 4 and 7. The reading loop
        // below takes the same steps, so it expects one answer per PUT.
        for (size_t n = c; n < tree.files.size(); n += kConnections) {
          connection.sendRaw(headOf("PUT", prefix + tree.files[n], session, tree.fileBytes, true) +
                             contentOf(tree, tree.files[n]));
        }
      });
      std::string pending;
      for (size_t n = c; n < tree.files.size(); n += kConnections) {
        const int status = readAnswer(connection.fd(), pending);
        // A refused PUT is counted and reading goes on, so the sender is not held up; status 0
        // means no more answers will come.
        if (status != 201) ++failures;
        if (status == 0) break;
      }
      sender.join();
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = nowSeconds() - start;
  if (failures > 0) throw std::runtime_error(std::to_string(failures) + " PUTs failed");
  closeApiSession(daemon, session, before);
  return static_cast<double>(tree.files.size()) / seconds;
}

double protocolSmallFiles(BenchDaemon& daemon, const SourceTree& tree) {
  const std::set<std::string> before = entriesOf(daemon.tree().spoolDir);
  test_support::ProtocolClient client = daemon.connectWithSession();
  // One reply per command: 100 directories and 20,000 files make 20,100.
  const size_t replies = tree.directories.size() + tree.files.size();
  settleDisk();
  const double start = nowSeconds();
  std::thread sender([&] {
    // The directories go first, since the files are stored below them.
    for (const std::string& directory : tree.directories)
      client.sendRaw("mkdir " + directory + " 755 0\n");
    for (const std::string& file : tree.files) {
      client.sendRaw("putFile " + file + " " + std::to_string(tree.fileBytes) + " 644 0\n" +
                     contentOf(tree, file));
    }
  });
  std::string failure;
  for (size_t n = 0; n < replies; ++n) {
    test_support::Reply reply = client.readReply();
    // Keeps the first failure, but reads on so that the sender can finish; an empty final line
    // means there is nothing more to read.
    if (!reply.ok() && failure.empty()) failure = reply.final.empty() ? "(no reply)" : reply.final;
    if (reply.final.empty()) break;
  }
  const double seconds = nowSeconds() - start;
  // Joined before any failure is thrown, because destroying a thread that is still joinable ends
  // the program.
  sender.join();
  if (!failure.empty()) throw std::runtime_error("upload failed: " + failure);
  expectOk(client.command("quit"), "quit");
  client.closedByServer();
  waitForSpool(daemon.tree().spoolDir, before);
  return static_cast<double>(tree.files.size()) / seconds;
}

int run() {
  const long megabytes = sizeFromEnvironment("EMBERD_BENCH_UPLOAD_MB", 1024);
  if (megabytes > 2047) throw std::runtime_error("putFile takes at most 2047 MB");
  const long long bytes = static_cast<long long>(megabytes) * 1024 * 1024;
  const int count = static_cast<int>(sizeFromEnvironment("EMBERD_BENCH_SMALL_FILES", 20000));
  const size_t fileBytes =
      static_cast<size_t>(sizeFromEnvironment("EMBERD_BENCH_SMALL_FILE_KB", 4)) * 1024;
  // Counts 4096 bytes on top of each file and 10 MB in all: 20,000 files of 4 KB give 156 + 10 =
  // 166 MB. The product is a double, so large counts do not overflow an int.
  const long smallMegabytes =
      static_cast<long>(static_cast<double>(count) * (fileBytes + 4096) / 1048576) + 10;
  // Either kind of session must fit: by default max(1124, 166) = 1124 MB, and three times that,
  // 3372 MB, for the spool directory.
  const long sessionMegabytes = std::max(megabytes + 100, smallMegabytes);
  BenchDaemon daemon({"maxMBytesPerSession=" + std::to_string(sessionMegabytes),
                      "maxMBytesInSpoolDir=" + std::to_string(3 * sessionMegabytes)});

  std::string pattern(kPatternBytes, '\0');
  // Fills the block with varying but repeatable bytes, the same for both sides: i = 0 gives 0, i =
  // 1 gives 187.
  for (size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<char>((i * 2654435761u) >> 13);
  SideBySide large("apiPut-" + std::to_string(megabytes) + "MB", "MB/s", 0.9);
  const bool largeMet =
      large.run([&] { return apiLargeUpload(daemon, pattern, bytes); },
                [&] { return protocolLargeUpload(daemon, pattern, bytes); }, "protocol putFile");

  const SourceTree tree = SourceTree::make(daemon.tree().root / "source", count, fileBytes);
  SideBySide small(
      "apiPut-" + std::to_string(count) + "x" + std::to_string(fileBytes / 1024) + "KB", "files/s",
      0.9);
  const bool smallMet = small.run([&] { return apiSmallFiles(daemon, tree); },
                                  [&] { return protocolSmallFiles(daemon, tree); },
                                  "protocol mkdir + putFile, pipelined");
  // Both comparisons have run by now, so a missed first goal does not skip the second.
  return largeMet && smallMet ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("API upload benchmark", emberd::bench::run); }
