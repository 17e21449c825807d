/*
 * Checks that a cancel reaches the run in progress and no later one, both for a single slot and
 * for runs keyed by id, where a run lasts as long as the guard start() returned.
 */
#include <gtest/gtest.h>

#include "shell/shell.h"

namespace {

TEST(CancelSlot, CancelWithNothingRunningChangesNothing) {
  shell::CancelSlot slot;
  slot.cancel();
  EXPECT_FALSE(slot.running());
  auto guard = slot.start();
  EXPECT_FALSE(guard.cancelled());  // an earlier cancel never reaches a later download
}

TEST(CancelSlot, FirstDownloadEndingLeavesTheSecondCancellable) {
  shell::CancelSlot slot;
  // Held by pointer so that reset() can end it before `second`; plain locals would end in reverse
  // order.
  auto first = std::make_unique<shell::CancelSlot::Guard>(slot.start());
  auto second = slot.start();  // takes the slot over
  first.reset();               // the first ends while the second still runs
  EXPECT_TRUE(slot.running());
  slot.cancel();
  EXPECT_TRUE(second.cancelled());
}

TEST(CancelSlot, CancelledDownloadSeesItsFlagAndANewOneStartsFresh) {
  shell::CancelSlot slot;
  shell::CancelFlag old_flag;
  {
    auto run = slot.start();
    // Copied out to be read after the guard is gone: the next start must not clear it.
    old_flag = run.flag();
    slot.cancel();
    EXPECT_TRUE(run.cancelled());
  }
  EXPECT_FALSE(slot.running());
  auto next = slot.start();
  EXPECT_FALSE(next.cancelled());
  EXPECT_TRUE(shell::is_cancelled(old_flag));
}

TEST(JobCancels, TwoRunsUnderOneIdKeepTheSecondCancellable) {
  shell::JobCancels jobs;
  auto first = std::make_unique<shell::JobCancels::Guard>(jobs.start("job-1"));
  auto second = jobs.start("job-1");
  first.reset();
  // Erasing by id alone when the first run ended would give 0 here, and the cancel below would
  // miss the second.
  EXPECT_EQ(jobs.count(), 1u);  // the lesson-audio task still sees a transcription running
  jobs.cancel("job-1");
  EXPECT_TRUE(second.cancelled());
}

TEST(JobCancels, UnknownIdChangesNothingAndEndedRunsAreErased) {
  shell::JobCancels jobs;
  {
    auto a = jobs.start("a");
    jobs.cancel("b");
    EXPECT_FALSE(a.cancelled());
    EXPECT_EQ(jobs.count(), 1u);
  }
  EXPECT_EQ(jobs.count(), 0u);
}

}  // namespace
