// Unit tests of a job's cancellation: the tool process groups it stops (also those started after
// the request, and with SIGKILL those that outlast SIGTERM), and the settling of a job whose
// work is done, after which a cancel request is refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "jobs/Job.h"

namespace emberd {
namespace {

JobOwner anna() {
  JobOwner owner;
  owner.account = "anna";
  owner.user = "root";
  owner.peer = "127.0.0.1";
  return owner;
}

/// A child in a process group of its own that waits to be stopped; with `ignoreTerm` it does
/// not end on SIGTERM. Returns once the child is ready.
pid_t startTool(bool ignoreTerm) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    if (ignoreTerm) signal(SIGTERM, SIG_IGN);
    close(ready[0]);
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  }
  setpgid(child, child);
  close(ready[1]);
  char byte = 0;
  (void)!read(ready[0], &byte, 1);
  close(ready[0]);
  return child;
}

/// Collects `child` and tells its sink; returns the signal that ended it (0: none).
int reap(Job& job, pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  job.toolEnded(child);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(JobCancel, StopsTheRunningToolsWithSigterm) {
  Job job(1, "data", anna(), 1, 0);
  const pid_t tool = startTool(false);
  job.toolStarted(tool);
  std::thread cancelling([&job] { EXPECT_TRUE(job.cancel("anna")); });
  EXPECT_EQ(reap(job, tool), SIGTERM);
  cancelling.join();
  EXPECT_TRUE(job.cancelled());
  EXPECT_EQ(job.cancelledBy(), "anna");
}

TEST(JobCancel, StopsAToolStartedAfterTheRequestAtOnce) {
  Job job(2, "data", anna(), 1, 0);
  ASSERT_TRUE(job.cancel("boss"));
  const pid_t tool = startTool(false);
  job.toolStarted(tool);
  EXPECT_EQ(reap(job, tool), SIGTERM);
}

TEST(JobCancel, KillsAToolThatOutlastsSigterm) {
  Job job(3, "data", anna(), 1, 0);
  const pid_t tool = startTool(true);
  job.toolStarted(tool);
  std::thread cancelling([&job] { EXPECT_TRUE(job.cancel("anna")); });
  EXPECT_EQ(reap(job, tool), SIGKILL);
  cancelling.join();
}

TEST(JobCancel, ASettledJobRefusesTheRequestAndACancelledOneEndsCancelled) {
  Job settled(4, "data", anna(), 1, 0);
  EXPECT_TRUE(settled.settle());
  EXPECT_FALSE(settled.cancel("anna")) << "its work is done";
  settled.finish("ok", "", "cdrecord success");
  EXPECT_EQ(settled.snapshot().result, "ok");

  Job cancelled(5, "data", anna(), 1, 0);
  ASSERT_TRUE(cancelled.cancel("boss"));
  EXPECT_FALSE(cancelled.settle()) << "the cancel came first";
  EXPECT_TRUE(cancelled.cancel("boss")) << "asking again changes nothing";
  cancelled.finish("failed", "tool_failed", "job cancelled by boss");
  const JobSnapshot record = cancelled.snapshot();
  EXPECT_EQ(record.result, "cancelled");
  EXPECT_EQ(record.state, JobState::kCancelled);
  EXPECT_EQ(record.cancelledBy, "boss");
  EXPECT_FALSE(cancelled.cancel("boss")) << "it has ended";
}

}  // namespace
}  // namespace emberd
