// The stopping notice reaches the service manager's socket, on a path or an abstract address,
// and nothing is sent without one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "daemon/StopNotice.h"
#include "support/TemporaryDirectory.h"

namespace emberd {
namespace {

/// A datagram socket bound to `address` (a path, or "@name" for an abstract one).
int boundSocket(const std::string& address) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  // The address must not be empty and must fit into sun_path, as nothing here checks its length.
  memcpy(name.sun_path, address.data(), address.size());
  // An abstract address is marked by a zero byte in first place, for which "@" is the usual
  // written form.
  if (address[0] == '@') name.sun_path[0] = '\0';
  // Counts only the bytes of the address. For an abstract name the length is part of its identity,
  // so binding the whole structure would add trailing zeros and give another name.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&name), length), 0) << strerror(errno);
  return fd;
}

std::string received(int fd) {
  char buffer[64];
  // Does not block, so a notice that was not sent shows as an empty text instead of hanging the
  // test.
  const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

class StopNoticeTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so the variable must not leak into later tests.
  void TearDown() override { unsetenv("NOTIFY_SOCKET"); }
  test_support::TemporaryDirectory scratch;
};

TEST_F(StopNoticeTest, ReachesTheManagersSocketOnAPathAndOnAnAbstractAddress) {
  const std::string addresses[] = {scratch.file("notify"),
                                   "@emberd-stop-notice-" + std::to_string(getpid())};
  for (const std::string& address : addresses) {
    const int manager = boundSocket(address);
    setenv("NOTIFY_SOCKET", address.c_str(), 1);
    StopNotice notice;
    notice.prepare();
    ASSERT_TRUE(notice.prepared()) << address;
    // Any known value would do; it shows that send() leaves errno as it found it.
    errno = EINTR;
    notice.send();
    EXPECT_EQ(errno, EINTR) << "the handler's errno is kept";
    EXPECT_EQ(received(manager), "STOPPING=1") << address;
    close(manager);
  }
}

TEST_F(StopNoticeTest, WithoutAUsableAddressNothingIsPrepared) {
  // An empty value, a path that is neither absolute nor abstract, and no variable at all.
  for (const char* value : std::initializer_list<const char*>{"", "relative/path", nullptr}) {
    if (value != nullptr)
      setenv("NOTIFY_SOCKET", value, 1);
    else
      unsetenv("NOTIFY_SOCKET");
    StopNotice notice;
    notice.prepare();
    EXPECT_FALSE(notice.prepared()) << (value ? value : "(unset)");
    notice.send();  // does nothing, and does not fail
  }
  // 201 characters are more than sun_path can hold, so the address is refused rather than cut.
  setenv("NOTIFY_SOCKET", ("/" + std::string(200, 'x')).c_str(), 1);
  StopNotice tooLong;
  tooLong.prepare();
  EXPECT_FALSE(tooLong.prepared());
}

}  // namespace
}  // namespace emberd
