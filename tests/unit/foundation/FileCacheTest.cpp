#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "foundation/FileCache.h"
#include "support/TemporaryDirectory.h"

namespace emberd {
namespace {

using test_support::TemporaryDirectory;

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string text(const FileCache::Contents& contents) {
  return contents ? *contents : std::string("<none>");
}

class FileCacheTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir{"filecache"};
  std::string path = dir.file("greeting");
};

TEST_F(FileCacheTest, FollowsTheFileThroughEveryKindOfChange) {
  FileCache cache(8, 1024, 0);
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

TEST_F(FileCacheTest, KeepsAnUnchangedFile) {
  FileCache cache(8, 1024, 0);
  write(path, "kept");
  FileCache::Contents first = cache.read(path);
  EXPECT_EQ(cache.read(path), first) << "the same bytes, not read again";
}

TEST_F(FileCacheTest, AFileJustWrittenIsReadAgainEvenWithTheSameSizeAndTimes) {
  // Two writes within one tick of the file system's clock may leave size and times as they
  // were; a file that has not settled is therefore never kept.
  FileCache cache;
  write(path, "aaaa");
  EXPECT_EQ(text(cache.read(path)), "aaaa");
  write(path, "bbbb");
  EXPECT_EQ(text(cache.read(path)), "bbbb");
}

TEST_F(FileCacheTest, LargeFilesAreReadEveryTime) {
  FileCache cache(8, 4, 0);
  write(path, "12345");
  FileCache::Contents first = cache.read(path);
  FileCache::Contents second = cache.read(path);
  EXPECT_EQ(text(second), "12345");
  EXPECT_NE(first, second);
}

TEST_F(FileCacheTest, AFullCacheStartsAfresh) {
  FileCache cache(2, 1024, 0);
  for (const char* name : {"a", "b", "c", "a"}) {
    write(dir.file(name), name);
    EXPECT_EQ(text(cache.read(dir.file(name))), name);
  }
}

}  // namespace
}  // namespace emberd
