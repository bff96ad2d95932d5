// A tiny stand-in for the server in the client's tests: a thread on 127.0.0.1 that answers
// "KLNX" with a greeting, reads command lines (and the bytes that uploads announce), and
// answers each through a handler the test gives; a GET gets a canned status page.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace emberd::test_support {

/// The server side of one accepted connection.
class FakeClientLink {
 public:
  explicit FakeClientLink(int fd) : fd_(fd) {}
  bool readLine(std::string& line) {
    line.clear();
    char c;
    while (::recv(fd_, &c, 1, 0) == 1) {
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      line += c;
    }
    return false;
  }
  std::string readBytes(std::size_t n) {
    std::string data(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd_, data.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    data.resize(got);
    return data;
  }
  void send(const std::string& text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

 private:
  int fd_;
};

class FakeServer {
 public:
  /// Answers one command line; it may read upload bytes and must send the final reply.
  using Handler = std::function<void(const std::string& line, FakeClientLink& link)>;

  FakeServer(std::string greeting, Handler handler, std::string statusPage = {})
      : greeting_(std::move(greeting)),
        handler_(std::move(handler)),
        statusPage_(std::move(statusPage)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    for (auto& connection : connectionThreads_) connection.join();
    for (int fd : connections_) ::close(fd);
  }

  int port() const { return port_; }
  /// Serves `body` for GET `path` (a status.json, say) instead of the canned status page.
  void serveDocument(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    documents_[path] = body;
  }
  /// The paths of every GET received, in order.
  std::vector<std::string> gets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return gets_;
  }
  /// Every command line received, in order, over all connections.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  static std::string standardGreeting() {
    return "INFO Emberd 0.1\nINFO using \"SIM CD-RW 1.0\"\nHINT anonymousUse\nHINT audioCDSupport\n"
           "HINT copySupport\nHINT defaultSpeed 4\nHINT DVDplusRWSupport\nHINT maxCopies 3\n"
           "HINT maxSpeed 8\nHINT mp3\nHINT verify\nINFO Welcome to the test server\nOK "
           "connected\n";
  }

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.push_back(fd);
      connectionThreads_.emplace_back([this, fd] {
        serveConnection(fd);
        ::shutdown(fd, SHUT_RDWR);
      });
    }
  }
  void serveConnection(int fd) {
    FakeClientLink link(fd);
    std::string line;
    if (!link.readLine(line)) return;
    if (line.rfind("GET ", 0) == 0) {
      const std::string path = line.substr(4, line.find(' ', 4) - 4);
      while (link.readLine(line) && !line.empty()) {
      }
      std::string body = statusPage_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        gets_.push_back(path);
        if (documents_.count(path)) body = documents_[path];
      }
      link.send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + body);
      return;
    }
    link.send(greeting_);
    while (link.readLine(line)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
      }
      handler_(line, link);
      if (line == "quit") return;
    }
  }

  std::string greeting_;
  Handler handler_;
  std::string statusPage_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::map<std::string, std::string> documents_;
  std::vector<std::string> gets_;
  std::vector<int> connections_;
  std::vector<std::thread> connectionThreads_;
};

}  // namespace emberd::test_support
