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

  // Posts a call that records "<connection>:<name>" when it runs, or "cancel <name>". Each
  // connection is a page of its own unless `page` names one.
  void post(uint64_t connection, Lane lane, const std::string& name, uint64_t page = 0) {
    scheduler_.post({.connection = connection,
                     .page = page != 0 ? page : connection,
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

namespace shell {
namespace {

// Channels that one page opened are one page: together they run no more than its share.
TEST_F(SchedulerTest, ThePagesChannelsShareOneShare) {
  for (int i = 0; i < 3; ++i) {
    post(1, Lane::Quick, "a" + std::to_string(i), 10);
    post(2, Lane::Quick, "b" + std::to_string(i), 10);
  }
  EXPECT_EQ(quick_.size(), 2u) << "page 10 holds only its share of the lane, over both its channels";
  post(3, Lane::Quick, "c0", 20);
  EXPECT_EQ(quick_.size(), 3u) << "another page starts at once";

  // The page's calls run in the order they came, whichever channel sent them; a closed channel's
  // waiting calls go, the page's other channel keeps its own.
  closed_.insert(1);
  scheduler_.cancel_connection(1);
  EXPECT_EQ(ran_, (std::vector<std::string>{"cancel a1", "cancel a2"}));
  ran_.clear();
  while (!quick_.empty()) finish_one(quick_);
  EXPECT_EQ(ran_, (std::vector<std::string>{"1:a0", "2:b0", "3:c0", "2:b1", "2:b2"}));
}

// Pages that each fill their share leave the lane's last threads to a page that has nothing
// running, which starts at once.
TEST(SchedulerKeptFree, PagesFillingTheirSharesLeaveRoomForANewPage) {
  std::vector<std::function<void()>> started;
  std::vector<std::string> ran;
  CallScheduler scheduler({.quick = {1, 1},
                           .slow = {8, 4, 2},
                           .start_quick = [](const std::function<void()>&) {},
                           .start_slow = [&](std::function<void()> task) { started.push_back(std::move(task)); },
                           .is_open = nullptr});
  auto post = [&](uint64_t page, const std::string& name) {
    scheduler.post(
        {.connection = page, .page = page, .lane = Lane::Slow, .run = [&ran, name] { ran.push_back(name); }});
  };
  for (int i = 0; i < 10; ++i) post(1, "a");
  for (int i = 0; i < 10; ++i) post(2, "b");
  EXPECT_EQ(started.size(), 6u) << "page 1 runs its share (4), page 2 what the kept threads leave (2)";
  post(3, "c");
  post(4, "d");
  EXPECT_EQ(started.size(), 8u) << "each new page starts one call on a kept thread";
  post(3, "c");
  EXPECT_EQ(started.size(), 8u) << "the lane is full";
  // A thread that comes free is kept while only pages with calls running wait...
  started.front()();
  started.erase(started.begin());
  EXPECT_EQ(started.size(), 7u);
  // ...for the next page that asks.
  post(5, "e");
  ASSERT_EQ(started.size(), 8u);
  started.back()();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "e"}));
}

}  // namespace
}  // namespace shell
