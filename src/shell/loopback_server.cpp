// The loopback server's design. What it serves and whom it lets in is in loopback_server.h; this
// block says how it runs.
//
// Who connects: the app's own page (the window's WebKit view, or Chromium in the end-to-end
// tests), which loads the embedded front end, opens one channel on `/__ipc` and lets its media
// elements read `/asset/` streams; and, since any local program may connect, strangers.
//
// The file has two halves, HTTP and the channel, over one admission scheme:
//   - Admission (PendingConnections, PendingTicket, HelloWaiting): every connection holds a place
//     among the pending ones until its request is read and answered, and an upgraded channel one
//     among the channels waiting for their hello; see the class comments for who gives way.
//   - HTTP (Impl::HttpSession): one request per connection, answered and closed. A Host naming
//     another server gets 421; an upgrade goes to the channel; other methods than GET and HEAD
//     get 405; `/asset/...` goes to `options.asset`, every other path to `options.embedded`
//     (one at a time, under `embedded_mu`). A file answer's body goes from its descriptor to the
//     socket with sendfile.
//   - The channel (WsSession, SessionOutbox, OutboxRegistry): a WebSocket that authenticates
//     with its first frame and then carries calls in and answers and events out.
//
// Threads and ownership:
//   1. `start()` runs two I/O threads on one io_context. Each accepted socket gets a strand of
//      its own, and all of a session's state is touched on that strand only; the two threads
//      serve different connections side by side, never one connection's handlers at once.
//   2. A session owns itself: the handler it waits in holds its shared_ptr, and it is gone once
//      no handler is pending. The admission queue holds a queued connection's `begin`, and with
//      it the session, until its turn or until stop.
//   3. The hub gets a SessionOutbox, never the session. The hub holds it weakly and any thread
//      may send through it: it posts the frame to the session's strand, holding the session
//      weakly too, so an answer to a slow call that arrives after the channel closed is dropped.
//   4. `run_io` logs an exception escaping a handler and goes on running the context, so no
//      frame, however malformed, ends the process.
//
// Lifecycle of one connection:
//   accept (TCP_NODELAY; errors back off kAcceptBackOff, and out of descriptors the oldest
//   hello-less channel, else the oldest pending connection, is dropped) -> enter the pending
//   places (read now, or queued unread) -> read one request (header up to kMaxRequestHeader, no
//   body, within `pending_timeout`; silent past `first_byte_grace`, or past `request_grace`
//   without it, give way to a queued connection) ->
//   either answer and close (keep-alive off, then a half-close of the sending side), or upgrade:
//   exact origin and WebSocket handshake within `pending_timeout`, then the pending place is
//   left for one among the channels waiting for their hello, which comes within `pending_timeout`
//   too; the hello is at most kMaxHello bytes, a JSON object of depth kHelloDepth whose token
//   compares in constant time (and which may name the page), or the channel closes with
//   kCloseUnauthorized, kRefusedCloseWait after its close frame whatever the client does.
//   Authenticated, the channel reads text messages of up to `max_message` (a binary frame closes
//   it), a piece at a time so that a length a frame's header declares past the cap is refused
//   before its bytes come, and room for one under it is made only as its bytes come; it hands each
//   to the hub on its strand (the hub only posts the call on); it has no idle limit.
//
// Closing a channel: whatever refuses a frame (we, or Beast for a frame that breaks the protocol or
// holds text that is not UTF-8) sends a close frame with the code that says why, and ours a
// reason too. The client may still be sending the rest of what it wrote: its bytes are read and
// dropped until it closes, for at most the channel's closing wait, since a socket closed with
// bytes unread is reset, and a reset client (a browser) loses the close frame with it and sees
// only 1006. The wait is kRefusedCloseWait before the hello, `pending_timeout` after it.
//
// Limits on what a connection makes us hold: request headers kMaxRequestHeader; a read buffer
// that grew past kKeptReadBuffer is released after its frame; a channel's outgoing queue past
// kCoalesceAbove replaces queued progress events of the same key; past kQueueCap waiting behind the
// frame being written, a page that has taken no byte for `reader_stall` has stopped reading, and
// past kHoldCap a page has asked for more than it may: the channel is closed, and reset after
// `pending_timeout` unless the close went through by then. A file stream holds no buffer and no timeout (a paused media
// element may wait minutes) but leaves the pending places, and it yields the thread every kStreamTurn bytes; its
// socket's send buffer is capped at kStreamSendBuffer, and at most `max_streams` are open at once (one more closes the
// one read longest ago), so unread streams cannot take the machine's TCP memory nor keep the page's own from playing.
// Once a frame of kLargeFrame or more has been written, or a session goes with such frames unsent, the heap's free
// pages go back to the system once the app has been quiet for a while (on a thread of their own, off the I/O threads).
//
// Shutdown (`stop()`, also run by the destructor): every outbox is shut first, so threads still
// holding one post nothing more to a context about to go; then the context stops and both I/O
// threads are joined; then the admission queue is cleared, dropping the queued sessions and their
// sockets while the context still exists. Impl declares the admission places before the context
// so that sessions the context destroys can still leave their places.
#include "shell/loopback_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sendfile.h>

#include <fmt/format.h>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "shell/capped_read.h"
#include "shell/json.h"
#include "shell/os_error.h"
#include "shell/process.h"
#include "shell/upload_route.h"

namespace shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Before the token is checked a stranger may be talking: a hello is under 100 bytes, and
// nothing it sends may cost us more than this.
constexpr size_t kMaxHello = 4u << 10;
constexpr size_t kHelloDepth = 1;  // {"t":"hello","token":"..."} holds no nested value
// Requests are GET and HEAD, but for `/upload`, whose body is written to a file as it comes.
constexpr uint32_t kMaxRequestHeader = 8u << 10;
// An upload's body is read this much at a time, and one that sends nothing for this long ends.
constexpr size_t kUploadChunk = 256u << 10;
constexpr auto kUploadIdle = std::chrono::seconds(30);
// A request refused before it was read whole (a head too large, a body we do not read) is
// answered, and what its client still sends is read and dropped, at most this much for at most
// this long: closed with bytes unread, the socket would be reset and the answer lost with it.
constexpr size_t kDrainedAtMost = 1u << 20;
constexpr auto kDrainWait = std::chrono::seconds(1);
// A read buffer that grew for a large call is given back rather than kept for the connection's life.
constexpr size_t kKeptReadBuffer = 1u << 20;
// A message's first read asks for at most this much; each later one for at most what has come, so
// its buffer never grows past twice what the page has sent, whatever length a frame declares.
constexpr size_t kFirstMessageRead = 64u << 10;
// What may wait for a channel behind the frame being written: past kQueueCap, a page that has
// taken nothing for `reader_stall` has stopped reading and its channel is closed; a page that is
// reading (several large answers asked at once) keeps it. Past kHoldCap it is closed whether it
// reads or not, so no page makes the app hold more than that for it.
constexpr size_t kQueueCap = 64u << 20;
constexpr size_t kHoldCap = 256u << 20;
constexpr size_t kCoalesceAbove = kQueueCap / 4 * 3;
// A frame this large leaves memory the allocator would keep once it has been written.
constexpr size_t kLargeFrame = 1u << 20;
constexpr uint16_t kCloseUnauthorized = 4401;
// What a connection that gives way to newer ones is told, so a client knows to try again rather
// than finding its socket gone without a word.
constexpr std::string_view kGiveWayReason = "too many connections waiting";
// A file stream sends at most this much before it lets the I/O thread serve the others.
constexpr uint64_t kStreamTurn = 4u << 20;
// A file stream's socket buffer. Left to the kernel, the buffer of a stream the page stops
// reading grows to megabytes of the machine's TCP memory, which every program shares; a
// thousand such streams exhaust it and every connection on the machine is reset. A media element
// reading a video takes far less than this per round trip on a loopback connection. Linux
// doubles the value set (for its own bookkeeping): the buffer is 256 KiB.
constexpr int kStreamSendBuffer = 128 << 10;
// A channel refused before its hello (a stranger, or one giving way) is sent its close frame and
// closed this long after, without waiting for its reply.
constexpr auto kRefusedCloseWait = std::chrono::milliseconds(250);
// A page's name in its hello: the bridge sends 32 hex digits.
constexpr size_t kMaxPageName = 64;
// Out of descriptors, a failed accept leaves the connection queued and fails again at once:
// retrying at once would spin.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(50);

bool is_our_host(std::string_view host, uint16_t port) {
  std::string suffix = fmt::format(":{}", port);
  return host == "localhost" + suffix || host == "127.0.0.1" + suffix || host == "[::1]" + suffix;
}

// Every answer closes its connection. A connection kept open idles as a pending one and is
// closed after a few seconds; a request the browser sends on it at that moment is lost, and a
// page waiting for its script never finishes loading. A new loopback connection costs far less
// than that.
template <class Body>
void fill_header(http::response<Body>& res, const HttpAnswer& answer) {
  for (const auto& [name, value] : answer.headers) res.insert(name, value);
  res.keep_alive(false);
}

http::response<http::string_body> make_response(const HttpAnswer& answer, unsigned version, bool head) {
  http::response<http::string_body> res{static_cast<http::status>(answer.status), version};
  fill_header(res, answer);
  if (head) {
    res.content_length(answer.file ? answer.file->length : answer.body.size());
  } else {
    res.body() = answer.body;
    res.prepare_payload();
  }
  return res;
}

// The header of a file answer; its body is sent from the file by the session.
struct FileHeader {
  FileHeader(const HttpAnswer& answer, unsigned version) : response(static_cast<http::status>(answer.status), version) {
    fill_header(response, answer);
    response.content_length(answer.file->length);
  }
  http::response<http::empty_body> response;
  http::response_serializer<http::empty_body> serializer{response};
};

HttpAnswer plain(int status, std::string text) {
  return HttpAnswer{
      status, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}, std::move(text)};
}

// Connections that have not shown they are ours yet. At most `cap` of them are being read at
// once; the ones past that wait in a queue, unread, and begin as places free up: those whose
// client has sent something first, in arrival order, then the silent ones. A connection has a
// short allowance (`first_byte`) from its accept to send anything and a grace (`request_grace`,
// kept by the session) to finish its request head. Each newcomer that has to wait asks one
// connection being read to give way: the oldest that is still silent past its allowance, else
// the oldest not asked yet, which gives way if its grace is over without its head. So a crowd of
// real clients that connect at once and send at once is served in turn, while strangers that
// send nothing, or part of a head and then nothing, make room for the page within a moment
// instead of holding their places to the time-out, and a flood of them cannot keep the page's
// request at the back of the queue. Past the queue's bound, the oldest queued connection that has
// sent nothing past its allowance is dropped, else the oldest being read gives way whatever it is
// doing.
class PendingConnections {
 public:
  using Clock = std::chrono::steady_clock;
  // Closes a connection: any time, or (true) only when it has sent nothing yet. Runs the work on
  // the connection's own strand.
  using Drop = std::function<void(bool only_if_idle)>;

  PendingConnections(size_t cap, size_t queue_cap, std::chrono::milliseconds first_byte)
      : cap_(cap < 1 ? 1 : cap), queue_cap_(queue_cap), first_byte_(first_byte) {}

  // True when the connection may be read at once; else it is queued and `begin` starts reading
  // it once its turn comes. `ticket` is set under the lock, before any `begin` can run elsewhere.
  bool enter(uint64_t& ticket, Clock::time_point accepted, std::function<void()> begin, Drop drop) {
    Queued forced;  // goes after the lock is released: it may hold the last reference to its session
    Drop asked;
    std::vector<std::function<void()>> admitted;
    {
      std::lock_guard lock(mu_);
      ticket = next_++;
      if (waiting_.size() < cap_) {
        waiting_.emplace(ticket, Reading{std::move(drop), accepted});
        return true;
      }
      silent_.emplace(ticket, Queued{std::move(begin), std::move(drop), accepted});
      if (silent_.size() + ready_.size() > queue_cap_) forced = take_overflow();
      else asked = ask_one();
      admitted = admit_queued();
    }
    if (forced.drop) forced.drop(false);
    if (asked) asked(true);
    for (auto& b : admitted) b();
    return false;
  }

  // A queued connection's client has sent something: it goes before the silent ones, and a place
  // held by a silent connection past its allowance is asked for.
  void ready(uint64_t ticket) {
    Drop asked;
    {
      std::lock_guard lock(mu_);
      auto it = silent_.find(ticket);
      if (it == silent_.end()) return;
      ready_.insert(silent_.extract(it));
      asked = ask_silent();
    }
    if (asked) asked(true);
  }

  // A connection being read has received its first bytes.
  void spoke(uint64_t ticket) {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(ticket);
    if (it != waiting_.end()) it->second.spoke = true;
  }

  // The connection now closes by `drop` (a channel taking over its upgrade's place).
  void redirect(uint64_t ticket, Drop drop) {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(ticket);
    if (it != waiting_.end()) it->second.drop = std::move(drop);
  }

  void leave(uint64_t ticket) {
    std::vector<std::function<void()>> admitted;
    {
      std::lock_guard lock(mu_);
      if (waiting_.erase(ticket) == 0) return;
      admitted = admit_queued();
    }
    for (auto& b : admitted) b();
  }

  void drop_oldest() {
    Drop oldest;
    std::vector<std::function<void()>> admitted;
    {
      std::lock_guard lock(mu_);
      oldest = take_oldest();
      admitted = admit_queued();
    }
    if (oldest) oldest(false);
    for (auto& b : admitted) b();
  }

  // Whether a connection waits in the queue for a place.
  bool someone_waiting() {
    std::lock_guard lock(mu_);
    return !silent_.empty() || !ready_.empty();
  }

  // Forgets the queued connections (at stop, while their I/O context still exists).
  void clear_queue() {
    std::map<uint64_t, Queued> gone_silent;
    std::map<uint64_t, Queued> gone_ready;
    {
      std::lock_guard lock(mu_);
      gone_silent.swap(silent_);
      gone_ready.swap(ready_);
    }
  }

 private:
  struct Reading {
    Drop drop;
    Clock::time_point accepted;
    bool spoke = false;  // has received bytes
    bool asked = false;  // already asked to give way if idle
  };
  struct Queued {
    std::function<void()> begin;
    Drop drop;
    Clock::time_point accepted;
  };

  Drop take_oldest() {
    if (waiting_.empty()) return nullptr;
    auto node = waiting_.extract(waiting_.begin());
    return std::move(node.mapped().drop);
  }

  // Past the queue's bound: a queued stranger that has sent nothing in its allowance goes without
  // being read; else the oldest connection being read gives way. The caller drops what is returned
  // once the lock is released.
  Queued take_overflow() {
    if (!silent_.empty() && Clock::now() - silent_.begin()->second.accepted >= first_byte_) {
      auto node = silent_.extract(silent_.begin());
      return std::move(node.mapped());
    }
    return Queued{nullptr, take_oldest(), {}};
  }

  // The oldest connection being read that has sent nothing past its allowance; it leaves by
  // itself when it gives way.
  Drop ask_silent() {
    const auto now = Clock::now();
    for (auto& [ticket, reading] : waiting_) {
      if (reading.spoke || now - reading.accepted < first_byte_) continue;
      reading.asked = true;
      return reading.drop;
    }
    return nullptr;
  }

  // A silent connection past its allowance, else the oldest not asked yet.
  Drop ask_one() {
    if (Drop silent = ask_silent()) return silent;
    for (auto& [ticket, reading] : waiting_) {
      if (reading.asked) continue;
      reading.asked = true;
      return reading.drop;
    }
    return nullptr;
  }

  // Moves queued connections into the free places, those that have sent something first; their
  // `begin`s run once the lock is released.
  std::vector<std::function<void()>> admit_queued() {
    std::vector<std::function<void()>> begins;
    while (waiting_.size() < cap_ && (!ready_.empty() || !silent_.empty())) {
      auto& from = ready_.empty() ? silent_ : ready_;
      auto node = from.extract(from.begin());
      Reading reading{std::move(node.mapped().drop), node.mapped().accepted};
      reading.spoke = &from == &ready_;
      waiting_.emplace(node.key(), std::move(reading));
      begins.push_back(std::move(node.mapped().begin));
    }
    return begins;
  }

  std::mutex mu_;                        // guards the members below; a drop or begin runs after it is released
  std::map<uint64_t, Reading> waiting_;  // being read, oldest first
  std::map<uint64_t, Queued> ready_;     // not read yet, their client has sent something; oldest first
  std::map<uint64_t, Queued> silent_;    // not read yet, nothing seen from their client; oldest first
  uint64_t next_ = 1;
  const size_t cap_;
  const size_t queue_cap_;
  const std::chrono::milliseconds first_byte_;
};

// A connection's place among the pending ones; leaving is idempotent and happens at the latest
// when the connection goes.
class PendingTicket {
 public:
  PendingTicket() = default;
  PendingTicket(const PendingTicket&) = delete;
  PendingTicket& operator=(const PendingTicket&) = delete;
  PendingTicket(PendingTicket&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)), ticket_(other.ticket_) {}
  ~PendingTicket() { leave(); }

  // True when the connection may be read now; else `begin` runs once its turn comes.
  bool enter(PendingConnections& registry, PendingConnections::Clock::time_point accepted, std::function<void()> begin,
             PendingConnections::Drop drop) {
    leave();
    registry_ = &registry;
    return registry.enter(ticket_, accepted, std::move(begin), std::move(drop));
  }
  void redirect(PendingConnections::Drop drop) {
    if (registry_) registry_->redirect(ticket_, std::move(drop));
  }
  void ready() {
    if (registry_) registry_->ready(ticket_);
  }
  void spoke() {
    if (registry_) registry_->spoke(ticket_);
  }
  void leave() {
    if (registry_) registry_->leave(ticket_);
    registry_ = nullptr;
  }
  bool active() const { return registry_ != nullptr; }
  // Whether another connection waits for a place among the pending.
  bool others_waiting() const { return registry_ && registry_->someone_waiting(); }

 private:
  PendingConnections* registry_ = nullptr;
  uint64_t ticket_ = 0;
};

// Channels upgraded and waiting for their hello: at most `cap`. A channel only costs its socket
// and a few KiB here, and a page sends its hello the moment its upgrade is answered, so the cap is
// far above the pending places; one more makes the oldest give way at once, and a channel that
// gives way leaves at once, without waiting on its client for anything.
class HelloWaiting {
 public:
  explicit HelloWaiting(size_t cap) : cap_(cap < 1 ? 1 : cap) {}

  // A channel's place in line, taken when its upgrade is asked for: the order in which clients
  // asked, not the order in which their upgrades' handlers happened to run, says which is oldest.
  uint64_t take_ticket() {
    std::lock_guard lock(mu_);
    return next_++;
  }

  // The channel waits for its hello; `give_way` runs (on the channel's strand) when it must go,
  // at once if its place is already the oldest past the cap.
  void enter(uint64_t ticket, std::function<void()> give_way) {
    std::function<void()> oldest;
    {
      std::lock_guard lock(mu_);
      waiting_.emplace(ticket, std::move(give_way));
      if (waiting_.size() > cap_) oldest = take_oldest();
    }
    if (oldest) oldest();
  }

  void leave(uint64_t ticket) {
    std::lock_guard lock(mu_);
    waiting_.erase(ticket);
  }

  // False when no channel waits.
  bool drop_oldest() {
    std::function<void()> oldest;
    {
      std::lock_guard lock(mu_);
      oldest = take_oldest();
    }
    if (!oldest) return false;
    oldest();
    return true;
  }

 private:
  std::function<void()> take_oldest() {
    if (waiting_.empty()) return nullptr;
    auto node = waiting_.extract(waiting_.begin());
    return std::move(node.mapped());
  }

  std::mutex mu_;  // guards the members below; a give_way runs after it is released
  std::map<uint64_t, std::function<void()>> waiting_;
  uint64_t next_ = 1;
  const size_t cap_;
};

// The file streams open at once, at most `cap`: each holds a socket buffer of the machine's
// shared TCP memory for as long as its reader keeps it open, read or not. One more takes the
// place of the stream that has gone longest without its reader taking anything (a stream left
// unread, or a paused player's), so the page asking now is served; a player whose stream went
// asks again from where it stopped when it needs more.
class StreamSlots {
 public:
  using Clock = std::chrono::steady_clock;
  // What a stream shares with the slots: when its reader last took bytes, and how it is closed.
  struct Stream {
    std::atomic<Clock::rep> last_read{0};
    std::function<void()> close;  // runs the work on the stream's strand
    void read_now() { last_read.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
  };

  explicit StreamSlots(size_t cap) : cap_(cap < 1 ? 1 : cap) {}

  // A place for `stream`; the stalest stream open makes way for it when all are taken.
  uint64_t take(const std::shared_ptr<Stream>& stream) {
    stream->read_now();
    std::shared_ptr<Stream> stalest;
    uint64_t id = 0;
    {
      std::lock_guard lock(mu_);
      if (open_.size() >= cap_) {
        auto it = std::min_element(open_.begin(), open_.end(), [](const auto& a, const auto& b) {
          return a.second->last_read.load(std::memory_order_relaxed) <
                 b.second->last_read.load(std::memory_order_relaxed);
        });
        stalest = std::move(it->second);
        open_.erase(it);
      }
      id = next_++;
      open_.emplace(id, stream);
    }
    if (stalest) stalest->close();
    return id;
  }

  void give_back(uint64_t id) {
    std::lock_guard lock(mu_);
    open_.erase(id);
  }

 private:
  std::mutex mu_;  // guards the members below; a stream is closed after it is released
  std::map<uint64_t, std::shared_ptr<Stream>> open_;
  uint64_t next_ = 1;
  const size_t cap_;
};

class WsSession;

// What the hub and the runtime's threads hold of a channel connection: never the session
// itself. A session's last reference must be dropped where its I/O context is alive, and a
// worker answering a slow command can outlive a stopped server; so the outbox only posts to the
// session's strand, holding the session weakly, and the server shuts every outbox (dropping its
// executor) before the context goes.
class SessionOutbox final : public ChannelConnection {
 public:
  SessionOutbox(asio::any_io_executor executor, std::weak_ptr<WsSession> session)
      : executor_(std::move(executor)), session_(std::move(session)) {}

  void send(std::string frame, std::string coalesce_key) override;

  void shut() {
    std::lock_guard lock(mu_);
    executor_.reset();
  }

 private:
  std::mutex mu_;  // guards executor_: a post never overlaps the shut
  std::optional<asio::any_io_executor> executor_;
  std::weak_ptr<WsSession> session_;
};

// Every outbox the server made, so that stopping can shut those still held elsewhere.
class OutboxRegistry {
 public:
  void add(const std::shared_ptr<SessionOutbox>& outbox) {
    std::lock_guard lock(mu_);
    std::erase_if(outboxes_, [](const std::weak_ptr<SessionOutbox>& o) { return o.expired(); });
    outboxes_.push_back(outbox);
  }
  void shut_all() {
    std::vector<std::shared_ptr<SessionOutbox>> live;
    {
      std::lock_guard lock(mu_);
      for (auto& o : outboxes_)
        if (auto outbox = o.lock()) live.push_back(std::move(outbox));
      outboxes_.clear();
    }
    for (auto& outbox : live) outbox->shut();
  }

 private:
  std::mutex mu_;  // guards outboxes_; never held while an outbox is shut
  std::vector<std::weak_ptr<SessionOutbox>> outboxes_;
};

// Whether the peer has sent bytes that no read has taken yet.
bool bytes_waiting(tcp::socket& socket) {
  beast::error_code ec;
  return socket.available(ec) > 0;
}

std::string_view buffer_text(const beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

void release_read_buffer(beast::flat_buffer& buffer) {
  buffer.consume(buffer.size());
  if (buffer.capacity() > kKeptReadBuffer) buffer.shrink_to_fit();
}

// A channel's TCP stream notes when bytes last left for the page, each piece of a frame as it
// goes: a large answer takes a while to go out whole, and a page taking it is still reading.
class WriteProgress {
 public:
  std::chrono::steady_clock::time_point last() const { return last_; }
  void restart() { last_ = std::chrono::steady_clock::now(); }

 private:
  friend class beast::rate_policy_access;
  static constexpr size_t kAll = std::numeric_limits<size_t>::max();
  size_t available_read_bytes() const noexcept { return kAll; }
  size_t available_write_bytes() const noexcept { return kAll; }
  void transfer_read_bytes(size_t) const noexcept {}
  void transfer_write_bytes(size_t n) noexcept {
    if (n > 0) restart();
  }
  void on_timer() const noexcept {}

  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// A channel's TCP stream, with how long its client may go on sending once the channel's close
// frame is out (see async_teardown below).
class ChannelStream : public beast::basic_stream<tcp, asio::any_io_executor, WriteProgress> {
 public:
  using basic_stream::basic_stream;
  std::chrono::milliseconds closing_wait = kRefusedCloseWait;
};

// Reads and drops what the client still sends until it closes, or for the stream's closing wait,
// and then closes the socket.
class DrainThenClose {
 public:
  DrainThenClose(ChannelStream& stream, beast::role_type role)
      : stream_(stream), role_(role), scratch_(std::make_unique<char[]>(kScratch)) {}

  template <class Self>
  void operator()(Self& self, beast::error_code ec = {}, size_t = 0) {
    if (!started_) {
      started_ = true;
      beast::error_code ignored;
      if (role_ == beast::role_type::server) stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream_.expires_after(stream_.closing_wait);
    } else if (ec) {
      stream_.expires_never();
      beast::error_code ignored;
      stream_.socket().close(ignored);
      return self.complete(ec == asio::error::eof ? beast::error_code() : ec);
    }
    stream_.async_read_some(asio::buffer(scratch_.get(), kScratch), std::move(self));
  }

 private:
  static constexpr size_t kScratch = 64u << 10;
  ChannelStream& stream_;
  beast::role_type role_;
  std::unique_ptr<char[]> scratch_;
  bool started_ = false;
};

// Beast's own teardown reads once and closes the socket, though the client may still be sending
// (the rest of a message too large, say): the client's connection is then reset, and a browser
// drops the close frame that came just before and reports 1006. Found by argument-dependent
// lookup, this one takes the place of Beast's for the channel's stream.
template <class Handler>
void async_teardown(beast::role_type role, ChannelStream& stream, Handler&& handler) {
  asio::async_compose<Handler, void(beast::error_code)>(DrainThenClose(stream, role), handler, stream);
}

// One authenticated channel connection. Reads frames, and writes everything queued for it in
// order. All of its state lives on its strand.
class WsSession final : public std::enable_shared_from_this<WsSession> {
 public:
  // `pending` is the upgrade's place among the pending connections, which the channel keeps
  // until its hello.
  WsSession(tcp::socket socket, IpcHub& hub, std::string token, std::string origin, uint64_t id, PendingTicket pending,
            HelloWaiting& hello_waiting, OutboxRegistry& outboxes, std::chrono::milliseconds pending_timeout,
            std::chrono::milliseconds reader_stall, size_t max_message)
      : ws_(std::move(socket)),
        timer_(ws_.get_executor()),
        stall_timer_(ws_.get_executor()),
        hub_(hub),
        token_(std::move(token)),
        origin_(std::move(origin)),
        id_(id),
        hello_waiting_(hello_waiting),
        outboxes_(outboxes),
        pending_timeout_(pending_timeout),
        reader_stall_(reader_stall),
        max_message_(max_message),
        pending_(std::move(pending)) {}

  // Frames a closed page never took go with the session; large ones leave memory to return.
  ~WsSession() {
    leave_hello_waiting();
    if (queued_bytes_ >= kLargeFrame) release_free_memory_when_idle();
  }

  void run(const http::request<http::string_body>& req) {
    // Until the upgrade is answered the channel keeps its request's place among the pending.
    pending_.redirect([weak = weak_from_this()](bool) {
      auto self = weak.lock();
      if (!self) return;
      asio::post(self->ws_.get_executor(), [self] { self->give_way(); });
    });
    ws_.read_message_max(kMaxHello);
    ws_.text(true);
    // A frame goes out whole, in writes as large as the socket takes. Cut into fragments of the
    // write buffer's 4 KiB, as by default, a 40 MB answer is ten thousand writes, each a turn of
    // an I/O thread, and takes seconds to go while the page's next answers wait behind it.
    ws_.auto_fragment(false);
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.handshake_timeout = pending_timeout_;  // also bounds the closing handshake
    ws_.set_option(timeouts);
    const uint64_t ticket = hello_waiting_.take_ticket();
    ws_.async_accept(req, [self = shared_from_this(), ticket](beast::error_code ec) {
      self->pending_.leave();
      if (ec) return;
      self->accepted_ = true;
      if (self->displaced_) return self->refuse(websocket::close_code::try_again_later, kGiveWayReason);
      self->hello_ticket_ = ticket;
      self->hello_waiting_.enter(ticket, [weak = self->weak_from_this()] {
        auto session = weak.lock();
        if (!session) return;
        asio::post(session->ws_.get_executor(), [session] { session->give_way(); });
      });
      self->await_hello();
    });
  }

  // Queues a frame for writing, in order. On the session's strand only.
  void enqueue(std::string text, std::string key) {
    if (closing_) return;
    if (!key.empty() && queued_bytes_ > kCoalesceAbove) {
      // Replace the newest queued event of the same kind (never the one being written).
      for (size_t i = queue_.size(); i-- > (writing_ ? 1 : 0);) {
        if (queue_[i].key != key) continue;
        queued_bytes_ = queued_bytes_ - queue_[i].text.size() + text.size();
        queue_[i].text = std::move(text);
        return;
      }
    }
    queued_bytes_ += text.size();
    queue_.push_back(Item{std::move(text), std::move(key)});
    if (!writing_) write_next();
    judge_reader();
  }

 private:
  struct Item {
    std::string text;
    std::string key;
  };

  // A newer channel (or, before the upgrade is answered, a newer connection) needs this one's
  // place: it goes with a reason, once the upgrade is through since a close frame needs it. On
  // the session's strand only.
  void give_way() {
    if (authenticated_ || displaced_) return;
    displaced_ = true;
    if (!accepted_) return;  // the upgrade's handler closes it
    refuse(websocket::close_code::try_again_later, kGiveWayReason);
  }

  // Closes a channel that never authenticated. Its place is free at once, and its client is not
  // waited for: the close frame goes out and the socket closes a moment later, whether or not a
  // reply came. A stranger that reads nothing holds nothing of ours.
  void refuse(uint16_t code, std::string_view reason = {}) {
    leave_hello_waiting();
    timer_.cancel();
    close_with(code, reason);
    abort_after(kRefusedCloseWait, false);
  }

  void leave_hello_waiting() {
    if (hello_ticket_ != 0) hello_waiting_.leave(hello_ticket_);
    hello_ticket_ = 0;
  }

  void await_hello() {
    timer_.expires_after(pending_timeout_);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->authenticated_ || self->closing_) return;
      self->refuse(kCloseUnauthorized);
    });
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_hello(ec); });
  }

  void on_hello(beast::error_code ec) {
    if (closing_) return;
    timer_.cancel();
    if (ec) return;
    std::optional<std::string> page;
    if (ws_.got_text()) page = hello_page(buffer_text(buffer_));
    release_read_buffer(buffer_);
    if (!page) {
      fmt::print(stderr, "[tavesh] channel refused: bad or missing hello\n");
      refuse(kCloseUnauthorized);
      return;
    }
    authenticated_ = true;
    leave_hello_waiting();
    // The cap on a message is ours from now on (read_next), so that refusing it can say why.
    ws_.read_message_max(0);
    ws_.next_layer().closing_wait = pending_timeout_;
    outbox_ = std::make_shared<SessionOutbox>(ws_.get_executor(), weak_from_this());
    outboxes_.add(outbox_);
    hub_.open(id_, outbox_, origin_ + "/", std::move(*page));
    read_next();
  }

  // The name of the page, empty when the hello gives none, for a hello with the run's token;
  // nullopt for anything else. A page names itself so that all of its channels count as one.
  std::optional<std::string> hello_page(std::string_view text) const {
    Json hello;
    try {
      hello = parse_json(text, kHelloDepth);
    } catch (const Error&) {
      return std::nullopt;
    }
    if (!hello.is_object()) return std::nullopt;
    auto kind = hello.find("t");
    auto token = hello.find("token");
    if (kind == hello.end() || *kind != "hello" || token == hello.end() || !token->is_string() ||
        !constant_time_equal(token->get_ref<const std::string&>(), token_))
      return std::nullopt;
    auto page = hello.find("page");
    if (page == hello.end() || !page->is_string()) return std::string();
    const std::string& name = page->get_ref<const std::string&>();
    return name.size() <= kMaxPageName ? name : std::string();
  }

  // Reads the next piece of a message, at most one byte past the cap. A frame's first piece is
  // small (Beast reads its header with a little of its payload), so a frame declaring more than the
  // cap is refused before anything of that size is allocated. Left to itself, Beast makes room for
  // all that a frame's header declares: a frame declaring just under the cap whose bytes never come
  // would hold that much for as long as its client keeps the socket. Each read asks for no more
  // than has come, so the buffer grows with the bytes that arrive.
  void read_next() {
    const size_t step = std::max(kFirstMessageRead, buffer_.size());
    ws_.async_read_some(buffer_, std::min(max_message_ + 1 - buffer_.size(), step),
                        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      hub_.close(id_);
      return;
    }
    if (!ws_.got_text()) {  // the protocol has no binary frames
      hub_.close(id_);
      release_read_buffer(buffer_);
      close_with(websocket::close_code::unknown_data);
      return;
    }
    if (message_too_large()) {
      const std::string why = fmt::format("a message was larger than the {} the app accepts", size_text(max_message_));
      fmt::print(stderr, "[tavesh] channel closed: {}\n", why);
      hub_.close(id_);
      release_read_buffer(buffer_);
      close_with(websocket::close_code::too_big, why);
      // The close frame may wait behind a frame being written to a page that no longer reads.
      abort_after(pending_timeout_, true);
      return;
    }
    if (!ws_.is_message_done()) return read_next();
    bool keep = false;
    try {
      keep = hub_.on_message(id_, buffer_text(buffer_));
    } catch (const std::exception& e) {
      fmt::print(stderr, "[tavesh] channel closed: a frame could not be handled: {}\n", e.what());
    }
    release_read_buffer(buffer_);
    if (!keep) {
      hub_.close(id_);
      close_with(websocket::close_code::policy_error);
      return;
    }
    read_next();
  }

  // Whether the message being read is larger than the cap, by what has come or by what the header
  // of its current frame declares. Within a frame the hint is what the header still declares;
  // between two frames of a message it is 1 (hence the byte allowed past the cap here: a message
  // one byte too large is refused once that byte is read).
  bool message_too_large() const {
    if (buffer_.size() > max_message_) return true;
    if (ws_.is_message_done()) return false;
    return ws_.read_size_hint(1) > max_message_ + 1 - buffer_.size();
  }

  // Bytes waiting behind the frame being written.
  size_t waiting_bytes() const { return writing_ ? queued_bytes_ - queue_.front().text.size() : queued_bytes_; }

  // Closes the channel of a page that has stopped reading, or that has asked for more than the
  // app holds for one channel; while more than kQueueCap waits for a page that is reading, looks
  // again once it could have stalled.
  void judge_reader() {
    if (closing_) return;
    if (queued_bytes_ > kHoldCap) {
      return cut_off(fmt::format("{} bytes wait for the page, more than a channel may hold", queued_bytes_));
    }
    if (waiting_bytes() <= kQueueCap) return;
    const auto idle = std::chrono::steady_clock::now() - ws_.next_layer().rate_policy().last();
    if (idle >= reader_stall_) {
      return cut_off(fmt::format("the page stopped reading ({} bytes waiting, none taken for {} ms)", queued_bytes_,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(idle).count()));
    }
    if (stall_check_armed_) return;
    stall_check_armed_ = true;
    stall_timer_.expires_after(reader_stall_ - idle);
    stall_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->stall_check_armed_ = false;
      self->judge_reader();
    });
  }

  void cut_off(const std::string& why) {
    fmt::print(stderr, "[tavesh] channel closed: {}\n", why);
    stall_timer_.cancel();
    hub_.close(id_);
    drop_unsent();
    close_with(websocket::close_code::policy_error);
    // The close frame waits behind the frame being written, which a page that reads nothing
    // more never takes: the socket, and that frame, would be held for good.
    abort_after(pending_timeout_, true);
  }

  void write_next() {
    if (queue_.empty() || closing_) {
      writing_ = false;
      return;
    }
    // A page is judged from the moment something is sent to it, not from the last time it had
    // anything to take.
    if (!writing_) ws_.next_layer().rate_policy().restart();
    writing_ = true;
    ws_.async_write(asio::buffer(queue_.front().text),
                    [self = shared_from_this()](beast::error_code ec, size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    const size_t written = queue_.front().text.size();
    queued_bytes_ -= written;
    queue_.pop_front();
    // A large answer has gone out: its text, and the tree it was written from, go back to the
    // system instead of staying with the allocator after the page has them, once the app is
    // quiet: a trim between two large answers would make the next one pay for fresh pages.
    if (written >= kLargeFrame) release_free_memory_when_idle();
    if (ec) {
      writing_ = false;
      hub_.close(id_);
      return;
    }
    write_next();
  }

  // Frames queued behind the one being written will never be sent.
  void drop_unsent() {
    const size_t kept = writing_ ? 1 : 0;
    while (queue_.size() > kept) {
      queued_bytes_ -= queue_.back().text.size();
      queue_.pop_back();
    }
  }

  // Closes the socket after `limit` unless the session has gone by then; with `reset`, bytes not
  // sent yet go too.
  void abort_after(std::chrono::milliseconds limit, bool reset) {
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this(), reset](beast::error_code ec) {
      if (ec) return;
      auto& socket = beast::get_lowest_layer(self->ws_).socket();
      beast::error_code ignored;
      if (reset) socket.set_option(asio::socket_base::linger(true, 0), ignored);
      else socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    });
  }

  void close_with(uint16_t code, std::string_view reason = {}) {
    if (closing_) return;
    closing_ = true;
    websocket::close_reason why(static_cast<websocket::close_code>(code),
                                beast::string_view(reason.data(), reason.size()));
    ws_.async_close(why, [self = shared_from_this()](beast::error_code) {});
  }

  websocket::stream<ChannelStream> ws_;
  asio::steady_timer timer_;
  asio::steady_timer stall_timer_;  // looks again at a page that more than kQueueCap waits for
  beast::flat_buffer buffer_;
  IpcHub& hub_;
  std::string token_;
  std::string origin_;
  uint64_t id_;
  HelloWaiting& hello_waiting_;
  uint64_t hello_ticket_ = 0;  // its place among the channels waiting for their hello; 0 once left
  OutboxRegistry& outboxes_;
  std::shared_ptr<SessionOutbox> outbox_;  // the hub holds it weakly
  std::chrono::milliseconds pending_timeout_;
  std::chrono::milliseconds reader_stall_;
  size_t max_message_;
  PendingTicket pending_;  // the upgrade's place, until the upgrade is answered
  bool authenticated_ = false;
  bool accepted_ = false;   // the upgrade has been answered
  bool displaced_ = false;  // gave way to newer connections
  bool writing_ = false;
  bool closing_ = false;
  bool stall_check_armed_ = false;
  std::deque<Item> queue_;
  size_t queued_bytes_ = 0;
};

void SessionOutbox::send(std::string frame, std::string coalesce_key) {
  std::lock_guard lock(mu_);
  if (!executor_) return;  // the server has stopped
  asio::post(*executor_, [session = session_, frame = std::move(frame), key = std::move(coalesce_key)]() mutable {
    if (auto self = session.lock()) self->enqueue(std::move(frame), std::move(key));
  });
}

}  // namespace

struct LoopbackServer::Impl {
  ServerOptions options;
  IpcHub& hub;
  // Before the context: sessions that the context still holds leave these when they go.
  PendingConnections pending;
  HelloWaiting hello_waiting;
  StreamSlots streams;
  OutboxRegistry outboxes;
  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::thread> threads;
  std::mutex embedded_mu;  // embedded-asset answers are produced one at a time
  std::atomic<uint64_t> next_connection{1};
  std::atomic<bool> short_of_descriptors{false};  // logged once per shortage, not per retry

  Impl(ServerOptions o, IpcHub& h)
      : options(std::move(o)),
        hub(h),
        pending(options.max_pending, options.max_queued, options.first_byte_grace),
        hello_waiting(options.max_awaiting_hello),
        streams(options.max_streams) {}

  // An exception escaping a handler would end the process from an I/O thread: log it and go on
  // serving the other connections.
  void run_io() {
    // A file stream goes out with sendfile, which raises SIGPIPE when the page has closed it.
    ignore_broken_pipes_on_this_thread();
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        fmt::print(stderr, "[tavesh] server handler failed: {}\n", e.what());
      } catch (...) {
        fmt::print(stderr, "[tavesh] server handler failed\n");
      }
    }
  }

  void accept(tcp::acceptor& acceptor) {
    acceptor.async_accept(asio::make_strand(ioc), [this, &acceptor](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) return back_off(acceptor, ec);
      short_of_descriptors = false;
      // Answers and events are small frames written back to back: none may wait for the
      // page's delayed acknowledgement of the one before.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(std::move(socket), *this)->start();
      accept(acceptor);
    });
  }

  void back_off(tcp::acceptor& acceptor, beast::error_code ec) {
    bool out_of_descriptors =
        ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
    if (out_of_descriptors) {
      // A stranger's idle connection gives way, so the next accept can take the page's.
      if (!hello_waiting.drop_oldest()) pending.drop_oldest();
      if (!short_of_descriptors.exchange(true))
        fmt::print(stderr, "[tavesh] server out of descriptors: {}\n", os_error_text(ec));
    } else {
      fmt::print(stderr, "[tavesh] server accept failed: {}\n", os_error_text(ec));
    }
    auto timer = std::make_shared<asio::steady_timer>(ioc, kAcceptBackOff);
    timer->async_wait([this, &acceptor, timer](beast::error_code wait_ec) {
      if (!wait_ec) accept(acceptor);
    });
  }

  // One HTTP connection: reads one request and answers it, then closes, or upgrades. It is
  // pending while it waits for a request and while it is answered, except for a file stream,
  // which only a holder of the asset token gets.
  class HttpSession : public std::enable_shared_from_this<HttpSession> {
   public:
    HttpSession(tcp::socket socket, Impl& server)
        : stream_(std::move(socket)),
          grace_timer_(stream_.get_executor()),
          server_(server),
          accepted_at_(std::chrono::steady_clock::now()) {}
    ~HttpSession() {
      release_stream();
      drop_upload();
    }

    // Reads the request now, or once its turn among the pending connections comes.
    void start() {
      auto begin = [self = shared_from_this()] { asio::post(self->stream_.get_executor(), [self] { self->read(); }); };
      auto drop = [weak = weak_from_this()](bool only_if_idle) {
        auto self = weak.lock();
        if (!self) return;
        asio::post(self->stream_.get_executor(), [self, only_if_idle] { self->give_way(only_if_idle); });
      };
      // Read on the session's strand, where its asks to give way run too.
      if (pending_.enter(server_.pending, accepted_at_, begin, std::move(drop))) return begin();
      // Queued: once its client sends something, it goes before the silent ones.
      stream_.socket().async_wait(tcp::socket::wait_read, [weak = weak_from_this()](beast::error_code ec) {
        auto self = weak.lock();
        if (!ec && self) self->pending_.ready();
      });
    }

   private:
    // The head is read here a piece at a time, not by http::async_read, which returns only once
    // the head is whole: after each piece the session knows whether its request has arrived.
    void read() {
      parser_.emplace();
      parser_->header_limit(kMaxRequestHeader);
      // The parser stops after the head (it is not eager): an upload's body is read by the
      // session, and no other request has its body read at all. (No limit is the largest one:
      // Boost 1.74 compares a declared length with an empty limit as larger than it.)
      parser_->body_limit(std::numeric_limits<uint64_t>::max());
      stream_.expires_after(server_.options.pending_timeout);
      reading_ = true;
      // Admitted from the queue past its allowance with nothing sent: an idle stranger.
      if (may_give_way() && pending_.others_waiting()) return refuse();
      watch_grace();
      read_some();
    }

    bool within(std::chrono::milliseconds allowance) const {
      return std::chrono::steady_clock::now() - accepted_at_ < allowance;
    }

    // Whether, asked, the connection gives way: it waits for its request and has sent nothing
    // past its first-byte allowance, or has not finished its head within its grace. No client of
    // ours connects without sending its request at once.
    bool may_give_way() {
      if (!reading_) return false;
      if (!within(server_.options.request_grace)) return true;
      const bool silent = !heard_ && buffer_.size() == 0 && !bytes_waiting(stream_.socket());
      return silent && !within(server_.options.first_byte_grace);
    }

    // When the allowance for the first byte ends, and again when the grace ends, the connection
    // gives way if it may and someone waits.
    void watch_grace() {
      const auto now = std::chrono::steady_clock::now();
      auto at = accepted_at_ + server_.options.first_byte_grace;
      if (at <= now) at = accepted_at_ + server_.options.request_grace;
      if (at <= now) return;
      grace_timer_.expires_at(at);
      grace_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec || !self->reading_) return;
        if (self->pending_.others_waiting() && self->may_give_way()) return self->give_way(true);
        self->watch_grace();
      });
    }

    void read_some() {
      const size_t room = kMaxRequestHeader + 1 - std::min<size_t>(buffer_.size(), kMaxRequestHeader);
      stream_.async_read_some(buffer_.prepare(std::min<size_t>(room, 4096)),
                              [self = shared_from_this()](beast::error_code ec, size_t n) { self->on_some(ec, n); });
    }

    void on_some(beast::error_code ec, size_t n) {
      if (ec == asio::error::operation_aborted && displaced_) return refuse();
      if (ec) return;  // closed, reset or timed out before a whole request: nothing to answer
      if (n > 0 && !heard_) {
        heard_ = true;
        pending_.spoke();
      }
      buffer_.commit(n);
      beast::error_code parse_ec;
      buffer_.consume(parser_->put(buffer_.data(), parse_ec));
      if (parse_ec == http::error::need_more) {
        // Part of a head and then a pause past the grace: no client of ours sends a head so.
        if (!within(server_.options.request_grace) && pending_.others_waiting()) return refuse();
        return read_some();
      }
      reading_ = false;
      grace_timer_.cancel();
      // Not a request we read: a head too large, a head that is not HTTP (a length of -5, two
      // lengths that differ), or a body to anything but an upload. Each is told why: a client
      // closed without an answer cannot tell a refusal from a crash, and a browser retries.
      if (parse_ec == http::error::header_limit)
        return refuse_unread(431, fmt::format("The request's head is larger than {} KiB, the most the app reads.",
                                              kMaxRequestHeader >> 10));
      if (parse_ec == http::error::bad_content_length)
        return refuse_unread(400, "The request's Content-Length is not one number of bytes.");
      if (parse_ec) return refuse_unread(400, "The request's head is not one the app can read.");
      if (!parser_->is_done() && !is_upload(parser_->get())) {
        const bool page_method =
            parser_->get().method() == http::verb::get || parser_->get().method() == http::verb::head;
        return refuse_unread(page_method ? 400 : 405,
                             page_method ? "Only an upload sends a body to the app." : "Method Not Allowed");
      }
      on_request();
    }

    // Answers a request whose bytes were not all read, then reads what the client still sends
    // (within the drain's bounds) before the socket closes.
    void refuse_unread(int status, std::string text) {
      auto res =
          std::make_shared<http::response<http::string_body>>(make_response(plain(status, std::move(text)), 11, false));
      stream_.expires_after(server_.options.pending_timeout);
      http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
        if (ec) return;
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        self->stream_.expires_after(kDrainWait);
        self->drained_ = 0;
        self->drain();
      });
    }

    void drain() {
      buffer_.clear();
      stream_.async_read_some(buffer_.prepare(16u << 10), [self = shared_from_this()](beast::error_code ec, size_t n) {
        self->drained_ += n;
        if (!ec && self->drained_ < kDrainedAtMost) self->drain();
      });
    }

    // Newer connections need this one's place among the pending. One waiting for its request is
    // answered 503 and closed, as a server answers an idle connection it will not keep; one being
    // answered is closed after its answer. Asked (`only_if_idle`), a connection gives way only
    // as may_give_way() says: a head begun and never finished holds the place no longer than
    // the grace, and nothing at all no longer than the first byte's allowance.
    void give_way(bool only_if_idle) {
      if (!pending_.active() || displaced_) return;
      if (only_if_idle && !may_give_way()) return;
      displaced_ = true;
      if (reading_) stream_.cancel();
    }

    // Gives the connection's place away, telling the client why.
    void refuse() {
      displaced_ = true;
      reading_ = false;
      grace_timer_.cancel();
      stream_.expires_after(server_.options.pending_timeout);
      write(std::make_shared<http::response<http::string_body>>(
          make_response(plain(503, std::string(kGiveWayReason)), 11, false)));
    }

    void on_request() {
      auto req = parser_->release();
      std::string_view host(req[http::field::host].data(), req[http::field::host].size());
      if (!is_our_host(host, server_.options.port)) return respond(req, plain(421, "Misdirected Request"));

      std::string_view target(req.target().data(), req.target().size());
      if (websocket::is_upgrade(req)) return upgrade(req, target);
      if (is_upload(req)) return upload(req);
      if (req.method() != http::verb::get && req.method() != http::verb::head)
        return respond(req, plain(405, "Method Not Allowed"));
      if (target.rfind("/asset/", 0) == 0) {
        if (!server_.options.asset) return respond(req, plain(404, "Not Found"));
        std::string_view range(req[http::field::range].data(), req[http::field::range].size());
        return respond(req, server_.options.asset(req.method() == http::verb::head ? "HEAD" : "GET", target, range));
      }
      std::optional<HttpAnswer> answer;
      {
        std::lock_guard lock(server_.embedded_mu);
        if (server_.options.embedded) answer = server_.options.embedded(target);
      }
      respond(req, answer ? *answer : plain(404, "Not Found"));
    }

    void upgrade(const http::request<http::string_body>& req, std::string_view target) {
      std::string expected_origin = fmt::format("http://localhost:{}", server_.options.port);
      std::string_view origin(req[http::field::origin].data(), req[http::field::origin].size());
      if (target != "/__ipc" || origin != expected_origin) return respond(req, plain(403, "Forbidden"));
      stream_.expires_never();
      // The channel session takes over this connection's place among the pending until its
      // upgrade is answered; it then waits for its hello among the channels.
      auto session = std::make_shared<WsSession>(
          stream_.release_socket(), server_.hub, server_.options.token, expected_origin, server_.next_connection++,
          std::move(pending_), server_.hello_waiting, server_.outboxes, server_.options.pending_timeout,
          server_.options.reader_stall, server_.options.max_message);
      session->run(req);
    }

    bool is_upload(const http::request<http::string_body>& req) const {
      return server_.options.max_upload > 0 && req.method() == http::verb::post && req.target() == "/upload";
    }

    // A file the page sends: checked like the channel (origin, token), then its body goes to
    // its file as it arrives. Once the token is known good the connection is ours: it leaves the
    // pending places, and a slow upload is limited only by kUploadIdle between pieces.
    void upload(const http::request<http::string_body>& req) {
      auto header = [&req](std::string_view name) {
        auto it = req.find(beast::string_view(name.data(), name.size()));
        return it == req.end() ? std::string_view() : std::string_view(it->value().data(), it->value().size());
      };
      auto field = [&req](http::field name) { return std::string_view(req[name].data(), req[name].size()); };
      std::optional<uint64_t> length;
      if (!req.chunked() && parser_->content_length()) length = *parser_->content_length();
      // Asked first with the length alone (see upload_route.h).
      const std::string_view asked = header("X-File-Length");
      const bool asking = !asked.empty() && length == 0u;
      if (asking) {
        uint64_t value = 0;
        auto [end, ec] = std::from_chars(asked.data(), asked.data() + asked.size(), value);
        length =
            ec == std::errc() && end == asked.data() + asked.size() ? std::optional<uint64_t>(value) : std::nullopt;
      }
      UploadRules rules{server_.options.token,
                        fmt::format("http://localhost:{}", server_.options.port),
                        server_.options.max_upload,
                        {}};
      UploadStart start = begin_upload(rules, field(http::field::origin), header("X-Varnook-Token"),
                                       header("X-File-Name"), length, asking, header("X-Upload-Beside"));
      if (start.refusal) return respond(req, *start.refusal);
      if (!start.file) return respond(req, plain(200, "ok"));
      pending_.leave();
      upload_.emplace(std::move(*start.file));
      upload_version_ = req.version();
      parser_.reset();
      // What came with the head is the body's start.
      const size_t early = std::min<uint64_t>(buffer_.size(), upload_->left);
      std::string error;
      if (early > 0 && !write_upload(*upload_, static_cast<const char*>(buffer_.data().data()), early, error))
        return upload_failed(error);
      upload_->left -= early;
      buffer_ = beast::flat_buffer();
      upload_chunk_.resize(upload_->left > 0 ? kUploadChunk : 0);
      read_upload();
    }

    void read_upload() {
      if (upload_->left == 0) {
        HttpAnswer answer = finish_upload(std::move(*upload_));
        upload_.reset();
        return write(
            std::make_shared<http::response<http::string_body>>(make_response(answer, upload_version_, false)));
      }
      stream_.expires_after(kUploadIdle);
      const size_t want = static_cast<size_t>(std::min<uint64_t>(upload_->left, upload_chunk_.size()));
      stream_.async_read_some(asio::buffer(upload_chunk_.data(), want),
                              [self = shared_from_this()](beast::error_code ec, size_t n) {
                                if (ec) return self->drop_upload();  // the page went away
                                std::string error;
                                if (!write_upload(*self->upload_, self->upload_chunk_.data(), n, error))
                                  return self->upload_failed(error);
                                self->upload_->left -= n;
                                self->read_upload();
                              });
    }

    void drop_upload() {
      if (upload_) abandon_upload(*upload_);
      upload_.reset();
    }

    void upload_failed(const std::string& error) {
      std::string name = upload_->path.filename().string();
      drop_upload();
      write(std::make_shared<http::response<http::string_body>>(make_response(
          plain(500, fmt::format("“{}” could not be received: {}", name, error)), upload_version_, false)));
    }

    void respond(const http::request<http::string_body>& req, const HttpAnswer& answer) {
      bool head = req.method() == http::verb::head;
      if (answer.file && !head) {
        stream_slot_ = std::make_shared<StreamSlots::Stream>();
        stream_slot_->close = [weak = weak_from_this()] {
          auto self = weak.lock();
          if (!self) return;
          asio::post(self->stream_.get_executor(), [self] { self->end_stream(); });
        };
        stream_id_ = server_.streams.take(stream_slot_);
        return stream_file(answer, req.version());
      }
      write(std::make_shared<http::response<http::string_body>>(make_response(answer, req.version(), head)));
    }

    void write(const std::shared_ptr<http::response<http::string_body>>& res) {
      stream_.expires_after(server_.options.pending_timeout);
      http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code, size_t) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      });
    }

    // A file answer: the header through Beast, then the body from the file straight to the
    // socket (sendfile) as the socket takes it. A stream the page stops reading holds no buffer
    // of ours, only its descriptors.
    void stream_file(const HttpAnswer& answer, unsigned version) {
      // A media element may pause reading a long stream for minutes while it plays.
      pending_.leave();
      stream_.expires_never();
      file_ = answer.file;
      file_offset_ = file_->offset;
      file_left_ = file_->length;
      parser_.reset();
      buffer_ = beast::flat_buffer();  // the request's buffer goes; the stream may last an hour
      beast::error_code ignored;
      stream_.socket().set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
      auto header = std::make_shared<FileHeader>(answer, version);
      http::async_write_header(stream_, header->serializer,
                               [self = shared_from_this(), header](beast::error_code ec, size_t) {
                                 if (!ec) self->send_file();
                               });
    }

    void send_file() {
      tcp::socket& socket = stream_.socket();
      beast::error_code ec;
      socket.native_non_blocking(true, ec);
      if (ec) return;
      uint64_t sent = 0;
      while (file_left_ > 0) {
        if (sent >= kStreamTurn) {  // a fast reader must not keep the I/O thread from the others
          asio::post(stream_.get_executor(), [self = shared_from_this()] { self->send_file(); });
          return;
        }
        off_t offset = static_cast<off_t>(file_offset_);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(file_left_, kStreamTurn));
        const ssize_t n = ::sendfile(socket.native_handle(), file_->fd, &offset, want);
        if (n > 0) {
          stream_slot_->read_now();
          file_offset_ += static_cast<uint64_t>(n);
          file_left_ -= static_cast<uint64_t>(n);
          sent += static_cast<uint64_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          socket.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code wait_ec) {
            if (!wait_ec) self->send_file();
          });
          return;
        }
        return;  // the file shrank under us or the socket failed: the connection ends with the session
      }
      file_.reset();
      release_stream();
      socket.shutdown(tcp::socket::shutdown_send, ec);
    }

    void release_stream() {
      if (stream_id_ != 0) server_.streams.give_back(stream_id_);
      stream_id_ = 0;
    }

    // A newer stream took this one's place: the socket is reset, since a close would wait behind
    // the bytes its reader has not taken, and with it the stream ends.
    void end_stream() {
      stream_id_ = 0;
      file_.reset();
      file_left_ = 0;
      beast::error_code ignored;
      stream_.socket().set_option(asio::socket_base::linger(true, 0), ignored);
      stream_.socket().close(ignored);
    }

    beast::tcp_stream stream_;
    size_t drained_ = 0;              // bytes read and dropped after a refusal (refuse_unread)
    asio::steady_timer grace_timer_;  // the end of the grace for the request head
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Impl& server_;
    std::chrono::steady_clock::time_point accepted_at_;
    PendingTicket pending_;
    std::shared_ptr<const FileSlice> file_;  // a file answer being sent
    uint64_t file_offset_ = 0;
    uint64_t file_left_ = 0;
    std::shared_ptr<StreamSlots::Stream> stream_slot_;  // a file answer's place among the open streams
    uint64_t stream_id_ = 0;                            // 0 once the place is given back
    bool reading_ = false;                              // waiting for a request
    bool heard_ = false;                                // bytes have come from the client
    bool displaced_ = false;                            // gave way to newer pending connections
    std::optional<UploadFile> upload_;                  // a file the page is sending
    std::vector<char> upload_chunk_;
    unsigned upload_version_ = 11;
  };
};

LoopbackServer::LoopbackServer(ServerOptions options, IpcHub& hub)
    : impl_(std::make_unique<Impl>(std::move(options), hub)) {}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
  auto bind = [&](const asio::ip::address& address) {
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->ioc);
    tcp::endpoint endpoint(address, impl_->options.port);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    if (address.is_v6()) acceptor->set_option(asio::ip::v6_only(true));
    acceptor->bind(endpoint);
    acceptor->listen();
    impl_->accept(*acceptor);
    impl_->acceptors.push_back(std::move(acceptor));
  };
  try {
    bind(asio::ip::make_address("127.0.0.1"));
  } catch (const boost::system::system_error& e) {
    throw Error(fmt::format("Unable to spawn server: {}", os_error_text(e.code())));
  }
  try {
    bind(asio::ip::make_address("::1"));
  } catch (const boost::system::system_error&) {
    // No IPv6 loopback here; the page reaches us on 127.0.0.1.
  }
  for (int i = 0; i < 2; ++i) impl_->threads.emplace_back([this] { impl_->run_io(); });
}

void LoopbackServer::stop() {
  if (!impl_) return;
  impl_->outboxes.shut_all();
  impl_->ioc.stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->threads.clear();
  impl_->pending.clear_queue();  // connections waiting for their turn hold sockets of the context
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

std::string random_token() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace shell
