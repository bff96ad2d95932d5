// Tests of JobProgress: a job followed through its phases from the server's lines.
#include <gtest/gtest.h>

#include "JobProgress.h"
#include "JobRunner.h"

namespace emberd::ember {
namespace {

// One line from the server and the state expected right after it, not at the end of the job.
struct Step {
  const char* hint;
  Phase phase;
  double percent;  // -1: none reported
  bool cancellable;
};

// The progress is passed by reference and keeps what it learned, so the steps depend on their
// order and a second call goes on where the first one stopped.
void follow(JobProgress& progress, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    progress.take("HINT", step.hint);
    // The names are compared instead of the enum values so that a failure prints readable phases.
    EXPECT_EQ(phaseName(progress.phase()), phaseName(step.phase)) << step.hint;
    // A negative percent in the table means that none may be reported at all, which differs from a
    // reported 0. In the other branch value_or(-1) turns a missing percent into an ordinary
    // mismatch, since no expected value there is negative.
    if (step.percent < 0)
      EXPECT_FALSE(progress.percent()) << step.hint;
    else
      EXPECT_DOUBLE_EQ(progress.percent().value_or(-1), step.percent) << step.hint;
    EXPECT_EQ(progress.cancellable(), step.cancellable) << step.hint;
  }
}

TEST(JobProgress, FollowsADataCDThroughItsPhases) {
  JobProgress progress(JobKind::burn, 1);
  EXPECT_TRUE(progress.cancellable());
  // Finding the disc ends the time in which the job can be cancelled. A percent lasts until the
  // phase changes: 45.67 survives the KByte line, then "cdrecord started" clears the 100 left by
  // the image. While writing, the percent comes from the megabytes, 12 of 48 being 25, and "0 of
  // 0" counts as done instead of dividing by zero.
  follow(progress, {
                       {"rank 2", Phase::queued, -1, true},
                       {"rank 1", Phase::queued, -1, true},
                       {"writer reserved", Phase::waitingForMedium, -1, true},
                       {"CD detected", Phase::mediumFound, -1, false},
                       {"making image", Phase::makingImage, -1, false},
                       {"percentDone 45.670000", Phase::makingImage, 45.67, false},
                       {"KByte 24690", Phase::makingImage, 45.67, false},
                       {"image ready", Phase::makingImage, 100, false},
                       {"cdrecord started", Phase::writing, -1, false},
                       {"capacity 665600 665600 654350", Phase::writing, -1, false},
                       {"Track 01: 12 of 48", Phase::writing, 25, false},
                       {"Track 01: 0 of 0", Phase::writing, 100, false},
                       {"fixating", Phase::fixating, -1, false},
                       {"CD was closed", Phase::fixating, -1, false},
                       {"verifying", Phase::verifying, -1, false},
                       {"percentDone 50", Phase::verifying, 50, false},
                   });
  EXPECT_TRUE(progress.mediumTouched());
  EXPECT_TRUE(progress.discClosed());
  EXPECT_EQ(progress.label(), "verifying");
}

TEST(JobProgress, ASmallDiscNeverWritesMoreThanItHolds) {
  // A disc below one megabyte: the writer counts a started megabyte, the total a finished one.
  JobProgress progress(JobKind::burn, 1);
  // With 1 of 0 the total is raised to the amount written, giving the pair 1 and 1 and 100
  // percent. Likewise 3 of 2 becomes 3 of 3, not 150 percent.
  follow(progress, {{"cdrecord started", Phase::writing, -1, false},
                    {"Track 01: 1 of 0", Phase::writing, 100, false}});
  EXPECT_EQ(progress.megabytes(), std::make_optional(std::make_pair(1, 1)));
  follow(progress, {{"Track 01: 3 of 2", Phase::writing, 100, false}});
  EXPECT_EQ(progress.megabytes(), std::make_optional(std::make_pair(3, 3)));
}

TEST(JobProgress, CountsCopiesAndWaitsForEachMedium) {
  JobProgress progress(JobKind::burn, 3);
  // A second "writer reserved" after writing has begun means the next copy: the count goes to 2,
  // and the job can be cancelled again while it waits for the new medium.
  follow(progress, {
                       {"writer reserved", Phase::waitingForMedium, -1, true},
                       {"CD detected", Phase::mediumFound, -1, false},
                       {"cdrecord started", Phase::writing, -1, false},
                       {"writer reserved", Phase::waitingForMedium, -1, true},
                   });
  EXPECT_EQ(progress.copy(), 2);
  // The copy is named because there are three; the label of the single-copy job above is the bare
  // phase.
  EXPECT_EQ(progress.label(), "waiting for a medium (copy 2 of 3)");
}

TEST(JobProgress, NamesTheToolStartByTheJob) {
  // The kind given at construction decides what "cdrecord started" means: blanking here, writing
  // for a burn job. The hint alone does not tell.
  JobProgress blank(JobKind::blank, 1);
  follow(blank, {{"writer reserved", Phase::waitingForMedium, -1, true},
                 {"CD detected", Phase::mediumFound, -1, false},
                 {"cdrecord started", Phase::blanking, -1, false},
                 {"percentDone 99.000000", Phase::blanking, 99, false}});
  JobProgress dvd(JobKind::burn, 1);
  // A report of 250 percent is held at 100, and the start of growisofs clears it because writing
  // is a new phase.
  follow(dvd, {{"CD detected", Phase::mediumFound, -1, false},
               {"dvd-format started", Phase::formatting, -1, false},
               {"percentDone 250", Phase::formatting, 100, false},
               {"growisofs started", Phase::writing, -1, false}});
}

TEST(JobRunner, ClassifiesTheFinalErrorByWhatTheJobReached) {
  // Two jobs stopped at different points: this one still queues, the other has a medium and a
  // running tool. The cases below refer to them by pointer, so both must outlive the table.
  JobProgress waiting(JobKind::burn, 1);
  waiting.take("HINT", "rank 1");
  JobProgress writing(JobKind::burn, 1);
  writing.take("HINT", "CD detected");
  writing.take("HINT", "cdrecord started");
  struct Case {
    const char* text;
    const JobProgress* progress;
    bool userCancelled;
    ExitStatus status;
  };
  // The status depends on more than the text. "medium is not empty" is a refusal although the tool
  // had started, while a hardware error at the same point is a failure. The user's own cancel
  // turns even an unknown error into cancelled, and a reservation timeout counts as cancelled
  // without one.
  const Case cases[] = {
      {"too many users at the same time", &waiting, false, ExitStatus::refused},
      {"empty session", &waiting, false, ExitStatus::refused},
      {"waiting for writer cancelled", &waiting, true, ExitStatus::cancelled},
      {"reservation cancelled", &waiting, true, ExitStatus::cancelled},
      {"reservation timeout", &waiting, false, ExitStatus::cancelled},
      {"medium is not empty", &writing, false, ExitStatus::refused},
      {"Hardware error. Try again!", &writing, false, ExitStatus::failed},
      {"3 verify errors", &writing, false, ExitStatus::failed},
      {"some error", &waiting, true, ExitStatus::cancelled},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JobRunner::classify(c.text, *c.progress, c.userCancelled), c.status) << c.text;
}

}  // namespace
}  // namespace emberd::ember
