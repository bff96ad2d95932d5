// The giving back of the burn jobs when a device queue is full: the refused connection gets
// "too many users at the same time", the full queue keeps its entries and their order, and
// what the job already held is free again.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "config/Config.h"
#include "daemon/DVDplusRW.h"
#include "daemon/DeviceSlots.h"
#include "daemon/Services.h"
#include "foundation/Exception.h"
#include "net/ServiceQueue.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

using test_support::messageOf;

/// A handler whose burn jobs a test runs without the commands in front of them.
class JobHandler : public DVDplusRW {
 public:
  using DVDplusRW::DVDplusRW;
  using Server::blankJob;
  using Server::copyJob;
  using Server::sessionJob;
};

/// A handler on a socket pair, and private reader and writer queues of two places, the
/// writer queue already filled by the connections 901 and 902.
class BurnJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    handler = std::make_unique<JobHandler>(fds[0]);
    savedAnonymousUse = config.anonymousUse;
    config.anonymousUse = true;
    savedReaders = config.nCDROMs;
    savedWriters = config.nWriters;
    config.nCDROMs = 1;
    config.nWriters = 1;
    // The reader's tray is "opened" by a writing tool that is not installed: a run that
    // fails, which the jobs ignore.
    replaceText(config.CDROMs[0], "0,0,0");
    savedCdrecord = config.getActiveValue(key::cdrecordPath).cString();
    config.setActiveValue(key::cdrecordPath, "/nonexistent/cdrecord");
    readerQueue = &readers;
    writerQueue = &writers;
    writers.enter(901);
    writers.enter(902);
  }
  void TearDown() override {
    readerQueue = nullptr;
    writerQueue = nullptr;
    config.anonymousUse = savedAnonymousUse;
    config.nCDROMs = savedReaders;
    config.nWriters = savedWriters;
    config.setActiveValue(key::cdrecordPath, savedCdrecord.c_str());
    handler.reset();
    close(fds[0]);
    close(fds[1]);
  }

  void expectWriterQueueUnchanged() const {
    EXPECT_EQ(writers.count(), 2);
    EXPECT_EQ(writers.positionOf(901), 0);
    EXPECT_EQ(writers.positionOf(902), 1);
  }

  /// Runs `line` through the dispatcher; the message of what it throws, or "" when nothing.
  std::string refusalOf(const char* line) {
    char buffer[Server::kLineSize];
    snprintf(buffer, sizeof buffer, "%s", line);
    return messageOf([&] { handler->dispatch(buffer); });
  }

  int fds[2] = {-1, -1};
  std::unique_ptr<JobHandler> handler;
  bool savedAnonymousUse = true;
  ServiceQueue readers{2};
  ServiceQueue writers{2};
  int savedReaders = 0;
  int savedWriters = 0;
  std::string savedCdrecord;
};

TEST_F(BurnJobsTest, BlankAndSessionJobsAreRefusedAtAFullWriterQueue) {
  EXPECT_EQ(messageOf([&] { handler->blankJob("fast"); }), "too many users at the same time");
  expectWriterQueueUnchanged();
  EXPECT_EQ(messageOf([&] { handler->sessionJob(); }), "too many users at the same time");
  expectWriterQueueUnchanged();
  EXPECT_EQ(writerSlots[0].state, DeviceSlot::kFree);
}

TEST_F(BurnJobsTest, CopyRefusedAtTheWriterQueueGivesTheReaderBack) {
  EXPECT_EQ(messageOf([&] { handler->copyJob(); }), "too many users at the same time");
  expectWriterQueueUnchanged();
  EXPECT_EQ(readers.count(), 0) << "the copy left the reader queue";
  EXPECT_EQ(readerSlots[0].state, DeviceSlot::kFree) << "the reader is free again";
  EXPECT_EQ(handler->job().writing().readerNo(), -1);
}

TEST_F(BurnJobsTest, CopyNeedsCopySupportAndAReader) {
  config.nCDROMs = 0;
  EXPECT_EQ(refusalOf("burnCopy"), "not supported");
  config.nCDROMs = 1;
  config.copySupport = false;
  EXPECT_EQ(refusalOf("burnCopy"), "not supported");
  config.copySupport = true;
  EXPECT_EQ(readers.count(), 0);
}

TEST_F(BurnJobsTest, BurnSessionNeedsAnOpenSession) {
  EXPECT_EQ(refusalOf("burnSession multi"), "no open session");
  EXPECT_EQ(handler->job().options().closeCD, 1) << "a refused command changes no option";
  expectWriterQueueUnchanged();
}

}  // namespace
}  // namespace emberd
