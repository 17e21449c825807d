// The scheduler's order of service, driven by hand: a lane's "threads" are a list of started
// tasks that the test runs when it chooses.
#include "shell/call_scheduler.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace shell {
namespace {

class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest()
      : scheduler_({.quick = {4, 2},
                    .slow = {2, 1},
                    .start_quick = [this](std::function<void()> task) { quick_.push_back(std::move(task)); },
                    .start_slow = [this](std::function<void()> task) { slow_.push_back(std::move(task)); },
                    .is_open = [this](uint64_t c) { return closed_.count(c) == 0; }}) {}

  // Posts a call that records "<connection>:<name>" when it runs, or "cancel <name>".
  void post(uint64_t connection, Lane lane, const std::string& name) {
    scheduler_.post({.connection = connection,
                     .lane = lane,
                     .run = [this, connection, name] { ran_.push_back(std::to_string(connection) + ":" + name); },
                     .cancel = [this, name] { ran_.push_back("cancel " + name); }});
  }

  // Runs the oldest started task of a lane, as its thread would.
  void finish_one(std::vector<std::function<void()>>& lane) {
    ASSERT_FALSE(lane.empty());
    auto task = std::move(lane.front());
    lane.erase(lane.begin());
    task();
  }

  std::vector<std::function<void()>> quick_, slow_;
  std::set<uint64_t> closed_;
  std::vector<std::string> ran_;
  CallScheduler scheduler_;
};

TEST_F(SchedulerTest, AConnectionRunsAtMostItsShareAndTheOthersTakeTurns) {
  for (int i = 0; i < 6; ++i) post(1, Lane::Quick, "a" + std::to_string(i));
  EXPECT_EQ(quick_.size(), 2u) << "connection 1 holds only its share of the lane";
  post(2, Lane::Quick, "b0");
  post(2, Lane::Quick, "b1");
  post(3, Lane::Quick, "c0");
  EXPECT_EQ(quick_.size(), 4u) << "the lane is full";
  EXPECT_EQ(scheduler_.queued(), 5u);

  // Each freed thread goes to the next connection in turn that has room.
  while (!quick_.empty()) finish_one(quick_);
  const std::vector<std::string> expected = {"1:a0", "1:a1", "2:b0", "2:b1", "3:c0", "1:a2", "1:a3", "1:a4", "1:a5"};
  EXPECT_EQ(ran_, expected);
}

TEST_F(SchedulerTest, SlowCallsNeverTakeTheQuickLane) {
  for (int i = 0; i < 100; ++i) post(1, Lane::Slow, "hang");
  EXPECT_EQ(slow_.size(), 1u);
  post(1, Lane::Quick, "own");
  post(2, Lane::Quick, "other");
  ASSERT_EQ(quick_.size(), 2u);
  finish_one(quick_);
  finish_one(quick_);
  EXPECT_EQ(ran_, (std::vector<std::string>{"1:own", "2:other"}));
}

TEST_F(SchedulerTest, AClosedConnectionsQueuedCallsAreCancelledAndLaterOnesRefused) {
  for (int i = 0; i < 5; ++i) post(1, Lane::Slow, std::to_string(i));
  post(2, Lane::Slow, "other");
  ASSERT_EQ(slow_.size(), 2u);  // "1:0" and "2:other" run

  closed_.insert(1);
  scheduler_.cancel_connection(1);
  EXPECT_EQ(ran_, (std::vector<std::string>{"cancel 1", "cancel 2", "cancel 3", "cancel 4"}));
  EXPECT_EQ(scheduler_.queued(), 0u);
  post(1, Lane::Quick, "late");  // routed just after the close
  EXPECT_EQ(ran_.back(), "cancel late");
  EXPECT_TRUE(quick_.empty());

  // The running call finishes and its thread goes to the next caller.
  ran_.clear();
  finish_one(slow_);
  finish_one(slow_);
  post(3, Lane::Slow, "next");
  finish_one(slow_);
  EXPECT_EQ(ran_, (std::vector<std::string>{"1:0", "2:other", "3:next"}));
}

TEST_F(SchedulerTest, LocalCallsAreNeverCancelled) {
  post(0, Lane::Quick, "local");
  scheduler_.cancel_connection(0);
  finish_one(quick_);
  EXPECT_EQ(ran_, (std::vector<std::string>{"0:local"}));
}

}  // namespace
}  // namespace shell
