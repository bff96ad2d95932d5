// The job registry: ids that never come again, the end of a job and of its copies recorded
// once, the phase of a running copy read from its writer, and cancelling with the tools it
// stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "jobs/Job.h"
#include "jobs/JobRegistry.h"
#include "support/TemporaryDirectory.h"
#include "writing/DeviceSlot.h"

namespace emberd {
namespace {

// Jobs are followed from submission to their end, partly through a JobRegistry and partly on a Job
// built directly. In the registry a job goes through submit(), finish() and retire(), which puts
// it among the ended ones. The cancelling tests call cancel() on a second thread, so that the main
// thread can meanwhile wait for the request, or collect the stopped child and report it with
// toolEnded().
JobOwner anna() { return JobOwner{"anna", "root", "127.0.0.1"}; }

TEST(JobRegistryTest, IdsRiseAndAreNotHandedOutAgainAfterARestart) {
  test_support::TemporaryDirectory tree;
  const std::string file = tree.file(".jobNumber");
  int last = 0;
  {
    JobRegistry first;
    // The number file is set before the first submit() in both registries, since the ids must
    // continue from what it holds.
    first.setNumberFile(file);
    for (int i = 0; i < 3; ++i) {
      const int id = first.submit("data", anna(), 1)->id();
      EXPECT_GT(id, last);
      last = id;
    }
  }
  JobRegistry restarted;  // a new process on the same spool
  restarted.setNumberFile(file);
  EXPECT_EQ(restarted.submit("data", anna(), 1)->id(), last + 1);
}

TEST(JobRegistryTest, AnEndedJobLeavesTheRunningOnesAndCannotBeCancelled) {
  JobRegistry registry;
  std::shared_ptr<Job> job = registry.submit("blank", anna(), 1);
  ASSERT_EQ(registry.find(job->id()), job);
  job->finish("ok", "", "cdrecord success");
  // finish() alone hides the job from find(); retire() has not been called yet.
  EXPECT_EQ(registry.find(job->id()), nullptr) << "an ended job is no longer found";
  EXPECT_FALSE(job->cancel("bob"));
  registry.retire(job);
  EXPECT_TRUE(registry.running().empty());
  ASSERT_EQ(registry.ended().size(), 1u);
  EXPECT_EQ(registry.ended()[0].result, "ok");
  EXPECT_EQ(registry.ended()[0].state, JobState::kDone);
}

TEST(JobRegistryTest, ACopyEndsOnceAndTheRunningCopyShowsItsWritersPhase) {
  Job job(7, "data", anna(), 2, time(nullptr));
  DeviceSlot writer;
  job.startCopy(1, 0, &writer);
  // Set after startCopy(), yet seen by snapshot(): the job reads the slot through the pointer, so
  // the slot must live as long as the copy runs.
  writer.state = DeviceSlot::kFixating;
  EXPECT_EQ(job.snapshot().state, JobState::kFixating);
  EXPECT_EQ(job.snapshot().copies[0].state, JobState::kFixating);
  job.endCopy(1, "ok", "", "cdrecord success", 1000);
  // Neither this nor the call for copy 3 of 2 may count: bytes stay 1000, not 1005, and copiesDone
  // stays 1.
  job.endCopy(1, "failed", "tool_failed", "again", 5);  // a second end of the same copy
  job.endCopy(3, "failed", "tool_failed", "no such copy", 5);
  const JobSnapshot done = job.snapshot();
  EXPECT_EQ(done.copiesDone, 1);
  EXPECT_EQ(done.bytes, 1000);
  ASSERT_EQ(done.copies.size(), 2u);
  EXPECT_EQ(done.copies[0].result, "ok");
  EXPECT_EQ(done.copies[0].writer, 0);
  EXPECT_TRUE(done.copies[1].result.empty());
}

TEST(JobRegistryTest, ACancelledJobEndsCancelledWhateverItsLastFailureSays) {
  Job job(8, "data", anna(), 1, time(nullptr));
  EXPECT_FALSE(job.waitForCancel(std::chrono::milliseconds(1)));
  std::thread canceller([&job] { EXPECT_TRUE(job.cancel("bob")); });
  // The 60 seconds are just an upper bound; the wait ends when the request arrives.
  EXPECT_TRUE(job.waitForCancel(std::chrono::seconds(60)));
  canceller.join();
  EXPECT_EQ(job.cancelledBy(), "bob");
  job.finish("failed", "tool_failed", "job cancelled by bob");
  EXPECT_EQ(job.snapshot().result, "cancelled");
  EXPECT_EQ(job.snapshot().state, JobState::kCancelled);
}

/// A child in a process group of its own that ignores nothing and sleeps.
pid_t sleeperInItsOwnGroup() {
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    // Reached if execl() fails. _exit() skips the exit handlers and buffered output inherited from
    // the test program, and the normal exit status then fails the WIFSIGNALED check.
    _exit(127);
  }
  // Set by parent and child alike: whichever runs first, the group exists before the caller passes
  // the pid to toolStarted().
  setpgid(child, child);
  return child;
}

// Returns the raw wait status, to be decoded with WIFSIGNALED and WTERMSIG. A sleeper that nobody
// stops ends by itself after 60 seconds, so the test fails rather than hangs.
int waitForEnd(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(JobRegistryTest, CancellingStopsTheRunningToolsAndEveryToolStartedAfterwards) {
  Job job(9, "data", anna(), 1, time(nullptr));
  const pid_t running = sleeperInItsOwnGroup();
  job.toolStarted(running);
  std::thread canceller([&job] { job.cancel("anna"); });
  const int status = waitForEnd(running);
  job.toolEnded(running);
  canceller.join();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

  const pid_t late = sleeperInItsOwnGroup();
  // The job remembers the request, so toolStarted() itself has to stop the newcomer; no second
  // cancel() is made.
  job.toolStarted(late);  // after the cancel: stopped at once
  const int lateStatus = waitForEnd(late);
  job.toolEnded(late);
  EXPECT_TRUE(WIFSIGNALED(lateStatus) && WTERMSIG(lateStatus) == SIGTERM) << lateStatus;
}

}  // namespace
}  // namespace emberd
