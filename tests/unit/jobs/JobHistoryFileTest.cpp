// The job history file: what it keeps across a reopening, a line a crash cut short, and the
// days it keeps jobs for.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>

#include "jobs/JobHistoryFile.h"
#include "jobs/JobSnapshotJson.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

// Jobs are written through one JobHistoryFile and read back through another on the same path, so
// what is checked has been to disk and back. endedJob() supplies the record, varying just its id
// and end time. The second argument of open() is the retention in days, and 0 drops nothing by
// age. One test skips the file and converts a single line with jobToJsonLine() and
// jobFromJsonLine(); another reads with the static readFile(), which needs no open().
constexpr time_t kDay = 24 * 60 * 60;

// A failed job that asked for two copies and finished one, so copiesTotal is 2 while `copies`
// holds a single entry. Submission lies 60 seconds before `ended`; the other values do not depend
// on the arguments.
JobSnapshot endedJob(int id, time_t ended) {
  JobSnapshot job;
  job.id = id;
  job.kind = "data";
  job.owner = JobOwner{"anna", "root", "192.0.2.1"};
  job.submitted = ended - 60;
  job.ended = ended;
  job.state = JobState::kFailed;
  job.copiesTotal = 2;
  job.copiesDone = 1;
  CopySnapshot copy;
  copy.number = 1;
  copy.writer = 1;
  copy.state = JobState::kDone;
  copy.result = "ok";
  copy.bytes = 1234;
  job.copies.push_back(copy);
  job.result = "failed";
  job.reason = "wrong_medium";
  job.message = "growisofs failed";
  job.explanation = "the writer holds a CD, but the job asks for a DVD (growisofs failed)";
  job.bytes = 1234;
  return job;
}

TEST(JobHistoryFileTest, KeepsEveryFieldAcrossAReopening) {
  test_support::TemporaryDirectory tree;
  const std::string path = tree.file("history");
  const time_t now = time(nullptr);
  {
    JobHistoryFile history;
    history.open(path, 30);
    // Appended oldest first: file order is 1, 2, while newest() answers 2, 1.
    history.append(endedJob(1, now - 10));
    history.append(endedJob(2, now));
  }
  JobHistoryFile reopened;
  reopened.open(path, 30);
  const std::vector<JobSnapshot> newest = reopened.newest(10);
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0].id, 2) << "the newest first";
  const JobSnapshot& job = newest[1];
  EXPECT_EQ(job.owner.account, "anna");
  EXPECT_EQ(job.owner.peer, "192.0.2.1");
  EXPECT_EQ(job.state, JobState::kFailed);
  // endedJob(1, 0) is built just for its explanation, which is the same for any end time.
  EXPECT_EQ(job.explanation, endedJob(1, 0).explanation);
  ASSERT_EQ(job.copies.size(), 1u);
  EXPECT_EQ(job.copies[0].writer, 1);
  EXPECT_EQ(job.copies[0].bytes, 1234);
  // One job after skipping one: of 2, 1 that leaves job 1.
  EXPECT_EQ(reopened.newest(1, 1)[0].id, 1) << "skipping the newest";
  EXPECT_TRUE(reopened.find(1).has_value());
  EXPECT_FALSE(reopened.find(3).has_value());
}

TEST(JobHistoryFileTest, ALineACrashCutShortIsSkippedAndTheRestKept) {
  test_support::TemporaryDirectory tree;
  const std::string path = tree.file("history");
  {
    JobHistoryFile history;
    history.open(path, 0);
    history.append(endedJob(1, time(nullptr)));
  }
  // The temporary stream closes at the end of this statement, so the torn piece is on disk before
  // the next open().
  std::ofstream(path, std::ios::app) << "{\"id\": 2, \"kind\": \"da";  // no line end
  JobHistoryFile reopened;
  reopened.open(path, 0);
  ASSERT_EQ(reopened.all().size(), 1u);
  // The new job must start on a line of its own. Glued to the torn piece it would be unreadable
  // too, and the next reader would find one job instead of two.
  reopened.append(endedJob(3, time(nullptr)));
  JobHistoryFile again;
  // `reopened` still exists here, so the appended job has to be in the file once append() returns,
  // not just when the object is destroyed.
  again.open(path, 0);
  ASSERT_EQ(again.all().size(), 2u) << test_support::readFile(path);
  EXPECT_EQ(again.all()[1].id, 3);
}

TEST(JobHistoryFileTest, JobsOlderThanTheRetentionAreDropped) {
  test_support::TemporaryDirectory tree;
  const std::string path = tree.file("history");
  const time_t now = time(nullptr);
  {
    JobHistoryFile history;
    // Retention 0 lets the 40-day-old job into the file, so that the later open() with 30 days has
    // something to drop.
    history.open(path, 0);
    history.append(endedJob(1, now - 40 * kDay));
    history.append(endedJob(2, now - 2 * kDay));
  }
  JobHistoryFile pruned;
  pruned.open(path, 30);
  ASSERT_EQ(pruned.all().size(), 1u);
  EXPECT_EQ(pruned.all()[0].id, 2);
  JobHistoryFile reread;
  // Opened with 0 again: with 30 this reader would drop the old job itself and hide a file that
  // was not rewritten.
  reread.open(path, 0);
  EXPECT_EQ(reread.all().size(), 1u) << "the file was rewritten without the old job";
}

// A burn keeps its session and options for a re-run; a line written before they were kept
// reads with none.
TEST(JobHistoryFileTest, ABurnsSessionAndOptionsAreKeptAndOlderLinesReadWithout) {
  JobSnapshot burn = endedJob(4, time(nullptr));
  burn.sessionUser = "anna";
  burn.sessionID = "letters";
  burn.options.copies = 3;
  burn.options.verify = 1;
  burn.options.Joliet = 0;
  burn.options.medium = JobOptions::kDVDplusR;
  burn.options.volumeID.emplace("LETTERS");
  burn.options.priority = 8;
  const std::optional<JobSnapshot> read = jobFromJsonLine(jobToJsonLine(burn));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->sessionUser, "anna");
  EXPECT_EQ(read->sessionID, "letters");
  EXPECT_EQ(read->options.copies, 3);
  EXPECT_EQ(read->options.verify, 1);
  EXPECT_EQ(read->options.Joliet, 0);
  EXPECT_EQ(read->options.medium, JobOptions::kDVDplusR);
  EXPECT_EQ(read->options.priority, 8) << "a re-run asks for the same place in the queue";
  ASSERT_TRUE(read->options.volumeID.has_value());
  EXPECT_STREQ(read->options.volumeID->cString(), "LETTERS");
  EXPECT_FALSE(read->options.bootImage.has_value());

  const std::string older = jobToJsonLine(endedJob(5, time(nullptr)));
  // The bare word covers both the user and the ID key. It works because none of the texts in
  // endedJob() contains it.
  EXPECT_EQ(older.find("session"), std::string::npos) << "a copy or blank writes none";
  const std::optional<JobSnapshot> old = jobFromJsonLine(older);
  ASSERT_TRUE(old.has_value());
  EXPECT_TRUE(old->sessionID.empty());
  EXPECT_EQ(old->options.copies, JobOptions().copies);
}

TEST(JobHistoryFileTest, ReadingTheFileAsItStandsChangesNothing) {
  test_support::TemporaryDirectory tree;
  const std::string path = tree.file("history");
  const time_t now = time(nullptr);
  {
    JobHistoryFile history;
    history.open(path, 0);
    history.append(endedJob(1, now - 40 * kDay));
    history.append(endedJob(2, now));
  }
  std::ofstream(path, std::ios::app) << "damaged\n";
  const std::string before = test_support::readFile(path);
  // readFile() is given no retention, so the 40-day-old job stays in the answer. The damaged line
  // is passed over but must remain in the file, which the comparison with `before` checks.
  const std::vector<JobSnapshot> jobs = JobHistoryFile::readFile(path);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].id, 1);
  EXPECT_EQ(test_support::readFile(path), before);
  EXPECT_TRUE(JobHistoryFile::readFile(tree.file("missing")).empty());
}

}  // namespace
}  // namespace emberd
