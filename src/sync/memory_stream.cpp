// One direction is a ring buffer under a mutex. The writer waits for room and the reader for
// bytes; each state change wakes both, and every wait ends on a state that only goes one way
// (finished, reset, stopped, writer gone), so neither side can wait for ever once the other ends.
#include "sync/memory_stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace device_sync {
namespace {

struct Pipe {
  explicit Pipe(size_t capacity) : ring(std::max<size_t>(capacity, 1)) {}

  std::mutex mu;
  std::condition_variable changed;
  std::vector<uint8_t> ring;
  size_t head = 0;  // next byte to read
  size_t size = 0;  // bytes held
  bool finished = false;
  bool writer_gone = false;
  bool writer_abandoned = false;         // reset() by the writer
  std::optional<uint32_t> reset_code;    // what the reader is told
  std::optional<uint32_t> stopped_code;  // stop() by the reader
};

class PipeSend final : public SendStream {
 public:
  explicit PipeSend(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  ~PipeSend() override {
    std::lock_guard lock(pipe_->mu);
    pipe_->writer_gone = true;
    pipe_->changed.notify_all();
  }

  void write_all(std::span<const uint8_t> bytes) override {
    Pipe& p = *pipe_;
    std::unique_lock lock(p.mu);
    while (!bytes.empty()) {
      p.changed.wait(lock, [&] { return p.size < p.ring.size() || p.stopped_code || p.writer_abandoned; });
      if (p.writer_abandoned) throw StreamError("stream abandoned");
      if (p.stopped_code) throw StreamError(fmt::format("stream stopped by peer: code {}", *p.stopped_code));
      if (p.finished) throw StreamError("stream already finished");
      size_t tail = (p.head + p.size) % p.ring.size();
      size_t n = std::min({bytes.size(), p.ring.size() - p.size, p.ring.size() - tail});
      std::memcpy(p.ring.data() + tail, bytes.data(), n);
      p.size += n;
      bytes = bytes.subspan(n);
      p.changed.notify_all();
    }
  }

  void finish() override {
    std::lock_guard lock(pipe_->mu);
    if (pipe_->stopped_code) throw StreamError(fmt::format("stream stopped by peer: code {}", *pipe_->stopped_code));
    pipe_->finished = true;
    pipe_->changed.notify_all();
  }

  void reset(uint32_t code) override {
    std::lock_guard lock(pipe_->mu);
    pipe_->writer_abandoned = true;
    if (!pipe_->finished) pipe_->reset_code = code;
    pipe_->changed.notify_all();
  }

 private:
  std::shared_ptr<Pipe> pipe_;
};

class PipeRecv final : public RecvStream {
 public:
  explicit PipeRecv(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  ~PipeRecv() override { stop(0); }

  void read_exact(std::span<uint8_t> out) override {
    std::unique_lock lock(pipe_->mu);
    while (!out.empty()) {
      size_t n = take(lock, out.data(), out.size());
      if (n == 0) throw StreamError("stream finished early");
      out = out.subspan(n);
    }
  }

  std::vector<uint8_t> read_to_end(size_t limit) override {
    std::vector<uint8_t> out;
    std::unique_lock lock(pipe_->mu);
    for (;;) {
      // Room for one byte past the limit, which is how an overlong stream is noticed.
      size_t room = limit - out.size();
      size_t want = room < pipe_->ring.size() ? room + 1 : pipe_->ring.size();
      size_t at = out.size();
      out.resize(at + want);
      size_t n = take(lock, out.data() + at, want);
      out.resize(at + n);
      if (n == 0) return out;
      if (out.size() > limit) throw StreamError(fmt::format("stream too long (limit {})", limit));
    }
  }

  void stop(uint32_t code) override {
    std::lock_guard lock(pipe_->mu);
    if (!pipe_->stopped_code) pipe_->stopped_code = code;
    pipe_->changed.notify_all();
  }

 private:
  // Copies up to `max` bytes once some are there; 0 means the writer finished.
  size_t take(std::unique_lock<std::mutex>& lock, uint8_t* into, size_t max) {
    Pipe& p = *pipe_;
    p.changed.wait(lock, [&] { return p.size > 0 || p.finished || p.reset_code || p.stopped_code || p.writer_gone; });
    if (p.reset_code) throw StreamError(fmt::format("stream reset by peer: code {}", *p.reset_code));
    if (p.stopped_code) throw StreamError("stream abandoned");
    if (p.size == 0) {
      if (p.finished) return 0;
      throw StreamError("connection lost: peer gone");
    }
    size_t n = std::min({max, p.size, p.ring.size() - p.head});
    std::memcpy(into, p.ring.data() + p.head, n);
    p.head = (p.head + n) % p.ring.size();
    p.size -= n;
    p.changed.notify_all();
    return n;
  }

  std::shared_ptr<Pipe> pipe_;
};

}  // namespace

MemoryDuplex memory_duplex(size_t capacity) {
  auto a_to_b = std::make_shared<Pipe>(capacity);
  auto b_to_a = std::make_shared<Pipe>(capacity);
  MemoryDuplex pair;
  pair.a.send = std::make_unique<PipeSend>(a_to_b);
  pair.a.recv = std::make_unique<PipeRecv>(b_to_a);
  pair.b.send = std::make_unique<PipeSend>(b_to_a);
  pair.b.recv = std::make_unique<PipeRecv>(a_to_b);
  return pair;
}

}  // namespace device_sync
