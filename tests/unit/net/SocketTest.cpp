// Tests of ServerSocket and Socket: accepting, the listening address, the bind's retries, and the
// graceful close.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestDescriptors.h"
#include "net/ServerSocket.h"
#include "net/Socket.h"
#include "support/CapturedLog.h"
#include "support/Polling.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

using test_support::isCloseOnExec;
using test_support::messageOf;
using test_support::OwnedFd;
using test_support::readAll;
using test_support::SocketPair;
using test_support::writeAll;
using Clock = std::chrono::steady_clock;

// Runs ServerSocket and Socket against the kernel's own sockets: loopback TCP for listening,
// binding and accepting, and a local socket pair for closing. Deleting a Socket can block while it
// drains the peer, so the close tests either delete in a second thread or measure how long the
// delete took. Descriptors handed to a Socket are released from their OwnedFd first, so that they
// have one owner. Lower time bounds sit slightly under the nominal wait to allow for clock
// granularity.
int connectTo(int port, const char* host = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host, &address.sin_addr);
  // The descriptor is closed here on failure, so a caller gets either a connected socket to own or
  // -1.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ServerSocket, AcceptsLoopbackClientsWithCloseOnExecDescriptors) {
  // Port 0 lets the kernel pick a free port; localPort() then tells which one to connect to.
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
  // accepted is destroyed before client, as the later of the two, and its close waits for the
  // peer's end; closing the client now spares the test that wait.
  client.close();
}

TEST(ServerSocket, ListensOnTheGivenAddressOnly) {
  in_addr second{};
  inet_pton(AF_INET, "127.0.0.2", &second);
  ServerSocket server(0, 1, {}, second.s_addr);
  OwnedFd there(connectTo(server.localPort(), "127.0.0.2"));
  EXPECT_GE(there.get(), 0);
  OwnedFd elsewhere(connectTo(server.localPort(), "127.0.0.1"));
  EXPECT_LT(elsewhere.get(), 0) << "not on another address of the machine";
}

TEST(ServerSocket, HeldPortFailsAfterTheBindAttemptsWithThePortInTheMessage) {
  test_support::CapturedLog log;
  // Stays open to the end of the test, so both bind attempts meet a port in use.
  ServerSocket holder(0);
  int port = holder.localPort();
  std::vector<int> failedAttempts;
  auto start = Clock::now();
  EXPECT_EQ(messageOf(
                [&] {
                  ServerSocket second(port, 2,
                                      [&](int attempt) { failedAttempts.push_back(attempt); });
                },
                "(bound)"),
            "cannot bind socket to port " + std::to_string(port));
  // Two failed attempts at 1 s each make about 2 s: the last failure waits too, although no
  // attempt follows it.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900)) << "each failure waits 1 s";
  EXPECT_EQ(failedAttempts, (std::vector<int>{1, 2}));
  const std::string held =
      "cannot bind socket to port " + std::to_string(port) + ": Address already in use (attempt ";
  for (const std::string& line :
       {held + "1 of 2, trying again in a second)\n", held + "2 of 2)\n"}) {
    EXPECT_NE(log.text().find(line), std::string::npos) << line << "in:\n" << log.text();
  }
}

TEST(ServerSocket, BindSucceedsOnTheNextAttemptOnceThePortIsFree) {
  auto holder = std::make_unique<ServerSocket>(0);
  int port = holder->localPort();
  std::promise<void> firstFailure;
  std::atomic<int> failures{0};
  auto binding = std::async(std::launch::async, [&] {
    return ServerSocket(port, 5,
                        [&](int) {
                          // A promise can be set only once and a second set_value would throw, so
                          // only the first of up to five failures signals.
                          if (++failures == 1) firstFailure.set_value();
                        })
        .localPort();
  });
  // Free the port only once a bind has failed, so that only a retry can succeed.
  ASSERT_EQ(firstFailure.get_future().wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  ::close(holder->getFD());  // the listening descriptor is never closed by the object itself
  // Waits for the other thread; the port equals the one asked for, so the retry did not settle for
  // a different one.
  EXPECT_EQ(binding.get(), port);
  EXPECT_GE(failures, 1) << "bound by a retry";
}

TEST(ServerSocket, FailedAcceptNamesThePort) {
  // Created for port 0, which is what the message repeats, not the port the kernel chose.
  ServerSocket server(0);
  ::close(server.getFD());
  EXPECT_EQ(messageOf([&] { delete server.accept(); }, "(accepted)"), "accept() failed on port 0")
      << "the port it was created for";
}

TEST(Socket, PeerAddressOfANonInternetSocketStaysUnknown) {
  SocketPair pair;
  // A socket pair is of the AF_UNIX family and so has no internet address to show.
  Socket socket(pair.ours->release(), 0);
  EXPECT_STREQ(socket.getHostAddress().cString(), "unknown");
}

TEST(Socket, CloseHalfClosesDrainsWhatThePeerStillSendsAndClosesTheDescriptor) {
  SocketPair pair;
  int fd = pair.ours->release();
  // The delete blocks while it drains, so it runs in its own thread and this one plays the peer.
  auto closing = std::async(std::launch::async, [fd] { delete new Socket(fd); });
  EXPECT_EQ(readAll(pair.peer->get()), "") << "the peer sees the end of data";
  writeAll(pair.peer->get(), std::string(20000, 'd'));
  // Once our end has read everything the peer sent, it goes on waiting for the peer's end.
  ASSERT_TRUE(test_support::eventually([&pair] {
    // SIOCOUTQ gives the bytes sent but not yet taken by the other end; 0 means that all 20000
    // were drained. Starting at -1 keeps an unset value from passing for 0.
    int unread = -1;
    return ioctl(pair.peer->get(), SIOCOUTQ, &unread) == 0 && unread == 0;
  }));
  EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "still draining while the peer keeps the connection";
  pair.peer->close();
  EXPECT_EQ(closing.wait_for(test_support::kPatience), std::future_status::ready);
  // F_GETFD fails on a closed descriptor, so -1 shows that the Socket closed it.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(Socket, SilentPeerHoldsTheCloseOnlyForTheDrainTime) {
  SocketPair pair;
  Clock::duration took{};
  // A close that waited for the peer itself would end only once the peer goes.
  EXPECT_TRUE(test_support::endsWithin(
      [&] {
        auto start = Clock::now();
        delete new Socket(pair.ours->release(), 200);
        took = Clock::now() - start;
      },
      [&] { pair.peer->close(); }))
      << "the close waits for the silent peer";
  // 10 ms under the drain time of 200 ms: a close that gave up at once would fail here.
  EXPECT_GE(took, std::chrono::milliseconds(190));
}

TEST(Socket, TricklingPeerHoldsTheCloseOnlyForTheDrainTimeInAll) {
  SocketPair pair;
  std::atomic<bool> closed{false};
  // One byte every 50 ms: each would restart a wait per byte long before it ran out.
  auto trickle = std::async(std::launch::async, [&pair, &closed] {
    // MSG_NOSIGNAL turns a send to a closed socket into an error return, which ends the loop
    // instead of the program.
    while (!closed && send(pair.peer->get(), "x", 1, MSG_NOSIGNAL) == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  Clock::duration took{};
  EXPECT_TRUE(test_support::endsWithin(
      [&] {
        auto start = Clock::now();
        delete new Socket(pair.ours->release(), 300);
        took = Clock::now() - start;
      },
      [&] {
        // Order matters: the trickling thread must have stopped before the descriptor it sends on
        // is closed.
        closed = true;
        trickle.wait();
        pair.peer->close();
      }))
      << "the close waits for as long as the peer trickles";
  closed = true;
  trickle.wait();
  // The peer kept sending and did not close, so the wait has to last nearly the whole 300 ms.
  EXPECT_GE(took, std::chrono::milliseconds(290));
}

}  // namespace
}  // namespace emberd
