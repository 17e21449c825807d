// Keeps every core busy until it is killed: one process with one spinning thread a core, for
// measuring the benchmarks on a machine that is doing something else.
//
//   busy_load [THREADS]   (default: every core)

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace {

// Integer work the compiler cannot drop, since its result is published.
std::atomic<unsigned long> published;

void spin() {
  unsigned long x = 88172645463325252ul;
  for (;;) {
    for (int i = 0; i < 1'000'000; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
    }
    published.store(x, std::memory_order_relaxed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::thread::hardware_concurrency();
  if (argc > 1) threads = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
  if (threads == 0) {
    std::fprintf(stderr, "usage: %s [THREADS]\n", argv[0]);
    return 2;
  }
  try {
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < threads; ++i) spinners.emplace_back(spin);
    for (std::thread& t : spinners) t.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "busy_load: %s\n", e.what());
    return 1;
  }
  return 0;
}
