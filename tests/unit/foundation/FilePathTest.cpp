// Tests of FilePath and the path helpers: normal form, parents, temporaries, making directories,
// removing trees, the search path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/FilePath.h"
#include "support/TemporaryDirectory.h"

namespace emberd {
namespace {

// Checks the path class and its free helpers, the pure text rules first and then the functions
// that touch the disk or the environment. Trailing slashes are dropped on construction, except for
// the root itself, and a path without any other parent gets the root. The disk tests build what
// they need below a temporary directory, and the search test replaces PATH for the whole process
// until its end.
TEST(FilePath, NormalizeAndParent) {
  struct Case {
    const char* path;
    const char* normal;
    const char* parent;
  };
  const Case cases[] = {
      {"/", "/", "/"},       {"/a/b///", "/a/b", "/a"}, {"/a", "/a", "/"},
      {"name", "name", "/"}, {"a/b/c", "a/b/c", "a/b"}, {"x//", "x", "/"},
  };
  for (const Case& c : cases) {
    FilePath path(c.path);
    EXPECT_STREQ(path.cString(), c.normal) << c.path;
    EXPECT_STREQ(path.getParent().cString(), c.parent) << c.path;
  }
}

TEST(FilePath, TakesOverATemporary) {
  FilePath path(emptyString + "/spool/" + 7 + "/");
  EXPECT_STREQ(path.cString(), "/spool/7");
  String kept("/kept/");
  FilePath copy(kept);
  EXPECT_STREQ(kept.cString(), "/kept/");
  EXPECT_STREQ(copy.cString(), "/kept");
}

class TempDir : public ::testing::Test {
 protected:
  test_support::TemporaryDirectory scratch_{"fp"};
  std::string root_ = scratch_.path();
};

TEST_F(TempDir, MakeDirectoriesCreatesEveryComponentPrivately) {
  std::string deep = root_ + "/x/y/z";
  ASSERT_TRUE(makeDirectories(deep.c_str()));
  struct stat info;
  ASSERT_EQ(stat(deep.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask can be read only by setting it, so the old value goes straight back. It can only take
  // bits away from the 0700 asked for: with 022 the result stays 0700.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0700 & ~mask);
  // Making a directory that already exists succeeds, here with a trailing slash too.
  EXPECT_TRUE(makeDirectories((deep + "/").c_str()));
}

TEST_F(TempDir, MakeDirectoriesFailsBelowAFile) {
  std::string file = root_ + "/plain";
  std::ofstream(file) << "x";
  EXPECT_FALSE(makeDirectories((file + "/sub/dir").c_str()));
}

TEST_F(TempDir, RemoveTreeDoesNotFollowLinks) {
  std::string outside = root_ + "/outside";
  ASSERT_TRUE(makeDirectories(outside.c_str()));
  std::ofstream(outside + "/keep") << "data";
  std::string tree = root_ + "/tree";
  ASSERT_TRUE(makeDirectories((tree + "/a/b").c_str()));
  std::ofstream(tree + "/a/b/file") << "data";
  // The link leads out of the tree. Following it would delete `keep`, so the link has to go and
  // its target stay.
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);
  removeTree(tree.c_str());
  EXPECT_NE(access(tree.c_str(), F_OK), 0);
  EXPECT_EQ(access((outside + "/keep").c_str(), F_OK), 0);
  removeTree((root_ + "/missing").c_str());
}

TEST_F(TempDir, SearchPathFindsFirstCandidate) {
  std::string first = root_ + "/first";
  std::string second = root_ + "/second";
  ASSERT_TRUE(makeDirectories(first.c_str()));
  ASSERT_TRUE(makeDirectories(second.c_str()));
  std::ofstream(second + "/tool") << "";
  std::ofstream(first + "/other") << "";
  // Copied into a string, because the pointer from getenv may not survive the setenv below.
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (first + ":" + second).c_str(), 1);
  EXPECT_EQ(std::string(searchPath("tool").cString()), second + "/tool");
  EXPECT_STREQ(searchPath("absent").cString(), "absent");
  // A name with a slash is not searched for: joined to the second directory, ./tool would have
  // been found.
  EXPECT_STREQ(searchPath("./tool").cString(), "./tool");
  EXPECT_EQ(std::string(FilePath("other").searchPath().cString()), first + "/other");
  unsetenv("PATH");
  EXPECT_STREQ(searchPath("tool").cString(), "tool");
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace emberd
