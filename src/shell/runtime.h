#pragma once
// The process's threads for work: runtime workers (quick asynchronous commands, background
// tasks), the slow lane (commands that wait on the network, a child process or a long job), the
// blocking pool (recognition, parsing, hashing) and the one serial command thread (synchronous
// commands in call order, channel routing). Created on first use, lives until the process ends.
// Each pool starts its threads as work arrives (up to its size) and keeps them, so a process pays
// only for the threads its work needs.

#include <cstddef>
#include <functional>
#include <memory>

namespace shell {

class Runtime {
 public:
  static Runtime& get();

  void spawn(std::function<void()> task);
  // Work that may wait long; its thread may block, so run_blocking runs inline there.
  void spawn_slow(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  void post_command(std::function<void()> task);

  // How many tasks each pool runs at once.
  static size_t worker_threads();
  static size_t slow_threads();

  // Stops taking work and joins every thread; for orderly exit only.
  void shutdown();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

 private:
  Runtime();
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace shell
