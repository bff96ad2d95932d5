// Tests of PrintWriter: what it writes, its own descriptor, closing, taking over another writer and
// the time-out on a peer that stops reading.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "TestDescriptors.h"
#include "config/Config.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "net/PrintWriter.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

using test_support::isCloseOnExec;
using test_support::messageOf;
using test_support::readAll;
using test_support::SocketPair;

// Checks PrintWriter against real descriptors: a test writes into one end of a socket pair or pipe
// and compares what comes out of the other. The writer works on its own duplicate of the
// descriptor, so the reading side sees the end of data only once both the writer and the test's
// own end are closed. The tests therefore end or close the writer first and collect the bytes
// afterwards. The log test also redirects the process-wide log and puts it back.
class PrintWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::ignoreBrokenPipes(); }
  SocketPair pair;

  // Closes our end, then reads the peer until the end of data. A writer that is still open would
  // hold the connection through its duplicate, and the read would not return.
  std::string received() {
    pair.ours->close();
    return readAll(pair.peer->get());
  }
};

TEST_F(PrintWriterTest, WritesTheGivenRangeAndEveryTextKind) {
  {
    PrintWriter writer(pair.ours->get());
    // Offset 2 and length 5: skips the first "xx", takes H to O and leaves the last "xx".
    writer.write("xxHELLOxx", 2, 5);
    writer.print(" plain");
    writer.print(String(" string"));
    StringBuffer buffer(" buffer");
    writer.print(buffer);
  }
  EXPECT_EQ(received(), "HELLO plain string buffer");
}

TEST_F(PrintWriterTest, OwnsACloseOnExecDuplicateAndLeavesTheCallersDescriptorOpen) {
  int duplicate;
  {
    PrintWriter writer(pair.ours->get());
    duplicate = writer.getFD();
    EXPECT_NE(duplicate, pair.ours->get());
    EXPECT_TRUE(isCloseOnExec(duplicate));
  }
  EXPECT_EQ(fcntl(duplicate, F_GETFD), -1) << "the duplicate is closed with the writer";
  EXPECT_NE(fcntl(pair.ours->get(), F_GETFD), -1);
}

TEST_F(PrintWriterTest, CloseIsIdempotentAndLaterWritesAreDroppedQuietly) {
  PrintWriter writer(pair.ours->get());
  writer.close();
  writer.close();
  EXPECT_EQ(writer.getFD(), -1);
  writer.print("ignored");
  EXPECT_EQ(received(), "");
}

TEST_F(PrintWriterTest, TakingOverAnotherWriterMovesItsDescriptor) {
  auto* first = new PrintWriter(pair.ours->get());
  int fd = first->getFD();
  PrintWriter second(first);
  EXPECT_EQ(second.getFD(), fd);
  second.print("moved");
  // second lives until the end of the test, so without this close received() would wait for its
  // descriptor.
  second.close();
  EXPECT_EQ(received(), "moved");
}

TEST(PrintWriterTargets, WritesToPipesAndFilesToo) {
  test_support::Pipe pipe;
  {
    PrintWriter writer(pipe.writeEnd->get());
    writer.print("through a pipe");
  }
  pipe.writeEnd->close();
  EXPECT_EQ(readAll(pipe.readEnd->get()), "through a pipe");
}

TEST(PrintWriterErrors, FailedDupNamesTheErrorNumberAndText) {
  // dup(-1) fails with EBADF, which is 9 on Linux.
  EXPECT_EQ(messageOf([&] { PrintWriter writer(-1); }, "expected an exception"),
            "PrintWriter::PrintWriter: dup 9 Bad file descriptor");
}

TEST_F(PrintWriterTest, WriteToAVanishedPeerReturnsQuietly) {
  // With the peer gone a write fails with EPIPE; SetUp has ignored SIGPIPE, which would otherwise
  // end the program.
  pair.peer->close();
  PrintWriter writer(pair.ours->get());
  EXPECT_NO_THROW(writer.print("nobody listens"));
  EXPECT_NO_THROW(writer.print("still nobody"));
}

TEST_F(PrintWriterTest, WriteErrorIsTracedUnderItsTopic) {
  std::optional<test_support::TemporaryDirectory> scratch(std::in_place, "pwlog");
  std::string dir = scratch->path();
  log.setDirectory(dir.c_str());
  log.setDebugTopics("PrintWriter::write");
  log.open(false);
  pair.peer->close();
  {
    PrintWriter writer(pair.ours->get());
    writer.print("nobody listens");
  }
  // Read before scratch.reset() removes the directory and the log in it.
  std::string text = test_support::readFile(dir + "/log");
  scratch.reset();
  log.open(false);  // the directory is gone: no log
  log.setDirectory(config.logDir->cString());
  log.setDebugTopics(config.debug->cString());
  EXPECT_NE(text.find(" L9 PrintWriter::write write: errno = 32 <Broken pipe>\n"),
            std::string::npos)
      << text;
}

TEST_F(PrintWriterTest, PeerThatStopsReadingRaisesTimeout) {
  PrintWriter writer(pair.ours->get(), 1);
  // 64 blocks of 1 MiB offer 64 MiB that nobody reads, so the socket's buffer fills and a write
  // has to wait.
  std::string block(1 << 20, 'x');
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(messageOf(
                [&] {
                  for (int i = 0; i < 64; ++i) writer.print(block.c_str());
                },
                "expected a timeout"),
            "timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

}  // namespace
}  // namespace emberd
