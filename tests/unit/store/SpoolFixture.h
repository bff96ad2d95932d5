// The store tests' fixture: a private spool directory with a Store built on demand, a stand-in
// client for the wait queue, stand-in writers, and client streams over given bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/Config.h"
#include "daemon/AudioConversion.h"
#include "foundation/Exception.h"
#include "foundation/FileHandle.h"
#include "foundation/FilePath.h"
#include "net/QueueClient.h"
#include "store/Session.h"
#include "store/Store.h"
#include "store/WriterActivity.h"
#include "support/Polling.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace test_support {

/// A connection for the store's wait queue. Its one-second waits end early when the test
/// pokes it, so that no test sleeps through the poll interval.
class FakeClient : public QueueClient {
 public:
  explicit FakeClient(int id) : id_(id) {}
  int connectionId() const override { return id_; }
  void tellRank(int placesToGo) override {
    std::lock_guard<std::mutex> guard(mutex_);
    ranks_.push_back(placesToGo);
    changed_.notify_all();
  }
  bool cancelledWithin(int seconds) override {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait_for(guard, std::chrono::seconds(seconds), [&] { return poked_ || cancel_; });
    poked_ = false;
    return cancel_;
  }
  void poke() {
    std::lock_guard<std::mutex> guard(mutex_);
    poked_ = true;
    changed_.notify_all();
  }
  void cancel() {
    std::lock_guard<std::mutex> guard(mutex_);
    cancel_ = true;
    changed_.notify_all();
  }
  /// Waits until the client was told `count` ranks; returns them.
  std::vector<int> awaitRanks(size_t count) {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait_for(guard, kPatience, [&] { return ranks_.size() >= count; });
    return ranks_;
  }

 private:
  const int id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> ranks_;
  bool poked_ = false;
  bool cancel_ = false;
};

/// The writers as the store sees them: a test says when they need the disk, and sees how
/// often the store asked.
class FakeWriters : public WriterActivity {
 public:
  bool aWriterNeedsTheDisk() override {
    ++asked;
    return needTheDisk;
  }

  std::atomic<bool> needTheDisk{false};
  std::atomic<int> asked{0};
};

inline bool pathExists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

/// A private spool directory with the configuration pointing at it; a Store is built on
/// demand. Sessions must be released before the Store goes.
class SpoolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    spool_ = root_ + "/spool";
    ASSERT_TRUE(makeDirectories(spool_.c_str()));
    replaceText(config.spoolDir, (spool_ + "/").c_str());
    config.maxOpenSessions = 2;
    config.maxOpenConnections = 10;
    config.maxMBytesInSpoolDir = 1600;
    config.maxMBytesPerSession = 800;
    config.reservedMBytes = 10;
    config.imageOnTheFly = true;
    config.removeSessions = false;
    config.nWriters = 0;
  }
  void TearDown() override { store_.reset(); }

  Store& theStore() {
    if (!store_) store_ = std::make_unique<Store>(conversion_, writers_);
    return *store_;
  }

  /// A session directory left by an earlier connection, with its info file.
  std::string makeOldSession(const std::string& name, int sizeInKBytes, time_t mtime) {
    std::string dir = spool_ + "/" + name;
    makeDirectories(dir.c_str());
    writeFile(dir + "/Emberd.info",
              "sizeInKBytes=" + std::to_string(sizeInKBytes) + "\nfiles=1\ntracks=1\n");
    struct utimbuf times = {mtime, mtime};
    utime(dir.c_str(), &times);
    return dir;
  }

  test_support::TemporaryDirectory scratch_{"store"};
  std::string root_ = scratch_.path();
  std::string spool_;
  AudioConversion conversion_;  // the daemon's: sessions convert with the real tools
  FakeWriters writers_;
  std::unique_ptr<Store> store_;
};

/// A stdio stream over `content` followed by `trailer`, as a client connection would give.
inline FILE* streamOf(const std::string& content) {
  FILE* file = tmpfile();
  fwrite(content.data(), 1, content.size(), file);
  rewind(file);
  return file;
}

using Stream = FileHandle;

}  // namespace test_support
}  // namespace emberd
