// The server's job lines as `ember cancel` reads them.
#include <gtest/gtest.h>

#include "RemoteCancel.h"

namespace emberd::ember {
namespace {

// Feeds job lines as the server lists them to the parser and checks that blanks separate the id,
// state and kind, while the owner, coming last, may itself contain blanks.
TEST(RemoteCancel, ReadsTheJobLinesOfTheListWithTheOwnerAsTheRestOfTheLine) {
  const auto job = RemoteCancel::ListedJob::parse("job 17 writing data anna");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->id, 17);
  EXPECT_EQ(job->state, "writing");
  EXPECT_EQ(job->kind, "data");
  EXPECT_EQ(job->owner, "anna");
  const auto anonymous = RemoteCancel::ListedJob::parse("job 3 queued copy Jo Smith");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->owner, "Jo Smith");
  // No job comes back when the first word is not exactly `job`, when fields are missing, or when
  // the id is not a number.
  for (const char* other : {"rank 2", "job", "job x queued data anna", "jobs 3 queued data a"}) {
    EXPECT_FALSE(RemoteCancel::ListedJob::parse(other)) << other;
  }
}

}  // namespace
}  // namespace emberd::ember
