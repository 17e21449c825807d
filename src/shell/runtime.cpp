#include "shell/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "shell/shell.h"

namespace shell {

namespace {

// A pool whose threads start as work arrives, up to `max_threads`, and then stay: a process that
// never posts to a pool starts none of its threads, and a short command-line run that posts one
// task starts one thread instead of the whole pool. Tasks run in the order they were posted; a
// pool of one thread runs them one after another on that same thread.
// Set on the threads of pools whose tasks may block (the slow lane, the blocking pool).
thread_local bool t_may_block = false;

class GrowingPool {
 public:
  GrowingPool(size_t max_threads, bool may_block)
      : max_threads_(std::max<size_t>(1, max_threads)), may_block_(may_block) {}
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  ~GrowingPool() {
    stop();
    for (std::thread& t : threads_)
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }

  void post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    queue_.push_back(std::move(task));
    // Every queued task beyond the threads already waiting gets a thread of its own while the
    // pool may still grow; a waiting thread that has been woken but not yet run counts as waiting,
    // so a burst of posts never leaves a task without a thread that will take it.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) threads_.emplace_back([this] { run(); });
    ready_.notify_one();
  }

  // Takes no more work; queued tasks are dropped, running ones finish. Joins nothing.
  void stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    queue_.clear();
    ready_.notify_all();
  }

  // Joins the pool's threads after stop(), except the calling one.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads)
      if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
      }
  }

 private:
  void run() {
    t_may_block = may_block_;
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
      --idle_;
      if (stopped_) return;
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  const size_t max_threads_;
  const bool may_block_;
  std::mutex mu_;  // guards every member below
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;  // threads waiting for a task
  bool stopped_ = false;
};

}  // namespace

// Slow calls mostly wait (on a server, a child, a download): many may wait at once cheaply.
constexpr size_t kSlowThreads = 32;

struct Runtime::Pools {
  GrowingPool workers{Runtime::worker_threads(), false};
  GrowingPool slow{kSlowThreads, true};
  GrowingPool blocking{16, true};
  GrowingPool commands{1, false};
};

namespace {
// A task that throws must not take the process down: log it, the call already has its answer.
std::function<void()> guarded(std::function<void()> task) {
  return [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      fmt::print(stderr, "[tavesh] background task failed: {}\n", e.what());
    }
  };
}
}  // namespace

Runtime::Runtime() : pools_(std::make_unique<Pools>()) {}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::get() {
  // Never destroyed: detached tasks may still run while static destructors do.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(std::function<void()> task) { pools_->workers.post(guarded(std::move(task))); }

void Runtime::spawn_slow(std::function<void()> task) { pools_->slow.post(guarded(std::move(task))); }

void Runtime::spawn_blocking(std::function<void()> task) { pools_->blocking.post(guarded(std::move(task))); }

size_t Runtime::worker_threads() { return std::max(4u, std::thread::hardware_concurrency()); }

size_t Runtime::slow_threads() { return kSlowThreads; }

void Runtime::post_command(std::function<void()> task) { pools_->commands.post(guarded(std::move(task))); }

void Runtime::shutdown() {
  if (!pools_) return;
  pools_->commands.stop();
  pools_->commands.join();
  pools_->workers.stop();
  pools_->slow.stop();
  pools_->blocking.stop();
}

void post_blocking(std::function<void()> work) { Runtime::get().spawn_blocking(std::move(work)); }

bool may_block_here() { return t_may_block; }

}  // namespace shell
