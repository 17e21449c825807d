#include "sync/run_both.h"

#include <exception>
#include <mutex>
#include <thread>

namespace device_sync {

void run_both(SendStream& send, RecvStream& recv, const std::function<void()>& sending,
              const std::function<void()>& receiving) {
  std::mutex mu;
  std::exception_ptr first;
  // Records the first failure only; the abandon call runs after the lock is released, since it
  // wakes the other thread, which may be about to record its own (dropped) failure.
  auto fail = [&](std::exception_ptr error, auto abandon_other) {
    {
      std::lock_guard lock(mu);
      if (first) return;
      first = std::move(error);
    }
    try {
      abandon_other();
    } catch (...) {
      // Nothing to add: the first failure is what ends the phase.
    }
  };

  std::thread sender([&] {
    try {
      sending();
    } catch (...) {
      fail(std::current_exception(), [&] { recv.stop(0); });
    }
  });
  try {
    receiving();
  } catch (...) {
    fail(std::current_exception(), [&] { send.reset(0); });
  }
  sender.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace device_sync
