#include "shell/clock.h"

#include <algorithm>
#include <thread>

namespace shell {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds wait, const CancelFlag& cancel) override {
    // Without a flag there is nothing to look at: one sleep, so a long idle wait costs no wake-ups.
    if (!cancel) {
      std::this_thread::sleep_for(wait);
      return;
    }
    const TimePoint end = now() + wait;
    while (!is_cancelled(cancel)) {
      const TimePoint at = now();
      if (at >= end) return;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - at, kCancelCheck));
    }
  }

 private:
  static constexpr std::chrono::milliseconds kCancelCheck{100};
};

}  // namespace

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace shell
