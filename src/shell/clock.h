#pragma once
// The time that waiting code waits by: back-offs, pauses between background checks, pairing
// windows. Code that waits takes a `Clock&`, so tests drive a virtual one instead of sleeping;
// `steady_clock()` is the real one.
//
//   void retry_later(shell::Clock& clock, const shell::CancelFlag& cancel) {
//     clock.sleep_for(std::chrono::seconds(5), cancel);   // returns early once cancelled
//   }
//
// Every implementation may be used from any number of threads at once.

#include <chrono>

#include "shell/shell.h"

namespace shell {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Returns after `wait`, or sooner once `cancel` is set; a null flag is never set.
  virtual void sleep_for(std::chrono::milliseconds wait, const CancelFlag& cancel) = 0;
};

// The monotonic clock of the machine. Its sleeps look at the cancel flag every 100 ms, so a
// cancel during a long wait is seen within a moment; a sleep without a flag wakes only at its end.
Clock& steady_clock();

}  // namespace shell
