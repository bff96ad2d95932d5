// The connection thread's choice of protocol (a client that speaks first is a web client, a
// silent one is greeted) and the dispatcher's masking of passwords in the command buffer, on
// real socket pairs.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "daemon/DVDplusRW.h"
#include "daemon/Emberd.h"
#include "foundation/Exception.h"
#include "net/Socket.h"

namespace emberd {
namespace {

constexpr int kReadTimeoutMillis = 20000;

/// The client's end of a connection served by an Emberd in a thread of the test's own.
class ClientEnd {
 public:
  /// Starts an Emberd on one end of a socket pair; `request` is sent before the thread starts,
  /// so that the thread sees a client that has already spoken.
  ClientEnd(int silenceMillis, const std::string& request) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    fd_ = fds[1];
    send(request);
    auto served = std::make_unique<Emberd>(std::make_unique<Socket>(fds[0], 1000), silenceMillis);
    thread_ = std::thread([connection = served.release()] { Thread::runToEnd(connection); });
  }
  /// Ends the connection and joins the thread, which ends when the connection is done: no test
  /// ends (and no global goes) while its thread still serves.
  ~ClientEnd() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_WR);
    while (readLine()) {
    }
    thread_.join();
    close(fd_);
  }

  void send(const std::string& bytes) {
    if (bytes.empty()) return;
    EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  /// The next line without its line feed; nothing at the end or after the read time-out.
  std::optional<std::string> readLine() {
    while (true) {
      size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd watched{fd_, POLLIN, 0};
      if (poll(&watched, 1, kReadTimeoutMillis) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  /// Lines up to and including the first one that starts with "OK " or "ERR ".
  std::string readGreeting() {
    std::string lines;
    while (std::optional<std::string> line = readLine()) {
      lines += *line + "\n";
      if (line->rfind("OK ", 0) == 0 || line->rfind("ERR ", 0) == 0) break;
    }
    return lines;
  }

 private:
  int fd_ = -1;
  std::string buffer_;
  std::thread thread_;
};

TEST(EmberdTest, SilentClientIsGreetedAfterTheWait) {
  ClientEnd client(50, "");
  std::string greeting = client.readGreeting();
  EXPECT_EQ(greeting.rfind("INFO Emberd ", 0), 0u) << greeting;
  EXPECT_NE(greeting.find("\nOK connected\n"), std::string::npos) << greeting;
  client.send("quit\n");
  EXPECT_EQ(client.readLine().value_or("(nothing)"), "OK ");
}

TEST(EmberdTest, KlnxRequestStartsTheCommandProtocolWithoutTheWait) {
  // A wait far longer than the read time-out: the greeting can only come from the request.
  ClientEnd client(10 * kReadTimeoutMillis, "KLNX / HTTP/1.0\r\n");
  std::string greeting = client.readGreeting();
  EXPECT_NE(greeting.find("\nOK connected\n"), std::string::npos) << greeting;
  client.send("noop\n");
  EXPECT_EQ(client.readLine().value_or("(nothing)"), "OK ");
}

TEST(EmberdTest, ClientThatSpeaksFirstIsServedAsWebClient) {
  ClientEnd client(10 * kReadTimeoutMillis, "GET /no-such-page HTTP/1.0\r\n\r\n");
  std::optional<std::string> statusLine = client.readLine();
  ASSERT_TRUE(statusLine.has_value());
  EXPECT_EQ(statusLine->rfind("HTTP/1.0 ", 0), 0u) << *statusLine;
  while (std::optional<std::string> line = client.readLine()) {
    EXPECT_EQ(line->find("OK connected"), std::string::npos) << "no greeting for a web client";
  }
}

/// A handler on a socket pair whose dispatcher is called directly.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    handler = std::make_unique<DVDplusRW>(fds[0]);
  }
  void TearDown() override {
    handler.reset();
    close(fds[0]);
    close(fds[1]);
  }
  /// Runs `text` through the dispatcher from the handler's own command buffer.
  void dispatch(const std::string& text) {
    memset(handler->commandBuffer(), 0, Server::kLineSize);
    memcpy(handler->commandBuffer(), text.data(), text.size());
    try {
      handler->dispatch(handler->commandBuffer());
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
    }
  }

  int fds[2] = {-1, -1};
  std::unique_ptr<DVDplusRW> handler;
};

TEST_F(DispatcherTest, MaskedPasswordLongerThanTheLineStaysInTheBuffer) {
  // The hash is longer than the one-letter password: the rebuilt line would not fit.
  const std::string cases[] = {
      "login " + std::string(1015, 'u') + " p",
      "changePassword q " + std::string(1006, 'n'),
  };
  for (const std::string& text : cases) {
    ASSERT_EQ(text.size(), 1023u);
    dispatch(text);
    EXPECT_LT(strnlen(handler->commandBuffer(), Server::kLineSize), Server::kLineSize)
        << text.substr(0, 20) << ": the buffer must stay terminated";
    EXPECT_EQ(handler->job().writing().runCounter(), 0)
        << text.substr(0, 20) << ": nothing written past it";
    EXPECT_EQ(handler->job().uploadCounter(), 0) << text.substr(0, 20);
    EXPECT_NE(std::string(handler->commandBuffer()), text) << "the password is masked";
  }
}

TEST_F(DispatcherTest, InputThatCancelsAWaitStaysForTheCommandLoop) {
  ASSERT_EQ(write(fds[1], "noop\n", 5), 5);
  EXPECT_TRUE(handler->cancelledWithin(1));
  EXPECT_TRUE(handler->cancelledWithin(0)) << "the input stays for the command loop";
  EXPECT_GT(handler->waitForInput(0), 0);
}

TEST_F(DispatcherTest, PasswordsLeaveTheCommandBufferAsAFixedMask) {
  struct Case {
    const char* line;
    const char* buffer;
  };
  const Case cases[] = {
      {"login anna secret12", "login anna ********"},
      {"LOGIN anna s%65cret", "LOGIN anna ********"},
      {"changePassword n3wSecret", "changePassword ********"},
      {"login anna secret with blanks", "login anna ******** ******** ********"},
      {"login anna", "login anna"},
      {"user anna secret", "user anna secret"},
  };
  for (const Case& c : cases) {
    dispatch(c.line);
    EXPECT_STREQ(handler->commandBuffer(), c.buffer) << c.line;
  }
}

}  // namespace
}  // namespace emberd
