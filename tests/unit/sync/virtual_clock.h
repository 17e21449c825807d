#pragma once
// A clock that moves only when the test says so. Sleepers register first, so a test can wait
// until a thread is asleep before it advances the time past that thread's deadline.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sync/sync.h"

namespace sync_test {

class VirtualClock final : public peersync::Clock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mu_);
    return start_ + offset_;
  }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::unique_lock lock(mu_);
    const auto until = offset_ + duration;
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return offset_ >= until; });
    --sleepers_;
    changed_.notify_all();
  }
  void advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mu_);
    offset_ += duration;
    changed_.notify_all();
  }
  // Moves the time on by `step` whenever a thread sleeps on this clock, until `done`.
  void advance_until(const std::atomic<bool>& done, std::chrono::milliseconds step) {
    while (!done) {
      if (sleepers() > 0) advance(step);
      else std::this_thread::yield();
    }
  }
  int sleepers() {
    std::lock_guard lock(mu_);
    return sleepers_;
  }
  // Blocks until at least `n` threads sleep on this clock.
  void wait_for_sleepers(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return sleepers_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds offset_{0};
  int sleepers_ = 0;
};

}  // namespace sync_test
