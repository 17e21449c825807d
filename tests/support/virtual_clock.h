#pragma once
// A clock whose time moves only when a wait or the test moves it, so waiting code runs without
// sleeping. Two ways for a wait to pass:
//   - PassAtOnce: the wait returns at once and the time moves on by it (one thread under test);
//   - UntilAdvanced: the wait blocks until the test has moved the time past its end, so a test
//     can race threads against deadlines (wait_for_sleepers, then advance).
// Every wait is recorded; `on_wait` runs a test's step at each one. Thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/clock.h"

namespace test {

class VirtualClock final : public shell::Clock {
 public:
  enum class Waits { PassAtOnce, UntilAdvanced };
  explicit VirtualClock(Waits waits = Waits::PassAtOnce) : mode_(waits) {}

  TimePoint now() override {
    std::lock_guard lock(mu_);
    return kStart + elapsed_;
  }

  void sleep_for(std::chrono::milliseconds wait, const shell::CancelFlag&) override {
    std::function<void()> step;
    {
      std::lock_guard lock(mu_);
      waits_.push_back(wait);
      step = on_wait_;
    }
    if (step) step();
    std::unique_lock lock(mu_);
    if (mode_ == Waits::PassAtOnce) {
      elapsed_ += wait;
      return;
    }
    const auto until = elapsed_ + wait;
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return elapsed_ >= until; });
    --sleepers_;
    changed_.notify_all();
  }

  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mu_);
    elapsed_ += by;
    changed_.notify_all();
  }

  // Runs `step` on the waiting thread at each wait, before the wait passes.
  void on_wait(std::function<void()> step) {
    std::lock_guard lock(mu_);
    on_wait_ = std::move(step);
  }

  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

  // UntilAdvanced: the number of threads asleep on this clock now.
  int sleepers() const {
    std::lock_guard lock(mu_);
    return sleepers_;
  }

  // UntilAdvanced: blocks until at least `n` threads sleep on this clock.
  void wait_for_sleepers(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return sleepers_ >= n; });
  }

  // UntilAdvanced: moves the time on by `step` whenever a thread sleeps on this clock, until `done`.
  void advance_until(const std::atomic<bool>& done, std::chrono::milliseconds step) {
    while (!done) {
      if (sleepers() > 0) advance(step);
      else std::this_thread::yield();
    }
  }

 private:
  // Far from zero, so code that subtracts a window from now() never goes below the epoch.
  static constexpr TimePoint kStart = TimePoint{} + std::chrono::hours(1);

  const Waits mode_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::chrono::milliseconds elapsed_{0};
  std::vector<std::chrono::milliseconds> waits_;
  std::function<void()> on_wait_;
  int sleepers_ = 0;
};

}  // namespace test
