// The real clock's sleeps: what they cost an idle process, and that a cancel still cuts them short.
#include "shell/clock.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// How often this thread has given up the processor to wait: each wake-up of a sleep is one.
long voluntary_switches() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

TEST(SteadyClock, ASleepWithoutAFlagWakesOnlyAtItsEnd) {
  const long before = voluntary_switches();
  ASSERT_GE(before, 0);
  shell::steady_clock().sleep_for(std::chrono::milliseconds(800), nullptr);
  // One wake-up at the end; a sleep that looked at a flag every 100 ms woke eight times.
  EXPECT_LE(voluntary_switches() - before, 2);
}

TEST(SteadyClock, ACancelEndsASleepEarly) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel->store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  shell::steady_clock().sleep_for(std::chrono::minutes(10), cancel);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
