#pragma once
// The two halves of the one bidirectional stream of a sync connection, as the exchanges see them.
// The transport (TLS over TCP) implements them; tests use the in-memory pair of memory_stream.h.
//
// Every operation blocks the calling thread until it is done or fails. A failure throws
// StreamError whose what() is the transport's own description ("stream finished early",
// "stream reset by peer: code 0", "connection lost: timed out" ...); the exchanges put their
// label in front of it ("read_to_end: stream finished early").
//
// Threads: one thread at a time uses a half, except reset() and stop(), which any thread may call
// while an operation of that half is blocked; that operation then fails at once. This is how an
// exchange that runs both directions together abandons the one still running when the other failed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "shell/shell.h"

namespace device_sync {

struct StreamError : shell::Error {
  using shell::Error::Error;
};

class SendStream {
 public:
  virtual ~SendStream() = default;
  // Writes every byte, waiting while the peer does not read.
  virtual void write_all(std::span<const uint8_t> bytes) = 0;
  // Ends this direction: the peer's reads see the end after the bytes written.
  virtual void finish() = 0;
  // Abandons this direction: the peer's reads fail with "stream reset by peer: code {code}".
  virtual void reset(uint32_t code) = 0;
};

class RecvStream {
 public:
  virtual ~RecvStream() = default;
  // Fills `out` whole; the stream's end before that fails with "stream finished early".
  virtual void read_exact(std::span<uint8_t> out) = 0;
  // Everything up to the peer's finish. More than `limit` bytes fail with "stream too long (limit
  // {limit})" as soon as byte limit + 1 arrives; exactly `limit` bytes are accepted.
  virtual std::vector<uint8_t> read_to_end(size_t limit) = 0;
  // Abandons this direction: a blocked or later read fails, and the peer's writes fail.
  virtual void stop(uint32_t code) = 0;
};

}  // namespace device_sync
