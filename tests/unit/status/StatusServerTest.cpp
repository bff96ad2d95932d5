// The status port: the redirect of one request on a real socket pair, requests that fail, and
// a port that cannot be bound.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "config/Config.h"
#include "net/Socket.h"
#include "web/StatusServer.h"

namespace emberd {
namespace {

std::string readAll(int fd) {
  std::string bytes;
  char block[4096];
  ssize_t n;
  while ((n = ::read(fd, block, sizeof block)) > 0) bytes.append(block, static_cast<size_t>(n));
  return bytes;
}

/// Sends `request` from the browser's end, closes its sending side, lets the status server
/// answer on the other end and returns everything it sent.
std::string exchange(const std::string& request) {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  if (!request.empty()) {
    EXPECT_EQ(write(ends[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  }
  shutdown(ends[1], SHUT_WR);
  StatusServer::answer(new Socket(ends[0], 1000), 1);
  std::string reply = readAll(ends[1]);
  close(ends[1]);
  return reply;
}

TEST(StatusServerTest, AnyRequestIsRedirectedToTheStatusPageOnTheClientPort) {
  std::string port = std::to_string(config.getActiveInt(key::portNo));
  struct Case {
    const char* request;
    const char* location;
  };
  const Case cases[] = {
      {"GET / HTTP/1.0\r\nHost: burner.example\r\n\r\n", "http://burner.example:"},
      {"GET /anything/else.html HTTP/1.1\r\nHost: 10.1.2.3\r\n\r\n", "http://10.1.2.3:"},
      {"GET / HTTP/1.0\r\n\r\n", "http://:"},  // no Host header: an empty host part
  };
  for (const Case& c : cases) {
    std::string reply = exchange(c.request);
    EXPECT_EQ(reply.rfind("HTTP/1.0 301 Moved Permanently\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find(std::string("Location: ") + c.location + port + "\r\n"), std::string::npos)
        << reply;
  }
}

TEST(StatusServerTest, FailedRequestGetsNoAnswerAndClosesTheConnection) {
  // readAll returning at all shows that the socket was closed.
  EXPECT_EQ(exchange(""), "");
  EXPECT_EQ(exchange("\r\n"), "");
}

/// Runs the status port loop in the calling thread.
class ForegroundStatusServer : public StatusServer {
 public:
  using StatusServer::run;
  using StatusServer::StatusServer;
};

TEST(StatusServerTest, PortThatCannotBeBoundEndsOnlyTheStatusThread) {
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);

  ForegroundStatusServer server(ntohs(address.sin_port), 1);
  server.run();  // returns instead of throwing out of the thread
  close(holder);
}

}  // namespace
}  // namespace emberd
