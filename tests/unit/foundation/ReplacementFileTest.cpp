// Tests of ReplacementFile: the target changes only at the commit, and all at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "foundation/ReplacementFile.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

using test_support::readFile;
using test_support::writeFile;

// Puts a target file through abandoned, pending and committed replacements and reads the disk
// after each step, once with a plain commit and once with a durable one. The lookup uses lstat, so
// even a dangling symbolic link under the temporary name would count as a leftover.
bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

TEST(ReplacementFile, TargetChangesOnlyAtCommitAndAllAtOnce) {
  test_support::TemporaryDirectory scratch("replace");
  const std::string target = scratch.path() + "/data";
  const std::string temporary = scratch.path() + "/.data.new";
  writeFile(target, "old");
  for (bool durable : {false, true}) {
    {
      // Leaving this scope without a commit must discard both the half-written text and the
      // temporary name.
      ReplacementFile abandoned(target.c_str(), temporary.c_str());
      ASSERT_TRUE(abandoned);
      std::fputs("half", abandoned.get());
    }
    EXPECT_EQ(readFile(target), "old") << durable;
    EXPECT_FALSE(exists(temporary)) << durable;

    ReplacementFile file(target.c_str(), temporary.c_str());
    std::fputs("new", file.get());
    EXPECT_EQ(readFile(target), "old") << durable;
    EXPECT_TRUE(file.commit(durable));
    EXPECT_EQ(readFile(target), "new") << durable;
    EXPECT_FALSE(exists(temporary)) << durable;
    // The old text returns, so the durable round cannot pass on the first round's result.
    writeFile(target, "old");
  }
  ReplacementFile nowhere((scratch.path() + "/missing/x").c_str(),
                          (scratch.path() + "/missing/.x").c_str());
  EXPECT_FALSE(nowhere);
  EXPECT_FALSE(nowhere.commit(false));
}

}  // namespace
}  // namespace emberd
