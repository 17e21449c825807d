#include "shell/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "shell/shell.h"

namespace shell {

namespace asio = boost::asio;

struct Runtime::Pools {
  asio::thread_pool workers{std::max(4u, std::thread::hardware_concurrency())};
  asio::thread_pool blocking{16};
  asio::io_context commands;
  asio::executor_work_guard<asio::io_context::executor_type> commands_guard = asio::make_work_guard(commands);
  std::thread command_thread{[this] { commands.run(); }};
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

void Runtime::spawn(std::function<void()> task) { asio::post(pools_->workers, guarded(std::move(task))); }

void Runtime::spawn_blocking(std::function<void()> task) { asio::post(pools_->blocking, guarded(std::move(task))); }

void Runtime::post_command(std::function<void()> task) { asio::post(pools_->commands, guarded(std::move(task))); }

void Runtime::shutdown() {
  if (!pools_) return;
  pools_->commands_guard.reset();
  pools_->commands.stop();
  if (pools_->command_thread.joinable() && pools_->command_thread.get_id() != std::this_thread::get_id())
    pools_->command_thread.join();
  pools_->workers.stop();
  pools_->blocking.stop();
}

void post_blocking(std::function<void()> work) { Runtime::get().spawn_blocking(std::move(work)); }

}  // namespace shell
