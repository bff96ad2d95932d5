// Installing the webroot into a daemon's tree, and HTTP requests whose answers are read until the
// server closes.
#include "support/WebClient.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace emberd::test_support {

namespace fs = std::filesystem;

// Puts the web pages into a daemon's tree and makes HTTP requests whose answers tests can inspect.
// httpRequest() uses a ProtocolClient merely as a connected socket, readUntilClosed() gathers the
// bytes and parseReply() splits them into status, headers and body. The close of the connection
// marks the end of an answer, so a server that keeps it open leads to an exception after the time
// limit. statusWhen() repeats the status request until a condition holds or its time is up.
void installWebroot(const DaemonTree& tree) {
  fs::path source = fs::path(EMBERD_SOURCE_DIR) / "webroot";
  if (!fs::is_directory(source)) throw std::runtime_error("no webroot at " + source.string());
  fs::copy(source, tree.configDir,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

namespace {

// "HTTP/1.0 404 Not Found" with the header "A: b" and the body "hi" gives status 404, headers["A"]
// = "b" and body "hi". Without a blank line the whole text is taken as the head and the body stays
// empty.
HTTPReply parseReply(const std::string& raw) {
  HTTPReply reply;
  reply.raw = raw;
  std::size_t headerEnd = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, headerEnd);
  if (headerEnd != std::string::npos) reply.body = raw.substr(headerEnd + 4);
  std::size_t lineEnd = head.find("\r\n");
  std::string statusLine = head.substr(0, lineEnd);
  std::size_t blank = statusLine.find(' ');
  if (statusLine.rfind("HTTP/", 0) == 0 && blank != std::string::npos) {
    // atoi() stops at the blank behind the number, so the reason phrase does no harm.
    reply.status = std::atoi(statusLine.c_str() + blank + 1);
  }
  while (lineEnd != std::string::npos) {
    std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string line =
        head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    // Only the first colon separates, so "Host: a:80" keeps "a:80" as its value. A line without a
    // colon is skipped, and a repeated header keeps its last value.
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = line.find_first_not_of(' ', colon + 1);
    reply.headers[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return reply;
}

/// Everything the peer sends until it closes the connection, bounded in time.
std::string readUntilClosed(int fd) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ProtocolClient::kTimeoutMillis);
  std::string bytes;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the server did not close the connection");
    pollfd watched{fd, POLLIN, 0};
    int ready = poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A time-out of poll() goes back to the check of the deadline, which throws.
    if (ready <= 0) continue;
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // A reset ends the answer like a close, and what had arrived until then is returned.
    if (n <= 0) return bytes;
    bytes.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

HTTPReply httpRequest(int port, const std::string& method, const std::string& uri,
                      const std::vector<std::string>& headerLines) {
  ProtocolClient client(port);
  std::string request = method + " " + uri + " HTTP/1.0\r\n";
  for (const std::string& line : headerLines) request += line + "\r\n";
  client.sendRaw(request + "\r\n");
  // Reads from the socket directly, past the client's own buffer; nothing is lost, as the client
  // has not read anything yet.
  return parseReply(readUntilClosed(client.fd()));
}

// For a connection on which the caller has sent the request. Bytes that a ProtocolClient has
// already taken into its buffer are not part of the result.
HTTPReply readReplyUntilClosed(int fd) { return parseReply(readUntilClosed(fd)); }

HTTPReply httpGet(int port, const std::string& uri, const std::string& acceptLanguage) {
  return httpRequest(port, "GET", uri, {"Host: 127.0.0.1", "Accept-Language: " + acceptLanguage});
}

nlohmann::json statusDocument(int port) {
  const HTTPReply reply = httpGet(port, "/status.json");
  EXPECT_EQ(reply.status, 200) << reply.raw;
  // With exceptions turned off, a body that is not JSON gives a discarded value instead of a
  // throw.
  return nlohmann::json::parse(reply.body, nullptr, false);
}

nlohmann::json statusWhen(int port, const std::function<bool(const nlohmann::json&)>& shows,
                          bool& seen, std::chrono::milliseconds pause) {
  // As eventually() bounds its waits (the benchmarks build this file without it).
  constexpr auto kPatience = std::chrono::minutes(1);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  nlohmann::json document;
  for (;;) {
    document = statusDocument(port);
    // The condition is tried at least once and may be handed a discarded value, so `shows` must
    // cope with one. `seen` tells the caller whether the returned document, the last one read, met
    // it or the time ran out.
    seen = shows(document);
    if (seen || std::chrono::steady_clock::now() >= deadline) return document;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace emberd::test_support
