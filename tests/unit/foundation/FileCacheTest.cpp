// Tests of FileCache: every kind of change of a cached file is seen, an unchanged file is kept.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/FileCache.h"
#include "support/Polling.h"
#include "support/TemporaryDirectory.h"

namespace emberd {
namespace {

using test_support::TemporaryDirectory;

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller goes on.
void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// Writes `text` and waits until the clock the cache goes by (time()) has reached the file's
/// times: the file system may stamp a file a little ahead of that clock, and until it catches
/// up the file has not settled, not even for a settle time of 0.
void writeSettled(const std::string& path, const std::string& text) {
  write(path, text);
  ASSERT_TRUE(test_support::eventually(
      [&path] {
        struct stat info;
        const time_t now = time(nullptr);
        return stat(path.c_str(), &info) == 0 && now >= info.st_mtim.tv_sec &&
               now >= info.st_ctim.tv_sec;
      },
      std::chrono::milliseconds(5)));
}

// A missing result becomes a visible text, so a failed comparison prints it where a null pointer
// would be dereferenced.
std::string text(const FileCache::Contents& contents) {
  return contents ? *contents : std::string("<none>");
}

// Every test runs with the change watch and with the stat alone (as where the watch cannot
// be trusted): both must give the same answers.
class FileCacheTest : public ::testing::TestWithParam<bool> {
 protected:
  bool watched = GetParam();
  TemporaryDirectory dir{"filecache"};
  std::string path = dir.file("greeting");
};

TEST_P(FileCacheTest, FollowsTheFileThroughEveryKindOfChange) {
  // The arguments are the number of files kept, the largest size kept in bytes, and the seconds a
  // file must have been left alone before it is kept. Zero seconds lets a file be kept as soon as
  // it is written.
  FileCache cache(8, 1024, 0, watched);
  // Asking before the file exists matters: the failed read must not hide the file created next.
  EXPECT_EQ(cache.read(path), nullptr) << "a missing file";
  write(path, "first\n");
  EXPECT_EQ(text(cache.read(path)), "first\n");
  write(path, "second, longer\n");
  EXPECT_EQ(text(cache.read(path)), "second, longer\n");
  std::string other = dir.file("other");
  write(other, "third, longer!\n");  // same size, another inode
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(text(cache.read(path)), "third, longer!\n");
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(cache.read(path), nullptr) << "a removed file";
}

TEST_P(FileCacheTest, KeepsAnUnchangedFile) {
  FileCache cache(8, 1024, 0, watched);
  writeSettled(path, "kept");
  FileCache::Contents first = cache.read(path);
  EXPECT_EQ(cache.read(path), first) << "the same bytes, not read again";
}

TEST_P(FileCacheTest, AFileJustWrittenIsReadAgainEvenWithTheSameSizeAndTimes) {
  // Two writes within one tick of the file system's clock may leave size and times as they
  // were; a file that has not settled is therefore never kept.
  FileCache cache(256, 1024 * 1024, FileCache::kSettleSeconds, watched);
  // Both texts have four bytes, so the size gives no hint of the second write.
  write(path, "aaaa");
  EXPECT_EQ(text(cache.read(path)), "aaaa");
  write(path, "bbbb");
  EXPECT_EQ(text(cache.read(path)), "bbbb");
}

TEST_P(FileCacheTest, LargeFilesAreReadEveryTime) {
  // With a limit of 4 bytes, the 5 bytes below are delivered but not kept; two reads therefore
  // give two different pointers.
  FileCache cache(8, 4, 0, watched);
  write(path, "12345");
  FileCache::Contents first = cache.read(path);
  FileCache::Contents second = cache.read(path);
  EXPECT_EQ(text(second), "12345");
  EXPECT_NE(first, second);
}

TEST_P(FileCacheTest, AFullCacheStartsAfresh) {
  // There is room for two files, so "c" meets a full cache, and "a" is then asked for again. The
  // answers must be right whatever was dropped.
  FileCache cache(2, 1024, 0, watched);
  for (const char* name : {"a", "b", "c", "a"}) {
    write(dir.file(name), name);
    EXPECT_EQ(text(cache.read(dir.file(name))), name);
  }
}

TEST_P(FileCacheTest, FollowsTheFileWhenItsDirectoryIsReplaced) {
  FileCache cache(8, 1024, 0, watched);
  const std::string pages = dir.file("pages");
  ASSERT_EQ(mkdir(pages.c_str(), 0755), 0);
  write(pages + "/page", "first");
  EXPECT_EQ(text(cache.read(pages + "/page")), "first");
  const std::string next = dir.file("next");
  ASSERT_EQ(mkdir(next.c_str(), 0755), 0);
  write(next + "/page", "other");  // same size
  // The old directory moves away with its file unchanged, and another takes over its name.
  // Whatever was noted for the old directory no longer describes this path.
  ASSERT_EQ(rename(pages.c_str(), dir.file("old").c_str()), 0);
  ASSERT_EQ(rename(next.c_str(), pages.c_str()), 0);
  EXPECT_EQ(text(cache.read(pages + "/page")), "other");
  // "first", "other" and "third" all have five bytes, so size alone reveals neither the swap nor
  // this later write.
  write(pages + "/page", "third");
  EXPECT_EQ(text(cache.read(pages + "/page")), "third") << "the new directory's file is followed";
}

TEST_P(FileCacheTest, ExistenceChecksFollowCreationAndRemoval) {
  FileCache cache(8, 1024, 0, watched);
  const std::string sub = dir.file("sub");
  struct Step {
    const char* name;
    std::function<void()> change;
    bool fileExists;
    bool subIsDirectory;
  };
  // Each step builds on the state left by the one before, so their order matters. The last one
  // puts a plain file at the directory's old name, which must exist without counting as a
  // directory.
  const Step steps[] = {
      {"nothing yet", [] {}, false, false},
      {"file made", [&] { write(path, "x"); }, true, false},
      {"directory made", [&] { mkdir(sub.c_str(), 0755); }, true, true},
      {"file removed", [&] { unlink(path.c_str()); }, false, true},
      {"directory removed", [&] { rmdir(sub.c_str()); }, false, false},
      {"file where the directory was", [&] { write(sub, "x"); }, false, false},
  };
  for (const Step& step : steps) {
    step.change();
    // The moment is taken after the change, so the three questions below are asked about the new
    // state.
    FileCache::Moment moment = cache.now();
    EXPECT_EQ(cache.exists(path, moment), step.fileExists) << step.name;
    EXPECT_EQ(cache.isDirectory(sub, moment), step.subIsDirectory) << step.name;
    // Nothing is ever created below sub, so this stays false whether sub is missing, a directory
    // or a plain file.
    EXPECT_EQ(cache.exists(sub + "/below", moment), false) << step.name;
  }
}

// A lasting answer lets its user skip asking again while the watch's generation stays.
TEST_P(FileCacheTest, AnswersLastOnlyWhereTheWatchVouchesForThem) {
  FileCache cache(8, 1024, 0, watched);
  writeSettled(path, "kept");
  FileCache::Moment first = cache.now();
  cache.read(path, first);
  EXPECT_EQ(first.lasting, watched) << "a kept file";
  FileCache::Moment second = cache.now();
  EXPECT_EQ(cache.exists(dir.file("missing"), second), false);
  EXPECT_EQ(second.lasting, watched) << "an existence check";
  FileCache::Moment third = cache.now();
  cache.read(dir.file("missing"), third);
  EXPECT_FALSE(third.lasting) << "a file that cannot be read is tried again";
  FileCache unsettled(8, 1024, 3600, watched);
  FileCache::Moment fourth = unsettled.now();
  unsettled.read(path, fourth);
  EXPECT_FALSE(fourth.lasting) << "a file just written is not kept";
}

// Bool() yields false and true; the names make a failure show which way of noticing changes was in
// use.
INSTANTIATE_TEST_SUITE_P(WatchedAndNot, FileCacheTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "watched" : "statted";
                         });

}  // namespace
}  // namespace emberd
