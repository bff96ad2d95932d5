// The webhook tests' receiver: accepting, reading one request a connection, answering with the
// next status.
#include "support/HookReceiver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace emberd::test_support {

// Takes webhook requests on a thread of its own, one connection at a time, while the test goes on.
// The constructor binds and listens before it starts that thread, so clients can connect as soon
// as it returns. The thread reads a request, records it under the mutex and answers; received()
// copies the list under the same lock. Destruction ends the accept loop first and then joins the
// thread.
HookReceiver::HookReceiver(std::vector<int> statuses) : statuses_(std::move(statuses)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The zeroed address asks for port 0, so the kernel picks a free one; getsockname writes the
  // choice back into address.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ADD_FAILURE() << "no receiver socket";
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HookReceiver::~HookReceiver() {
  shutdown(listener_, SHUT_RDWR);  // ends the accept
  thread_.join();
  // Closed only after the join, so the serving thread never accepts on a descriptor number that
  // has been given to something else.
  close(listener_);
}

std::vector<Received> HookReceiver::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void HookReceiver::serve() {
  while (true) {
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    answer(connection);
    close(connection);
  }
}

void HookReceiver::answer(int connection) {
  std::string text;
  char buffer[4096];
  size_t headerEnd;
  while ((headerEnd = text.find("\r\n\r\n")) == std::string::npos) {
    ssize_t count = read(connection, buffer, sizeof buffer);
    if (count <= 0) return;
    text.append(buffer, static_cast<size_t>(count));
  }
  Received request;
  size_t lineEnd = text.find("\r\n");
  request.requestLine = text.substr(0, lineEnd);
  for (size_t start = lineEnd + 2; start < headerEnd;) {
    size_t end = text.find("\r\n", start);
    std::string line = text.substr(start, end - start);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    start = end + 2;
  }
  const size_t length = std::stoul(request.headers["content-length"]);
  // The header reads may have taken some of the body along. What follows the four bytes of the
  // blank line is kept, and the loop reads on until the announced length is there.
  request.body = text.substr(headerEnd + 4);
  while (request.body.size() < length) {
    ssize_t count = read(connection, buffer, sizeof buffer);
    if (count <= 0) return;
    request.body.append(buffer, static_cast<size_t>(count));
  }
  int status;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The number of requests recorded so far is the index: with {500, 200} the first request gets
    // 500, the second and all later ones 200.
    status = statuses_[std::min(received_.size(), statuses_.size() - 1)];
    // Recorded before the reply goes out, so a client that has its answer can count on the request
    // being in received().
    received_.push_back(request);
  }
  if (status == 0) {
    // Waits for the client to close, dropping what it still sends; no other connection is accepted
    // meanwhile.
    while (read(connection, buffer, sizeof buffer) > 0) {
    }
    return;
  }
  const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                            " Whatever\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  static_cast<void>(write(connection, reply.data(), reply.size()));
}

}  // namespace emberd::test_support
