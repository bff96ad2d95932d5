// Tests of unnamed files: the probe of a way to link them, linking without replacing a name, and
// the errors told apart.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "foundation/DirectoryHandle.h"
#include "foundation/UnnamedFile.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

using test_support::readFile;
using test_support::writeFile;

std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  DirectoryHandle directory = openDirectory(path.c_str());
  while (dirent* entry = directory ? readdir(directory.get()) : nullptr) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

class UnnamedFileTest : public ::testing::Test {
 protected:
  test_support::TemporaryDirectory scratch_{"unnamed"};
  DirectoryHandle directory_ = openDirectory(scratch_.path().c_str());
  int dir() const { return descriptorOf(directory_); }
};

// The spool's file system makes unnamed files, and this process can name them one way or the
// other; the probe leaves nothing behind.
TEST_F(UnnamedFileTest, ProbeFindsAWayOfLinkingAndLeavesNothing) {
  const std::optional<UnnamedFileLinking> how = findUnnamedFileLinking(dir(), ".probe");
  ASSERT_TRUE(how.has_value());
  EXPECT_TRUE(namesIn(scratch_.path()).empty());
}

// A file without a name is nowhere until it is linked, goes with its descriptor when it is not,
// and a link never replaces a name that stands. The link through /proc is the way of a daemon
// without CAP_DAC_READ_SEARCH, as under its service unit.
TEST_F(UnnamedFileTest, FileAppearsOnlyWhenLinkedAndNeverReplacesAName) {
  const std::optional<UnnamedFileLinking> found = findUnnamedFileLinking(dir(), ".probe");
  ASSERT_TRUE(found.has_value());
  for (UnnamedFileLinking how : {*found, UnnamedFileLinking::byProcLink}) {
    {
      Descriptor dropped = openUnnamedFile(dir(), 0644);
      ASSERT_TRUE(dropped);
      ASSERT_EQ(write(dropped.get(), "half", 4), 4);
      EXPECT_TRUE(namesIn(scratch_.path()).empty());
    }
    EXPECT_TRUE(namesIn(scratch_.path()).empty());

    writeFile(scratch_.path() + "/taken", "old");
    Descriptor file = openUnnamedFile(dir(), 0644);
    ASSERT_TRUE(file);
    ASSERT_EQ(write(file.get(), "new", 3), 3);
    EXPECT_EQ(linkUnnamedFile(file.get(), how, dir(), "taken"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(scratch_.path() + "/taken"), "old");
    EXPECT_EQ(linkUnnamedFile(file.get(), how, dir(), "free"), 0);
    file.reset();
    EXPECT_EQ(readFile(scratch_.path() + "/free"), "new");
    unlinkat(dir(), "free", 0);
    unlinkat(dir(), "taken", 0);
  }
}

TEST(UnnamedFileErrors, RefusalsOfTheFileSystemAreToldFromFailuresOfOneFile) {
  for (int error : {EOPNOTSUPP, EISDIR, EINVAL}) EXPECT_TRUE(unnamedFilesRefused(error)) << error;
  for (int error : {ENOSPC, EACCES, EMFILE, EDQUOT})
    EXPECT_FALSE(unnamedFilesRefused(error)) << error;
}

}  // namespace
}  // namespace emberd
