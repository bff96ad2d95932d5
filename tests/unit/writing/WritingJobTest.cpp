// A further copy of a job for another writer: what it takes over from the job it copies, and the
// tool runs of both numbered in one count, so that their output files keep apart.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/String.h"
#include "writing/DeviceSlot.h"
#include "writing/WritingJob.h"

namespace emberd {
namespace {

TEST(WritingJobCopy, TakesTheJobButNeitherItsDevicesNorItsDisc) {
  const String user("anna");
  WritingJob original(user);
  original.options().copies = 4;
  original.options().verify = 1;
  original.settings().logDir = "/srv/log";
  original.setConnectTime(1000);
  original.setBurnStartTime(1010);
  DeviceSlot slot;
  original.setWriter(0, &slot);
  original.disc().blank = 0;
  original.setManifestFile("/srv/spool/s1/Emberd.SHA256SUMS");
  original.setLargeFiles(true);

  WritingJob copy(user);
  copy.copyFrom(original);
  EXPECT_EQ(copy.options().copies, 4);
  EXPECT_EQ(copy.options().verify, 1);
  EXPECT_EQ(copy.settings().logDir, "/srv/log");
  EXPECT_EQ(copy.connectTime(), 1000);
  EXPECT_EQ(copy.burnStartTime(), 1010);
  // Its discs carry the same manifest, imaged the same way.
  EXPECT_EQ(copy.manifestFile(), "/srv/spool/s1/Emberd.SHA256SUMS");
  EXPECT_TRUE(copy.largeFiles());
  EXPECT_EQ(copy.writerNo(), -1) << "the copy takes a writer of its own";
  EXPECT_EQ(copy.disc().blank, DiscInfo{}.blank) << "and finds out about its own medium";
}

TEST(WritingJobCopy, RunsOfBothAreNumberedInOneCount) {
  const String user("anna");
  WritingJob original(user);
  original.setConnectTime(1000);
  WritingJob copy(user);
  copy.copyFrom(original);
  std::set<std::string> names;
  for (WritingJob* job : {&original, &copy, &copy, &original}) {
    String* name = job->nextRunLogName();
    names.insert(name->cString());
    String::free(name);  // a temporary
  }
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(original.runCounter(), 4);
  EXPECT_EQ(copy.runCounter(), 4);
}

}  // namespace
}  // namespace emberd
