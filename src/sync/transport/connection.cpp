// One connection: TLS on a TCP socket, carrying frames of (type u8, length u32 BE, payload).
//
// Design:
//  1. Every socket operation runs on the endpoint's I/O thread; callers' threads only touch the
//     state under `mu_` and post work to that thread. OpenSSL works on the non-blocking socket
//     itself: a read or write that would block waits for the socket's readiness and is tried
//     again, so many records pass per wake-up. Records written gather in a buffer of kWireBatch
//     bytes that is flushed when full and at the end of each batch.
//  2. The receive loop parses frames straight out of each decrypted read and copies DATA payloads
//     into a ring that the reader empties; both copy outside `mu_` in their own part of the ring
//     and only move the positions under it. The loop stops reading the socket while kRxCap bytes
//     wait for the reader, so TCP's back-pressure reaches the sender instead of our memory
//     growing; the reader resumes it.
//  3. Writers frame their bytes in a buffer of their own outside `mu_`, queue it whole and wait
//     while kTxCap bytes are queued; the write loop sends everything queued in one TLS write
//     (OpenSSL cuts the records). The bytes in flight no longer count, so writers fill the next
//     batch while the last one is on the wire (at most three batches in memory: the writer's,
//     the queue and the one in flight).
//  4. `end_` goes from empty to a text once and never changes again; every wait ends on it, so no
//     caller blocks after the connection is gone. Reads drain the bytes that arrived first.
//  5. Wake-ups are per batch, not per frame: a waiting reader names how many bytes it needs (at
//     most half the ring) and is woken when they are there or the stream ends; a waiting writer
//     is woken when its batch was taken. Rare events (open, ends, closes) wake everyone.
#include "sync/transport/connection.h"
#include "shell/os_error.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "sync/transport/identity.h"

namespace device_sync::transport {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

enum FrameType : uint8_t { kOpen = 1, kData = 2, kFin = 3, kReset = 4, kClose = 5, kPing = 6, kPong = 7 };

constexpr size_t kHeader = 5;
constexpr size_t kMaxData = 16 * 1024;
constexpr size_t kMaxReason = 1024;
constexpr size_t kRxCap = 1 << 20;
// Plaintext taken from OpenSSL per read: a few records with read-ahead.
constexpr size_t kReadChunk = 64 * 1024;
// Reading stops at kRxCap waiting bytes, so one more read always fits.
constexpr size_t kRxRing = kRxCap + kReadChunk;
constexpr size_t kTxCap = 1 << 20;
// Encrypted bytes gathered before a send to the socket.
constexpr size_t kWireBatch = 256 * 1024;
// Records read or written in one turn before other work on the I/O thread gets its turn.
constexpr int kRecordsPerTurn = 64;

std::string lost_text(const boost::system::error_code& ec) {
  return fmt::format("connection lost: {}", shell::os_error_text(ec));
}

// The text of a failed SSL call; `sys_errno` is errno right after it. Empties the error queue.
std::string ssl_failure_text(int ssl_error, int sys_errno) {
  if (ssl_error == SSL_ERROR_ZERO_RETURN) return lost_text(asio::error::eof);
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (ssl_error == SSL_ERROR_SYSCALL || code == 0) {
    if (sys_errno == 0) return lost_text(asio::error::eof);
    return lost_text(boost::system::error_code(sys_errno, boost::system::system_category()));
  }
  if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    return "connection lost: peer closed without close_notify";
  }
  const char* reason = ERR_reason_error_string(code);
  return fmt::format("tls: {}", reason ? reason : "unknown failure");
}

bool wants_io(int ssl_error) { return ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE; }

asio::socket_base::wait_type wait_for(int ssl_error) {
  return ssl_error == SSL_ERROR_WANT_READ ? asio::socket_base::wait_read : asio::socket_base::wait_write;
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

void append_frame(std::vector<uint8_t>& out, uint8_t type, std::span<const uint8_t> payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  out.push_back(type);
  out.push_back(static_cast<uint8_t>(n >> 24));
  out.push_back(static_cast<uint8_t>(n >> 16));
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), payload.begin(), payload.end());
}

std::array<uint8_t, 4> be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

uint32_t read_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(std::shared_ptr<asio::io_context> io, asio::ssl::context& ctx, tcp::socket socket, PathInfo path,
       ConnectionTimes times)
      : io_(std::move(io)),
        socket_(std::move(socket)),
        ssl_(SSL_new(ctx.native_handle())),
        timer_(*io_),
        path_(std::move(path)),
        times_(times) {}

  // ---- I/O thread ----

  using HandshakeDone = std::function<void(std::shared_ptr<Connection>, std::string)>;
  bool attach_socket(SSL* ssl);
  void handshake(HandshakeRequest request, HandshakeDone done);
  void handshake_step(std::optional<EndpointId> expect, HandshakeDone done);

  // ---- any thread ----

  const std::string& alpn() const { return alpn_; }
  const EndpointId& peer() const { return peer_; }
  const PathInfo& path() const { return path_; }

  // Frames the bytes into the writer's own buffer outside `mu_`, as much as the queue has room
  // for, then hands that buffer over whole (a swap when the queue is empty, as it is while a
  // large write streams).
  void write_all(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      size_t room = 0;
      {
        std::unique_lock lock(mu_);
        const auto may_write = [&] { return tx_queued_ < kTxCap || end_ || tx_abandoned_; };
        if (!may_write()) {
          tx_waiting_ = true;
          writable_.wait(lock, may_write);
          tx_waiting_ = false;
        }
        throw_unless_writable_locked();
        room = kTxCap - tx_queued_;
      }
      tx_stage_.clear();
      while (!bytes.empty() && tx_stage_.size() < room) {
        const size_t n = std::min(bytes.size(), kMaxData);
        append_frame(tx_stage_, kData, bytes.first(n));
        bytes = bytes.subspan(n);
      }
      std::lock_guard lock(mu_);
      throw_unless_writable_locked();  // a reset or close meanwhile: these bytes never go out
      tx_queued_ += tx_stage_.size();
      if (tx_pending_.empty()) {
        tx_pending_.swap(tx_stage_);
      } else {
        tx_pending_.insert(tx_pending_.end(), tx_stage_.begin(), tx_stage_.end());
      }
      post_pump_locked();
    }
  }

  void finish() {
    std::lock_guard lock(mu_);
    if (end_) throw StreamError(*end_);
    if (tx_finished_) return;
    tx_finished_ = true;
    queue_locked(kFin, {});
    post_pump_locked();
  }

  void reset(uint32_t code) {
    std::lock_guard lock(mu_);
    tx_abandoned_ = true;
    wake_all_locked();
    if (end_ || tx_finished_) return;
    tx_finished_ = true;
    queue_locked(kReset, be32(code));
    post_pump_locked();
  }

  void open() {
    std::lock_guard lock(mu_);
    if (end_) throw StreamError(*end_);
    if (we_opened_) throw StreamError("stream already open");
    we_opened_ = true;
    queue_locked(kOpen, {});
    post_pump_locked();
  }

  void wait_opened() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return peer_opened_ || end_; });
    if (!peer_opened_) throw StreamError(*end_);
  }

  void read_exact(std::span<uint8_t> out) {
    size_t filled = 0;
    while (filled < out.size()) {
      size_t n = 0;
      {
        std::unique_lock lock(mu_);
        wait_for_bytes(lock, out.size() - filled);
        n = std::min(out.size() - filled, available());
        if (n == 0) throw_read_end();
      }
      copy_out(n, [&](const uint8_t* piece, size_t len) {
        std::memcpy(out.data() + filled, piece, len);
        filled += len;
      });
      std::lock_guard lock(mu_);
      consume_locked(n);
    }
  }

  std::vector<uint8_t> read_to_end(size_t limit) {
    std::vector<uint8_t> out;
    for (;;) {
      size_t n = 0;
      {
        std::unique_lock lock(mu_);
        const size_t room = limit - out.size();
        wait_for_bytes(lock, room >= kRxCap ? kRxCap : room + 1);
        n = available();
        if (n == 0) {
          if (rx_fin_ && !rx_stopped_ && !rx_reset_) return out;
          throw_read_end();
        }
        if (n > room) throw StreamError(fmt::format("stream too long (limit {})", limit));
      }
      copy_out(n, [&](const uint8_t* piece, size_t len) { out.insert(out.end(), piece, piece + len); });
      std::lock_guard lock(mu_);
      consume_locked(n);
    }
  }

  void stop(uint32_t) {
    std::lock_guard lock(mu_);
    // The bytes in the ring are dropped: available() counts none from now on.
    rx_stopped_ = true;
    wake_all_locked();
    if (paused_) post_resume_locked();
  }

  void close(uint32_t code, std::string_view reason) {
    std::lock_guard lock(mu_);
    if (end_) return;
    end_ = "connection closed";
    closing_ = true;
    wake_all_locked();
    std::vector<uint8_t> payload;
    auto c = be32(code);
    payload.insert(payload.end(), c.begin(), c.end());
    payload.insert(payload.end(), reason.begin(), reason.begin() + std::min(reason.size(), kMaxReason));
    queue_locked(kClose, payload);
    post_pump_locked();
  }

  std::string wait_closed() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return end_.has_value(); });
    return *end_;
  }

 private:
  // Bytes the reader may take; none once it stopped the stream.
  size_t available() const { return rx_stopped_ ? 0 : static_cast<size_t>(rx_tail_ - rx_head_); }

  void throw_unless_writable_locked() const {
    if (tx_abandoned_) throw StreamError("stream abandoned");
    if (end_) throw StreamError(*end_);
    if (tx_finished_) throw StreamError("stream already finished");
  }

  void wake_all_locked() {
    changed_.notify_all();
    readable_.notify_all();
    writable_.notify_all();
  }

  bool rx_ended() const { return rx_fin_ || rx_reset_ || rx_stopped_ || end_; }

  // Returns at once when bytes wait or the stream has ended; otherwise waits until `want` bytes
  // (at most half the ring, so a paused receive loop always satisfies it) or the end arrive.
  void wait_for_bytes(std::unique_lock<std::mutex>& lock, size_t want) {
    if (available() > 0 || rx_ended()) return;
    rx_want_ = std::clamp<size_t>(want, 1, kRxCap / 2);
    readable_.wait(lock, [&] { return available() >= rx_want_ || rx_ended(); });
    rx_want_ = 0;
  }

  [[noreturn]] void throw_read_end() {
    if (rx_stopped_) throw StreamError("stream stopped");
    if (rx_reset_) throw StreamError(fmt::format("stream reset by peer: code {}", *rx_reset_));
    if (rx_fin_) throw StreamError("stream finished early");
    throw StreamError(*end_);
  }

  // Hands the reader the first `n` waiting bytes in at most two pieces (the ring wraps). Runs
  // without `mu_`: the receive loop writes only past rx_tail_, and only the reader moves rx_head_.
  template <typename Take>
  void copy_out(size_t n, Take take) {
    const size_t at = rx_head_ % kRxRing;
    const size_t first = std::min(n, kRxRing - at);
    take(rx_ring_.get() + at, first);
    if (n > first) take(rx_ring_.get(), n - first);
  }

  void consume_locked(size_t n) {
    rx_head_ += n;
    if (paused_ && available() < kRxCap / 2) post_resume_locked();
  }

  void queue_locked(uint8_t type, std::span<const uint8_t> payload) {
    append_frame(tx_pending_, type, payload);
    tx_queued_ += kHeader + payload.size();
  }

  void post_pump_locked() {
    if (pump_posted_) return;
    pump_posted_ = true;
    asio::post(*io_, [self = shared_from_this()] { self->pump(); });
  }

  void post_resume_locked() {
    paused_ = false;
    asio::post(*io_, [self = shared_from_this()] { self->arm_read(); });
  }

  // ---- I/O thread ----

  void pump() {
    if (writing_ || socket_closed_) return;
    {
      std::lock_guard lock(mu_);
      pump_posted_ = false;
      if (tx_pending_.empty()) {
        if (closing_) finish_close();
        return;
      }
      inflight_.swap(tx_pending_);
      tx_pending_.clear();
      tx_queued_ = 0;
      pong_queued_ = false;
      if (tx_waiting_) writable_.notify_all();
    }
    writing_ = true;
    inflight_pos_ = 0;
    write_more();
  }

  // Writes the batch in flight until it is sent or the socket is full; then pumps the next.
  void write_more() {
    if (socket_closed_) return;
    for (int records = 0; inflight_pos_ < inflight_.size(); ++records) {
      if (records == kRecordsPerTurn) {
        asio::post(*io_, [self = shared_from_this()] { self->write_more(); });
        return;
      }
      size_t n = 0;
      ERR_clear_error();
      const int ok = SSL_write_ex(ssl_.get(), inflight_.data() + inflight_pos_, inflight_.size() - inflight_pos_, &n);
      if (ok == 1) {
        inflight_pos_ += n;
        continue;
      }
      const int sys_errno = errno;
      const int error = SSL_get_error(ssl_.get(), ok);
      if (!wants_io(error)) {
        writing_ = false;
        return end_with(ssl_failure_text(error, sys_errno));
      }
      socket_.async_wait(wait_for(error), [self = shared_from_this()](const boost::system::error_code& ec) {
        if (ec) {
          self->writing_ = false;
          return self->end_with(lost_text(ec));
        }
        self->write_more();
      });
      return;
    }
    // Stamped before the last bytes leave, so the stamp never falls after the peer has them.
    const auto sent_at = times_.clock->now();
    if (!flush_wire()) return;
    writing_ = false;
    inflight_.clear();
    last_tx_ = sent_at;
    pump();
  }

  // Sends what the write buffer gathered; false while it waits for the socket (write_more runs
  // again then) or once the connection ended.
  bool flush_wire() {
    BIO* wire = SSL_get_wbio(ssl_.get());
    errno = 0;
    if (BIO_flush(wire) > 0) return true;
    const int sys_errno = errno;
    if (!BIO_should_retry(wire)) {
      writing_ = false;
      end_with(ssl_failure_text(SSL_ERROR_SYSCALL, sys_errno));
      return false;
    }
    socket_.async_wait(asio::socket_base::wait_write, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) {
        self->writing_ = false;
        return self->end_with(lost_text(ec));
      }
      self->write_more();
    });
    return false;
  }

  // Sends close_notify once everything queued is out. The socket closes when the peer's own
  // close_notify arrives (the read side sees the end) or after the timer: a peer that never
  // answers must not keep the socket.
  void finish_close() {
    if (shutting_down_) return;
    shutting_down_ = true;
    timer_.expires_after(std::chrono::milliseconds(500));
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->close_socket();
    });
    send_close_notify();
  }

  void send_close_notify() {
    if (socket_closed_) return;
    ERR_clear_error();
    const int done = SSL_shutdown(ssl_.get());
    if (done >= 0) return flush_close_notify();
    const int error = SSL_get_error(ssl_.get(), done);
    ERR_clear_error();
    if (error != SSL_ERROR_WANT_WRITE) return close_socket();
    socket_.async_wait(asio::socket_base::wait_write, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return self->close_socket();
      self->send_close_notify();
    });
  }

  void flush_close_notify() {
    if (socket_closed_) return;
    BIO* wire = SSL_get_wbio(ssl_.get());
    if (BIO_flush(wire) > 0) return;
    if (!BIO_should_retry(wire)) return close_socket();
    socket_.async_wait(asio::socket_base::wait_write, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return self->close_socket();
      self->flush_close_notify();
    });
  }

  void close_socket() {
    if (socket_closed_) return;
    socket_closed_ = true;
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  void end_with(std::string text) {
    {
      std::lock_guard lock(mu_);
      if (!end_) end_ = std::move(text);
      wake_all_locked();
    }
    close_socket();
  }

  void start() {
    last_rx_ = last_tx_ = times_.clock->now();
    arm_read();
    arm_idle();
  }

  void arm_read() {
    if (reading_ || socket_closed_) return;
    read_more();
  }

  // Reads records while they are there and the reader keeps up; waits for the socket otherwise.
  void read_more() {
    for (int records = 0;; ++records) {
      if (socket_closed_) return;
      {
        std::lock_guard lock(mu_);
        if (available() >= kRxCap) {
          paused_ = true;
          return;
        }
        discard_data_ = rx_stopped_ || rx_fin_ || rx_reset_;
      }
      if (records == kRecordsPerTurn) {
        reading_ = true;
        asio::post(*io_, [self = shared_from_this()] {
          self->reading_ = false;
          self->read_more();
        });
        return;
      }
      size_t n = 0;
      ERR_clear_error();
      const int ok = SSL_read_ex(ssl_.get(), rbuf_.data(), rbuf_.size(), &n);
      if (ok == 1) {
        last_rx_ = times_.clock->now();
        if (!parse(std::span<const uint8_t>(rbuf_.data(), n))) return;
        continue;
      }
      const int sys_errno = errno;
      const int error = SSL_get_error(ssl_.get(), ok);
      if (!wants_io(error)) return end_with(ssl_failure_text(error, sys_errno));
      reading_ = true;
      socket_.async_wait(wait_for(error), [self = shared_from_this()](const boost::system::error_code& ec) {
        self->reading_ = false;
        if (ec) return self->end_with(lost_text(ec));
        self->read_more();
      });
      return;
    }
  }

  // The check wakes on a real timer but measures silence on times_.clock: the real clock in the
  // app, a virtual one that a test moves past `lost_after` instead of waiting for it.
  void arm_idle() {
    const auto period = std::max(std::chrono::milliseconds(10), std::min(times_.ping_after, times_.lost_after) / 4);
    idle_.expires_after(period);
    idle_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->socket_closed_) return;
      const auto now = self->times_.clock->now();
      bool paused;
      {
        std::lock_guard lock(self->mu_);
        paused = self->paused_;
      }
      // While we stopped reading, the silence is ours, not the peer's.
      if (!paused && now - self->last_rx_ >= self->times_.lost_after) {
        return self->end_with("connection lost: timed out");
      }
      if (now - self->last_tx_ >= self->times_.ping_after) {
        std::lock_guard lock(self->mu_);
        self->queue_locked(kPing, {});
        self->post_pump_locked();
        self->last_tx_ = now;
      }
      self->arm_idle();
    });
  }

  // Walks the frames in bytes just read, carrying a frame cut by the read's end over to the next
  // read: DATA payloads go to the ring piece by piece, other frames are handled once whole. The
  // reader sees the ring's new bytes once per read (and before any frame that follows them).
  // False once the connection ended.
  bool parse(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      if (!in_payload_) {
        const size_t take = std::min(kHeader - header_len_, bytes.size());
        std::memcpy(header_.data() + header_len_, bytes.data(), take);
        header_len_ += take;
        bytes = bytes.subspan(take);
        if (header_len_ < kHeader) break;
        header_len_ = 0;
        frame_type_ = header_[0];
        const uint32_t len = read_be32(&header_[1]);
        if (!length_fits(frame_type_, len)) return fail_protocol();
        frame_left_ = len;
        in_payload_ = true;
        control_.clear();
      }
      const size_t take = std::min(frame_left_, bytes.size());
      if (frame_type_ == kData) {
        if (!discard_data_) stage(bytes.first(take));
      } else {
        control_.insert(control_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      }
      bytes = bytes.subspan(take);
      frame_left_ -= take;
      if (frame_left_ > 0) break;
      in_payload_ = false;
      if (frame_type_ != kData && !handle_control()) return false;
    }
    std::lock_guard lock(mu_);
    publish_locked();
    return true;
  }

  // Copies DATA payload bytes behind those staged before; the reader sees them once published.
  // read_more's cap check leaves at least a whole read's room behind rx_tail_.
  void stage(std::span<const uint8_t> payload) {
    if (!rx_ring_) rx_ring_ = std::make_unique_for_overwrite<uint8_t[]>(kRxRing);
    const size_t at = (rx_tail_ + staged_) % kRxRing;
    const size_t first = std::min(payload.size(), kRxRing - at);
    std::memcpy(rx_ring_.get() + at, payload.data(), first);
    std::memcpy(rx_ring_.get(), payload.data() + first, payload.size() - first);
    staged_ += payload.size();
  }

  void publish_locked() {
    if (staged_ == 0) return;
    if (!rx_stopped_) rx_tail_ += staged_;  // stopped meanwhile: the bytes are dropped
    staged_ = 0;
    if (rx_want_ != 0 && available() >= rx_want_) readable_.notify_all();
  }

  bool fail_protocol() {
    {
      std::lock_guard lock(mu_);
      publish_locked();
    }
    end_with("connection lost: protocol error");
    return false;
  }

  static bool length_fits(uint8_t type, uint32_t len) {
    switch (type) {
      case kData:
        return len <= kMaxData;
      case kReset:
        return len == 4;
      case kClose:
        return len >= 4 && len <= 4 + kMaxReason;
      case kOpen:
      case kFin:
      case kPing:
      case kPong:
        return len == 0;
      default:
        return false;
    }
  }

  // Acts on a whole frame other than DATA (its payload in control_); false once the connection
  // ended.
  bool handle_control() {
    std::unique_lock lock(mu_);
    publish_locked();  // the DATA before this frame comes first
    switch (frame_type_) {
      case kOpen:
        if (peer_opened_) {
          lock.unlock();
          return fail_protocol();
        }
        peer_opened_ = true;
        break;
      case kFin:
        rx_fin_ = true;
        discard_data_ = true;
        break;
      case kReset:
        rx_reset_ = read_be32(control_.data());
        discard_data_ = true;
        break;
      case kClose: {
        std::string reason(control_.begin() + 4, control_.end());
        lock.unlock();
        end_with(fmt::format("closed by peer: code {} ({})", read_be32(control_.data()), reason));
        return false;
      }
      case kPing:
        // A pong says only that we are here: one waiting to be sent answers every ping after it.
        // A peer that pings without reading would otherwise grow the queue by what it sends.
        if (pong_queued_) return true;
        pong_queued_ = true;
        queue_locked(kPong, {});
        post_pump_locked();
        return true;
      default:
        return true;
    }
    wake_all_locked();
    return true;
  }

  std::shared_ptr<asio::io_context> io_;
  tcp::socket socket_;
  std::unique_ptr<SSL, SslFree> ssl_;
  asio::steady_timer timer_;
  asio::steady_timer idle_{*io_};
  const PathInfo path_;
  const ConnectionTimes times_;
  std::string alpn_;
  EndpointId peer_{};

  // I/O thread only.
  bool reading_ = false;
  bool writing_ = false;
  bool shutting_down_ = false;
  bool socket_closed_ = false;
  bool timed_out_ = false;
  shell::Clock::TimePoint last_rx_, last_tx_;  // on times_.clock
  std::array<uint8_t, kReadChunk> rbuf_{};
  // The frame being parsed: its header so far, then its type and the payload bytes still to come.
  std::array<uint8_t, kHeader> header_{};
  size_t header_len_ = 0;
  bool in_payload_ = false;
  uint8_t frame_type_ = 0;
  size_t frame_left_ = 0;
  std::vector<uint8_t> control_;  // the payload of a frame other than DATA, up to 4 + kMaxReason
  bool discard_data_ = false;     // the stream was stopped, finished or reset: DATA is dropped
  size_t staged_ = 0;             // bytes copied past rx_tail_, not yet published
  std::vector<uint8_t> inflight_;
  size_t inflight_pos_ = 0;

  // Guarded by mu_ (but see copy_out and stage for the ring's bytes). readable_ wakes the reader,
  // writable_ the writer, changed_ those waiting for the stream to open or the connection to end.
  std::mutex mu_;
  std::condition_variable changed_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::optional<std::string> end_;
  bool closing_ = false;
  bool pump_posted_ = false;
  bool paused_ = false;
  bool we_opened_ = false;
  bool peer_opened_ = false;
  std::unique_ptr<uint8_t[]> rx_ring_;  // kRxRing bytes, made at the first DATA
  uint64_t rx_head_ = 0;                // moved by the reader only
  uint64_t rx_tail_ = 0;                // moved by the receive loop only
  size_t rx_want_ = 0;                  // what a waiting reader needs; 0: no reader waits
  bool rx_fin_ = false;
  bool rx_stopped_ = false;
  std::optional<uint32_t> rx_reset_;
  std::vector<uint8_t> tx_pending_;
  std::vector<uint8_t> tx_stage_;  // the writer's thread only (one writer at a time)
  size_t tx_queued_ = 0;
  bool pong_queued_ = false;  // a pong waits in tx_pending_
  bool tx_waiting_ = false;
  bool tx_finished_ = false;
  bool tx_abandoned_ = false;

  friend class TlsConnection;
};

class CoreSend final : public SendStream {
 public:
  explicit CoreSend(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  void write_all(std::span<const uint8_t> bytes) override { core_->write_all(bytes); }
  void finish() override { core_->finish(); }
  void reset(uint32_t code) override { core_->reset(code); }

 private:
  std::shared_ptr<Core> core_;
};

class CoreRecv final : public RecvStream {
 public:
  explicit CoreRecv(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  void read_exact(std::span<uint8_t> out) override { core_->read_exact(out); }
  std::vector<uint8_t> read_to_end(size_t limit) override { return core_->read_to_end(limit); }
  void stop(uint32_t code) override { core_->stop(code); }

 private:
  std::shared_ptr<Core> core_;
};

// The caller's handle: the connection lives while this does (and its streams run on the core).
class TlsConnection final : public Connection {
 public:
  explicit TlsConnection(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~TlsConnection() override { core_->close(0, ""); }

  const std::string& alpn() const override { return core_->alpn(); }
  const EndpointId& peer_id() const override { return core_->peer(); }
  std::vector<PathInfo> paths() const override { return {core_->path()}; }
  void close(uint32_t code, std::string_view reason) override { core_->close(code, reason); }
  Stream accept_bi() override {
    core_->wait_opened();
    return {std::make_unique<CoreSend>(core_), std::make_unique<CoreRecv>(core_)};
  }
  Stream open_bi() override {
    core_->open();
    return {std::make_unique<CoreSend>(core_), std::make_unique<CoreRecv>(core_)};
  }
  std::string closed() override { return core_->wait_closed(); }

 private:
  std::shared_ptr<Core> core_;
};

// OpenSSL reads the socket itself; it writes through a buffer that gathers records, so a batch
// leaves in a few large sends instead of one per record. Handshake flights are flushed by OpenSSL,
// the rest by write_more and send_close_notify. The buffer keeps OpenSSL's small default until the
// peer is authenticated (handshake_step), so a crowd of unauthenticated connections costs little.
bool Core::attach_socket(SSL* ssl) {
  BIO* socket = BIO_new_socket(socket_.native_handle(), BIO_NOCLOSE);
  BIO* buffered = BIO_new(BIO_f_buffer());
  if (!socket || !buffered || BIO_up_ref(socket) != 1) {
    BIO_free(socket);
    BIO_free(buffered);
    return false;
  }
  BIO_push(buffered, socket);
  SSL_set_bio(ssl, socket, buffered);  // one reference each: the read side and the write chain
  return true;
}

void Core::handshake(HandshakeRequest request, HandshakeDone done) {
  SSL* ssl = ssl_.get();
  boost::system::error_code ec;
  socket_.non_blocking(true, ec);
  if (!ssl || ec || !attach_socket(ssl)) {
    close_socket();
    return done(nullptr, "tls: the connection could not be set up");
  }
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE);
  // Several records per receive call instead of a header and a body each.
  SSL_set_read_ahead(ssl, 1);
  SSL_set_default_read_buffer_len(ssl, rbuf_.size());
  if (request.server) {
    SSL_set_accept_state(ssl);
  } else {
    SSL_set_connect_state(ssl);
  }
  if (!request.server && !request.alpn.empty()) {
    std::vector<uint8_t> wire;
    wire.push_back(static_cast<uint8_t>(request.alpn.size()));
    wire.insert(wire.end(), request.alpn.begin(), request.alpn.end());
    SSL_set_alpn_protos(ssl, wire.data(), static_cast<unsigned>(wire.size()));
  }
  auto self = shared_from_this();
  timer_.expires_after(request.limit);
  timer_.async_wait([self](const boost::system::error_code& ec) {
    if (ec) return;
    self->timed_out_ = true;
    boost::system::error_code ignored;
    self->socket_.close(ignored);
  });
  handshake_step(request.expect, std::move(done));
}

void Core::handshake_step(std::optional<EndpointId> expect, HandshakeDone done) {
  auto fail = [&](std::string text) {
    timer_.cancel();
    close_socket();
    done(nullptr, std::move(text));
  };
  if (timed_out_) return fail("timed out");
  SSL* ssl = ssl_.get();
  ERR_clear_error();
  const int ok = SSL_do_handshake(ssl);
  if (ok != 1) {
    const int sys_errno = errno;
    const int error = SSL_get_error(ssl, ok);
    if (!wants_io(error)) return fail(ssl_failure_text(error, sys_errno));
    socket_.async_wait(wait_for(error), [self = shared_from_this(), expect,
                                         done = std::move(done)](const boost::system::error_code& ec) mutable {
      if (ec && !self->timed_out_) {
        self->timer_.cancel();
        self->close_socket();
        return done(nullptr, lost_text(ec));
      }
      self->handshake_step(expect, std::move(done));
    });
    return;
  }
  timer_.cancel();
  const unsigned char* proto = nullptr;
  unsigned proto_len = 0;
  SSL_get0_alpn_selected(ssl, &proto, &proto_len);
  if (proto_len == 0) return fail("no application protocol");
  alpn_.assign(reinterpret_cast<const char*>(proto), proto_len);
  X509* cert = SSL_get0_peer_certificate(ssl);
  auto id = cert ? public_id_of(X509_get0_pubkey(cert)) : std::nullopt;
  if (!id) return fail("tls: the peer's certificate holds no Ed25519 key");
  if (expect && *expect != *id) return fail("peer key mismatch");
  peer_ = *id;
  // Resizing drops what the buffer holds; after the handshake OpenSSL has flushed its flights.
  BIO* wire = SSL_get_wbio(ssl);
  if (BIO_wpending(wire) == 0) BIO_set_write_buffer_size(wire, kWireBatch);
  start();
  done(std::make_shared<TlsConnection>(shared_from_this()), "");
}

}  // namespace

void start_connection(const std::shared_ptr<asio::io_context>& io, asio::ssl::context& tls, tcp::socket socket,
                      PathInfo path, ConnectionTimes times, HandshakeRequest request,
                      std::function<void(std::shared_ptr<Connection>, std::string error)> done) {
  auto core = std::make_shared<Core>(io, tls, std::move(socket), std::move(path), times);
  asio::post(*io, [core, request = std::move(request), done = std::move(done)]() mutable {
    core->handshake(std::move(request), std::move(done));
  });
}

}  // namespace device_sync::transport
