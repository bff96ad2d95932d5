// Tests of ClientReplies: when a command's and a job's lines go out, and in which pieces.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "daemon/ClientReplies.h"
#include "foundation/Descriptor.h"
#include "net/PlainStream.h"

namespace emberd {
namespace {

/// The client's end of a connection whose server end the replies write to.
class ClientRepliesTest : public ::testing::Test {
 protected:
  // The stream is created in place here because it needs a descriptor that exists only after
  // socketpair() has succeeded.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    server.reset(fds[0]);
    client.reset(fds[1]);
    serverStream.emplace(server.get());
  }
  bool arrived() {
    // The timeout of 0 makes this a look without waiting. That is enough on a local socket pair,
    // where bytes are readable at the other end once the write has returned.
    pollfd watched{client.get(), POLLIN, 0};
    return poll(&watched, 1, 0) == 1;
  }
  /// One read of what has arrived.
  std::string oneRead() {
    char bytes[1 << 16];
    // The client's end is a blocking socket, so reading without this check would hang a test in
    // which nothing had been sent.
    ssize_t got = arrived() ? read(client.get(), bytes, sizeof bytes) : 0;
    return std::string(bytes, got > 0 ? static_cast<size_t>(got) : 0);
  }

  Descriptor server;
  Descriptor client;
  // Declared after the descriptors, the stream is destroyed before the one it was built on.
  std::optional<PlainStream> serverStream;  // what the replies write to
};

TEST_F(ClientRepliesTest, ACommandsLinesGoOutTogetherWithItsFinalReply) {
  ClientReplies replies(*serverStream);
  replies.openCommand();
  replies.sendLine("HINT", "files %d", 2);
  replies.sendText("INFO", "text");
  EXPECT_FALSE(arrived()) << "nothing before the final reply";
  replies.ok("%s", "done");
  EXPECT_EQ(oneRead(), "HINT files 2\nINFO text\nOK done\n");
}

TEST_F(ClientRepliesTest, AJobsLinesGoOutAsTheyComeUntilItsFinalReply) {
  ClientReplies replies(*serverStream);
  replies.openCommand();
  replies.sendLine("HINT", "making image");
  // Switching to streaming sends what is already collected, which keeps the lines in order. The
  // mode lasts until the final reply.
  replies.streamUntilReply();
  EXPECT_EQ(oneRead(), "HINT making image\n") << "what was collected goes first";
  replies.sendLine("HINT", "cdrecord started");
  EXPECT_EQ(oneRead(), "HINT cdrecord started\n");
  replies.err("%s", "failed");
  EXPECT_EQ(oneRead(), "ERR failed\n");
  replies.openCommand();
  replies.sendLine("HINT", "collected again");
  EXPECT_FALSE(arrived()) << "the next command collects again";
}

TEST_F(ClientRepliesTest, FlushDetachmentAndTheEndWriteWhatIsCollected) {
  {
    ClientReplies replies(*serverStream);
    replies.openCommand();
    replies.sendLine("HINT", "rank %d", 1);
    replies.flush();
    EXPECT_EQ(oneRead(), "HINT rank 1\n");
    replies.sendLine("HINT", "writer reserved");
    replies.setDetached(true);
    EXPECT_EQ(oneRead(), "HINT writer reserved\n") << "sent before the detachment";
    replies.setDetached(false);
    replies.sendLine("HINT", "last");
  }
  // The scope above has ended, so it is the destructor that sent this line.
  EXPECT_EQ(oneRead(), "HINT last\n");
}

TEST_F(ClientRepliesTest, ALongReplyGoesOutInPiecesOfTheCollectedSize) {
  ClientReplies replies(*serverStream);
  replies.openCommand();
  const std::string text(1000, 'x');
  size_t written = 0;
  while (!arrived()) {
    replies.sendText("HINT", text.c_str());
    // Each line adds 1006 bytes: the text, five for the keyword and its space, and one for the
    // line feed.
    written += text.size() + 6;
    // The line that passes the limit must cause a write at the latest, so the total may exceed the
    // limit by no more than one line. The check after the loop makes sure that nothing went out
    // before the limit was passed.
    ASSERT_LE(written, ClientReplies::kMaxCollected + text.size() + 6);
  }
  EXPECT_GT(written, ClientReplies::kMaxCollected);
}

}  // namespace
}  // namespace emberd
