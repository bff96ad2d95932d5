#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "TestDescriptors.h"
#include "foundation/Exception.h"
#include "net/ServerSocket.h"
#include "net/Socket.h"

namespace emberd {
namespace {

using testing_io::isCloseOnExec;
using testing_io::OwnedFd;
using testing_io::readAll;
using testing_io::SocketPair;
using testing_io::writeAll;
using Clock = std::chrono::steady_clock;

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string messageOf(Exception* e) {
  std::unique_ptr<Exception> owned(e);
  return owned->message.cString();
}

TEST(ServerSocket, AcceptsLoopbackClientsWithCloseOnExecDescriptors) {
  ServerSocket server(0);
  ASSERT_GT(server.localPort(), 0);
  EXPECT_TRUE(isCloseOnExec(server.getFD()));
  OwnedFd client(connectTo(server.localPort()));
  ASSERT_GE(client.get(), 0);
  std::unique_ptr<Socket> accepted(server.accept());
  EXPECT_TRUE(isCloseOnExec(accepted->getFD()));
  EXPECT_STREQ(accepted->getHostAddress().cString(), "127.0.0.1");
  writeAll(client.get(), "hi");
  EXPECT_EQ(accepted->getInputStream()->read(), 'h');
  client.close();
}

TEST(ServerSocket, HeldPortFailsAfterTheBindAttemptsWithThePortInTheMessage) {
  ServerSocket holder(0);
  int port = holder.localPort();
  auto start = Clock::now();
  try {
    ServerSocket second(port, 1);
    (void)second;
    FAIL() << "the port is held";
  } catch (Exception* e) {
    EXPECT_EQ(messageOf(e), "cannot bind socket to port " + std::to_string(port));
  }
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900)) << "each failure waits 1 s";
}

TEST(ServerSocket, BindSucceedsOnTheNextAttemptOnceThePortIsFree) {
  auto holder = std::make_unique<ServerSocket>(0);
  int port = holder->localPort();
  auto binding =
      std::async(std::launch::async, [port] { return ServerSocket(port, 5).localPort(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::close(holder->getFD());  // the listening descriptor is never closed by the object itself
  EXPECT_EQ(binding.get(), port);
}

TEST(ServerSocket, FailedAcceptNamesThePort) {
  ServerSocket server(0);
  ::close(server.getFD());
  try {
    delete server.accept();
    FAIL() << "accept on a closed descriptor";
  } catch (Exception* e) {
    EXPECT_EQ(messageOf(e), "accept() failed on port 0") << "the port it was created for";
  }
}

TEST(Socket, PeerAddressOfANonInternetSocketStaysUnknown) {
  SocketPair pair;
  Socket socket(pair.ours->release(), 0);
  EXPECT_STREQ(socket.getHostAddress().cString(), "unknown");
}

TEST(Socket, CloseHalfClosesDrainsWhatThePeerStillSendsAndClosesTheDescriptor) {
  SocketPair pair;
  int fd = pair.ours->release();
  auto closing = std::async(std::launch::async, [fd] { delete new Socket(fd); });
  EXPECT_EQ(readAll(pair.peer->get()), "") << "the peer sees the end of data";
  writeAll(pair.peer->get(), std::string(20000, 'd'));
  EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "still draining while the peer keeps the connection";
  pair.peer->close();
  EXPECT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(Socket, SilentPeerHoldsTheCloseOnlyForTheDrainTime) {
  SocketPair pair;
  auto start = Clock::now();
  delete new Socket(pair.ours->release(), 200);
  auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::seconds(3));
}

}  // namespace
}  // namespace emberd
