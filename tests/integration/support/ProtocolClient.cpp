// ProtocolClient: connecting, starting the protocol, sending command lines and raw bytes, and
// reading lines and each command's reply with time limits.
#include "support/ProtocolClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace emberd::test_support {

// Speaks the line protocol over one TCP socket and collects the replies. command() sends a line,
// and readReply() takes lines from readLine() until one starts with "OK " or "ERR ". readLine()
// cuts lines out of buffer_, which fill() extends with whatever has arrived, so bytes behind a
// line wait for the next read. After the peer has closed, eof_ stays set and only buffered lines
// can still be read. Replies are matched to commands by order alone, so each should be read before
// the next command is sent.
std::string Reply::text() const {
  if (ok()) return final.substr(3);
  if (err()) return final.substr(4);
  return "";
}

bool Reply::has(std::string_view line) const {
  for (const std::string& candidate : lines) {
    if (candidate == line) return true;
  }
  return false;
}

ProtocolClient::ProtocolClient(int port) : ProtocolClient(port, 0) {}

ProtocolClient::ProtocolClient(int port, int receiveBufferBytes) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && receiveBufferBytes > 0) {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The destructor does not run for an object whose constructor throws, so the socket is closed
    // here.
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
}

ProtocolClient::~ProtocolClient() {
  if (fd_ >= 0) close(fd_);
}

ProtocolClient::ProtocolClient(ProtocolClient&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), eof_(other.eof_) {
  // Keeps the moved-from client's destructor from closing the socket that now belongs to this one.
  other.fd_ = -1;
}

Reply ProtocolClient::startProtocol() {
  sendRaw("KLNX\r\n");
  return readReply();
}

Reply ProtocolClient::command(std::string_view line) {
  sendLine(line);
  return readReply();
}

void ProtocolClient::sendRaw(std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the whole
    // test program. send() may take only part of the bytes, hence the loop.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the server has gone; the next read tells
    sent += static_cast<size_t>(n);
  }
}

void ProtocolClient::sendLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  sendRaw(text);
}

Reply ProtocolClient::readReply() {
  Reply reply;
  // The time limit applies to each line, so a reply of many lines may take longer in total.
  while (auto line = readLine()) {
    if (line->rfind("OK ", 0) == 0 || line->rfind("ERR ", 0) == 0) {
      reply.final = *line;
      break;
    }
    reply.lines.push_back(*line);
  }
  return reply;
}

std::optional<std::string> ProtocolClient::readLine(int timeoutMillis) {
  // Fixed once, so bytes that trickle in without a line feed cannot extend the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (true) {
    size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked only after the buffer, so complete lines are still delivered after the end of the
    // connection. A last piece without a line feed is not returned.
    if (eof_ || left.count() <= 0 || !fill(static_cast<int>(left.count()))) return std::nullopt;
  }
}

bool ProtocolClient::closedByServer(int timeoutMillis) {
  while (readLine(timeoutMillis)) {
  }
  // readLine() returns nothing for a time-out as well as for a close; eof_ tells them apart.
  return eof_;
}

bool ProtocolClient::inputArrives(int timeoutMillis) {
  return !buffer_.empty() || readable(timeoutMillis);
}

bool ProtocolClient::readable(int timeoutMillis) {
  pollfd watched{fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&watched, 1, timeoutMillis);
  } while (ready < 0 && errno == EINTR);
  // A hang-up or an error also makes poll() return a positive number; the recv() in fill() then
  // finds out which it is.
  return ready > 0;
}

bool ProtocolClient::fill(int timeoutMillis) {
  if (!readable(timeoutMillis)) return false;
  char chunk[4096];
  ssize_t n;
  do {
    n = recv(fd_, chunk, sizeof chunk, 0);
  } while (n < 0 && errno == EINTR);
  // 0 is an orderly close; an error such as a reset counts as the end too.
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

Reply putFile(ProtocolClient& client, const std::string& name, const std::string& data) {
  // The length counts bytes and the data follows without a line feed of its own: "a" with "hello"
  // sends "putFile a 5 644 0", a line feed, then the five bytes.
  client.sendLine("putFile " + name + " " + std::to_string(data.size()) + " 644 0");
  client.sendRaw(data);
  return client.readReply();
}

}  // namespace emberd::test_support
