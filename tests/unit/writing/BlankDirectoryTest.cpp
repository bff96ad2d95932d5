// Tests of BlankDirectory: where it is created and when it is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "WritingTestSupport.h"
#include "foundation/Exception.h"
#include "support/ThrownMessage.h"
#include "writing/BlankDirectory.h"

namespace emberd {
namespace {

// Turns the outcome of prepare() into text: the message of the exception it throws, or an empty
// string when it accepts the path, so one comparison checks success and refusal alike.
std::string refusal(const std::string& path) {
  return test_support::messageOf([&] { BlankDirectory::prepare(path.c_str()); });
}

// Uses lstat, so a link would show its own mode and not its target's. The mask 07777 keeps the
// setuid, setgid and sticky bits too, so a match with 0700 also proves these are clear.
mode_t modeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class BlankDirectoryTest : public ::testing::Test {
 protected:
  // Must stay the first member: the initialisers of parent and blank build on it in declaration
  // order.
  ScratchDirectory scratch;
  std::string parent = scratch.file("Emberd");
  std::string blank = parent + "/blank";
};

TEST_F(BlankDirectoryTest, MissingDirectoriesAreCreatedPrivate) {
  EXPECT_EQ(refusal(blank), "");
  EXPECT_EQ(modeOf(parent), 0700u);
  EXPECT_EQ(modeOf(blank), 0700u);
  EXPECT_EQ(refusal(blank), "") << "a second blank reuses the directory";
}

TEST_F(BlankDirectoryTest, FilesLeftInsideAreNeverWritten) {
  ASSERT_EQ(refusal(blank), "");
  scratch.write("Emberd/blank/someone.txt", "not for this disc");
  EXPECT_EQ(refusal(blank), "unsafe blank directory " + blank + ": it is not empty");
}

TEST_F(BlankDirectoryTest, ALinkIsRefusedWhereverItPoints) {
  // The parent is a proper private directory here, so the link in the last place is the sole
  // reason for refusal.
  ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(scratch.file("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(symlink(scratch.file("elsewhere").c_str(), blank.c_str()), 0);
  EXPECT_EQ(refusal(blank), "unsafe blank directory " + blank + ": it is a symbolic link");
}

TEST_F(BlankDirectoryTest, ALinkedParentIsRefused) {
  ASSERT_EQ(mkdir(scratch.file("elsewhere").c_str(), 0700), 0);
  // The link leads to a real private directory, yet the message names the parent: each level is
  // checked by itself, not just the last.
  ASSERT_EQ(symlink(scratch.file("elsewhere").c_str(), parent.c_str()), 0);
  EXPECT_EQ(refusal(blank), "unsafe blank directory " + parent + ": it is a symbolic link");
}

TEST_F(BlankDirectoryTest, AFileInItsPlaceIsRefused) {
  ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
  scratch.write("Emberd/blank", "");
  EXPECT_EQ(refusal(blank), "unsafe blank directory " + blank + ": it is not a directory");
}

TEST_F(BlankDirectoryTest, DirectoriesOthersMayWriteAreRefused) {
  ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
  // A separate chmod is needed because mkdir's mode is reduced by the umask: with 022, 0777 would
  // become 0755.
  ASSERT_EQ(chmod(parent.c_str(), 0777), 0);
  EXPECT_EQ(refusal(blank), "unsafe blank directory " + parent + ": other users may write to it");
  ASSERT_EQ(chmod(parent.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(blank.c_str(), 0700), 0);
  // With 0770 just the group gains write access, and that is enough for refusal.
  ASSERT_EQ(chmod(blank.c_str(), 0770), 0);
  EXPECT_EQ(refusal(blank), "unsafe blank directory " + blank + ": other users may write to it");
}

TEST_F(BlankDirectoryTest, ADirectoryOfAnotherUserIsRefusedAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(blank.c_str(), 0700), 0);
  // The mode stays 0700 and the parent keeps its owner, so ownership alone decides.
  ASSERT_EQ(chown(blank.c_str(), 65534, 65534), 0);
  EXPECT_EQ(refusal(blank), "unsafe blank directory " + blank + ": it belongs to another user");
}

}  // namespace
}  // namespace emberd
