#pragma once
// An in-memory stream pair: what one end's SendStream writes, the other end's RecvStream reads.
// Each direction holds at most `capacity` bytes, so a writer waits for its reader as it would
// on a socket, and a transfer of gigabytes holds no more than that. For tests, benchmarks and
// any peer that runs in the same process.
//
//   device_sync::MemoryDuplex pair = device_sync::memory_duplex(1 << 20);
//   std::thread phone([&] { pair.b.send->write_all(bytes); pair.b.send->finish(); });
//   auto got = pair.a.recv->read_to_end(limit);
//
// Threads: each half is used by one thread at a time; reset() and stop() may come from any thread.
// Dropping a send half that was not finished makes the reader fail with "connection lost: peer gone".

#include <cstddef>
#include <memory>

#include "sync/stream.h"

namespace device_sync {

struct MemoryEnd {
  std::unique_ptr<SendStream> send;
  std::unique_ptr<RecvStream> recv;
};

struct MemoryDuplex {
  MemoryEnd a;
  MemoryEnd b;
};

MemoryDuplex memory_duplex(size_t capacity);

}  // namespace device_sync
