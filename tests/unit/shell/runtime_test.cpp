// The runtime's pools start their threads as work arrives; these check that they still run as
// many tasks at once as their size allows, and that the command thread keeps posting order.
#include "shell/runtime.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Counts tasks in; each waits until `expected` are in at once, or gives up after the guard time
// (a pool that cannot run them all together would otherwise hang the test, not fail it).
class Rendezvous {
 public:
  explicit Rendezvous(int expected) : expected_(expected) {}
  void arrive() {
    std::unique_lock lock(mu_);
    ++arrived_;
    all_in_.notify_all();
    if (all_in_.wait_for(lock, std::chrono::seconds(30), [this] { return arrived_ >= expected_; })) ++met_;
    ++done_;
    finished_.notify_all();
  }
  // The number of tasks that saw every task in at once, once all have returned.
  int wait_met() {
    std::unique_lock lock(mu_);
    finished_.wait(lock, [this] { return done_ >= expected_; });
    return met_;
  }

 private:
  std::mutex mu_;
  std::condition_variable all_in_, finished_;
  const int expected_;
  int arrived_ = 0, met_ = 0, done_ = 0;
};

TEST(Runtime, PoolsRunAsManyTasksAtOnceAsTheirSize) {
  struct Case {
    const char* pool;
    int tasks;
    std::function<void(std::function<void()>)> post;
  };
  const Case cases[] = {
      {"blocking", 16, [](auto task) { shell::Runtime::get().spawn_blocking(std::move(task)); }},
      {"workers", 4, [](auto task) { shell::Runtime::get().spawn(std::move(task)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pool);
    Rendezvous rendezvous(c.tasks);
    for (int i = 0; i < c.tasks; ++i) c.post([&rendezvous] { rendezvous.arrive(); });
    EXPECT_EQ(rendezvous.wait_met(), c.tasks);
  }
}

TEST(Runtime, CommandsRunOneAtATimeInPostedOrderOnOneThread) {
  constexpr int kCommands = 200;
  std::mutex mu;
  std::condition_variable done;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < kCommands; ++i) {
    shell::Runtime::get().post_command([&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      done.notify_all();
    });
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return order.size() == kCommands; }));
  for (int i = 0; i < kCommands; ++i) EXPECT_EQ(order[i], i);
  for (const std::thread::id& id : threads) EXPECT_EQ(id, threads.front());
}

}  // namespace
