#pragma once
// Runs the sending and the receiving half of one phase of an exchange at the same time: neither
// waits for the other to begin or end, so two peers that both write before they read cannot
// block each other once their buffers fill.

#include <functional>

#include "sync/stream.h"

namespace device_sync {

// Runs `sending` on a helper thread and `receiving` on this one, and returns when both are done.
// The first failure wins: the other half is abandoned at once (send.reset(0) or recv.stop(0)),
// the failure it then meets is dropped, and the first one is rethrown here.
void run_both(SendStream& send, RecvStream& recv, const std::function<void()>& sending,
              const std::function<void()>& receiving);

}  // namespace device_sync
