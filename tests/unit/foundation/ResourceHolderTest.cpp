// Tests of the resource holders Descriptor and ScopeGuard.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "foundation/Descriptor.h"
#include "foundation/ScopeGuard.h"

namespace emberd {
namespace {

// Checks the holders by their effects: the kernel is asked whether a descriptor number is still
// open, and a counter records whether a guard ran. No descriptor is opened between a close and its
// check, since a reused number would look open.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(DescriptorTest, ClosesOnResetMoveAndDestructionButNotAfterRelease) {
  int first = open("/dev/null", O_RDONLY);
  int second = open("/dev/null", O_RDONLY);
  int kept = -1;
  {
    Descriptor held(first);
    Descriptor other(second);
    held = std::move(other);  // `first` closes, `second` moves over
    EXPECT_FALSE(isOpen(first));
    EXPECT_TRUE(isOpen(second));
    EXPECT_FALSE(other.valid());
    kept = held.release();
  }
  // The released number outlived its holder, so a new holder has to close it.
  EXPECT_TRUE(isOpen(kept));
  { Descriptor held(kept); }
  EXPECT_FALSE(isOpen(kept));
}

TEST(ScopeGuardTest, RunsWhenAnExceptionLeavesTheScopeAndNotWhenDismissed) {
  int runs = 0;
  try {
    ScopeGuard guard([&] { ++runs; });
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  {
    ScopeGuard guard([&] { ++runs; });
    guard.dismiss();
  }
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace emberd
