#include "shell/process.h"

#include <linux/close_range.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/child_process.h"
#include "shell/json_store.h"
#include "shell/leftovers.h"
#include "shell/os_error.h"
#include "shell/temp_folder.h"

namespace shell {
namespace {

std::string g_executable;
std::vector<std::string> g_argv;
std::mutex g_hooks_mu;
std::vector<std::function<void()>> g_hooks;

}  // namespace

void on_shutdown(std::function<void()> hook) {
  std::lock_guard lock(g_hooks_mu);
  g_hooks.push_back(std::move(hook));
}

void run_shutdown_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(g_hooks_mu);
    hooks.swap(g_hooks);
  }
  for (auto& hook : hooks) hook();
  StoreRegistry::get().flush_all();
  // Children first: an ffmpeg still writing into the private folder would outlive its removal.
  ChildProcesses::end_all();
  remove_private_temp_dir();
  remove_live_temp_folders();
}

void remember_start_command(std::string executable, std::vector<std::string> argv) {
  g_executable = std::move(executable);
  g_argv = std::move(argv);
}

void remember_start_command(int argc, char** argv) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  g_executable = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argc > 0 ? argv[0] : "");
  g_argv.assign(argv, argv + argc);
}

// Work that fills and empties a few megabytes again and again (a book import frees the
// full-text index's terms after each batch and parses the next chapters) otherwise returns the
// top of the heap to the kernel each time and takes page faults to get it back: a third of an
// import's page faults and about a tenth of its time. The headroom is kept only where the heap
// has already grown that far.
constexpr int kHeapHeadroomBytes = 4 << 20;

void keep_heap_headroom() { ::mallopt(M_TOP_PAD, kHeapHeadroomBytes); }

void ignore_broken_pipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

// A blocked SIGPIPE raised by this thread's own write stays pending on the thread and the write
// returns EPIPE; sendfile and OpenSSL's send() have no per-call flag for it.
void ignore_broken_pipes_on_this_thread() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void release_free_memory() {
  static std::atomic<bool> trimming{false};
  if (trimming.exchange(true)) return;
  ::malloc_trim(0);
  trimming = false;
}

void release_free_memory_when_idle() {
  static QuietRunner trim(std::chrono::seconds(2), release_free_memory);
  trim.poke();
}

QuietRunner::QuietRunner(std::chrono::milliseconds quiet, std::function<void()> action)
    : quiet_(quiet), action_(std::move(action)) {}

QuietRunner::~QuietRunner() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void QuietRunner::poke() {
  std::lock_guard lock(mu_);
  const bool waiting = due_.has_value();
  due_ = std::chrono::steady_clock::now() + quiet_;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  // A thread already waiting for a deadline finds the later one when its wait ends.
  if (!waiting) wake_.notify_one();
}

void QuietRunner::run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!due_) {
      wake_.wait(lock, [this] { return stopping_ || due_.has_value(); });
      continue;
    }
    const auto due = *due_;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due, [this] { return stopping_; });
      continue;
    }
    due_.reset();
    lock.unlock();
    try {
      action_();
    } catch (const std::exception& e) {
      fmt::print(stderr, "[tavesh] deferred task failed: {}\n", e.what());
    } catch (...) {
      fmt::print(stderr, "[tavesh] deferred task failed\n");
    }
    lock.lock();
  }
}

void restart_process() {
  run_shutdown_hooks();
  std::vector<char*> args;
  args.reserve(g_argv.size() + 1);
  for (std::string& a : g_argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The listening sockets and other descriptors must not leak into the new process.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  std::fflush(nullptr);
  ::execv(g_executable.c_str(), args.data());
  fmt::print(stderr, "[tavesh] restart failed: {}\n", os_error_text(errno));
}

}  // namespace shell
