// Routing of one incoming connection, its two gates, and the pairing exchange.
//
// Connections are served side by side, so a stranger costs a paired phone no waiting; what a
// stranger may hold is bounded instead. A peer that is not paired is limited in time: its stream
// and frames get `pairing_limit`, and a pairing that did not end Granted is held at most that
// long after its verdict; and in number: its pairing connection needs a place among
// `strangers`, which it keeps until its hold ends. A paired peer keeps the transport's idle loss
// as its only limit, and its exchanges run one at a time under `exchange_mu`.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "sync/service_state.h"
#include "sync/wire.h"

namespace device_sync {
namespace {

constexpr std::string_view kFilesAlpn = "tavesh-sync/files/1";
constexpr std::string_view kPairAlpn = "tavesh-sync/pair/1";

// Ends a stalled pairing: once `limit` of the clock has passed without `disarm()`, the stream's
// reads are stopped (or the connection closed while no stream exists yet), and the reads report
// "timed out".
class Deadline {
 public:
  Deadline(shell::Clock& clock, std::chrono::milliseconds limit, std::shared_ptr<transport::Connection> conn)
      : shared_(std::make_shared<Shared>()) {
    shared_->conn = std::move(conn);
    std::thread([shared = shared_, &clock, limit] {
      clock.sleep_for(limit, nullptr);
      std::lock_guard lock(shared->mu);
      if (shared->disarmed) return;
      shared->expired = true;
      if (shared->recv) shared->recv->stop(0);
      else if (shared->conn) shared->conn->close(0, "");
    }).detach();
  }
  ~Deadline() { disarm(); }

  void watch(RecvStream* recv) {
    std::lock_guard lock(shared_->mu);
    shared_->recv = recv;
    // Struck between the stream's arrival and this call: the close it sent may not reach a
    // stream already handed out, so the stream's reads are stopped here.
    if (shared_->expired && !shared_->disarmed) recv->stop(0);
  }
  void disarm() {
    std::lock_guard lock(shared_->mu);
    shared_->disarmed = true;
    shared_->recv = nullptr;
    shared_->conn.reset();
  }
  bool expired() {
    std::lock_guard lock(shared_->mu);
    return shared_->expired;
  }

 private:
  struct Shared {
    std::mutex mu;
    bool disarmed = false;
    bool expired = false;
    RecvStream* recv = nullptr;
    std::shared_ptr<transport::Connection> conn;
  };
  std::shared_ptr<Shared> shared_;
};

// A receiving half whose failures read "timed out" once its deadline has struck.
class DeadlineRecv final : public RecvStream {
 public:
  DeadlineRecv(RecvStream& inner, Deadline* deadline) : inner_(inner), deadline_(deadline) {}
  void read_exact(std::span<uint8_t> out) override {
    guard([&] { inner_.read_exact(out); });
  }
  std::vector<uint8_t> read_to_end(size_t limit) override {
    return guard([&] { return inner_.read_to_end(limit); });
  }
  void stop(uint32_t code) override { inner_.stop(code); }

 private:
  template <class Fn>
  auto guard(Fn fn) -> decltype(fn()) {
    try {
      return fn();
    } catch (const StreamError&) {
      if (deadline_ && deadline_->expired()) throw StreamError("timed out");
      throw;
    }
  }
  RecvStream& inner_;
  Deadline* deadline_;
};

void hold_until_closed(std::shared_ptr<transport::Connection> conn) {
  std::thread([conn = std::move(conn)]() mutable {
    conn->closed();
    conn.reset();
  }).detach();
}

// A pairing that was refused keeps its connection, and its place among the strangers', only so
// long: the phone has read its byte.
void hold_refused_pairing(std::shared_ptr<transport::Connection> conn, ConnectionBounds::Place place,
                          shell::Clock& clock, std::chrono::milliseconds limit) {
  std::thread([conn = std::move(conn), place = std::move(place), &clock, limit]() mutable {
    clock.sleep_for(limit, nullptr);
    conn->close(0, "");
    conn.reset();
  }).detach();
}

std::unique_lock<std::mutex> exchange_turn(RouterEnv& env) {
  return env.exchange_mu ? std::unique_lock(*env.exchange_mu) : std::unique_lock<std::mutex>();
}

bool has_direct_path(transport::Connection& conn) {
  for (const transport::PathInfo& path : conn.paths()) {
    if (path.direct) return true;
  }
  return false;
}

}  // namespace

PairingOutcome pairing_exchange(const std::shared_ptr<transport::Connection>& conn, bool already_paired,
                                RouterEnv& env) {
  transport::Stream stream;  // declared first: the deadline, which may stop its reads, goes first
  std::optional<Deadline> deadline;
  if (!already_paired) deadline.emplace(*env.clock, env.timings.pairing_limit, conn);

  stream = labelled("accept_bi", [&] {
    try {
      return conn->accept_bi();
    } catch (const StreamError&) {
      if (deadline && deadline->expired()) throw StreamError("timed out");
      throw;
    }
  });
  if (deadline) deadline->watch(stream.recv.get());
  DeadlineRecv recv(*stream.recv, deadline ? &*deadline : nullptr);

  read_control_str(recv);
  read_control_str(recv);
  // The PIN frame: a length that cannot be read, or a length of 0, means no PIN.
  std::optional<std::string> pin_frame;
  uint8_t prefix[4];
  bool have_length = true;
  try {
    recv.read_exact(prefix);
  } catch (const StreamError&) {
    have_length = false;
  }
  if (have_length) {
    const uint32_t length = load_u32(prefix);
    if (length > 65'536) throw shell::Error(fmt::format("control string too large: {}", length));
    if (length > 0) {
      std::string text(length, '\0');
      labelled("read control str",
               [&] { recv.read_exact(std::span(reinterpret_cast<uint8_t*>(text.data()), text.size())); });
      if (std::optional<std::string> bad = utf8_problem(text))
        throw shell::Error(fmt::format("control str utf8: {}", *bad));
      pin_frame = std::move(text);
    }
  }
  if (deadline) deadline->disarm();

  // The PIN is judged only now, so a window that closed while the frames came judges them.
  PairingOutcome outcome{PairingVerdict::Granted, true};
  if (!already_paired) outcome = env.judge_pin(pin_frame);
  const uint8_t byte = static_cast<uint8_t>(outcome.verdict);
  labelled("write verdict", [&] { stream.send->write_all(std::span(&byte, 1)); });
  // The phone closes the connection as soon as it has read its verdict, which can be before the
  // end of our side of the stream goes out: the verdict was judged and told all the same, and a
  // window its PINs closed must still be said to have closed.
  labelled("finish", [&] {
    try {
      stream.send->finish();
    } catch (const StreamError& e) {
      if (!std::string_view(e.what()).starts_with("closed by peer: code 0 ")) throw;
    }
  });
  return outcome;
}

PairingOutcome judge_pin_frame(const std::optional<std::string>& window_pin,
                               const std::optional<std::string>& pin_frame) {
  if (!window_pin) return {PairingVerdict::NotPaired};
  if (!pin_frame || *pin_frame != *window_pin) return {PairingVerdict::BadPin};
  return {PairingVerdict::Granted};
}

ConnectionBounds::Place ConnectionBounds::enter(std::string_view remote) {
  // "host:port" or "[v6 host]:port": the host is all before the last colon.
  const size_t colon = remote.rfind(':');
  std::string address(colon == std::string_view::npos ? remote : remote.substr(0, colon));
  std::lock_guard lock(mu_);
  size_t& mine = by_address_[address];
  if (mine >= per_address_ || in_all_ >= total_) {
    if (mine == 0) by_address_.erase(address);
    return {};
  }
  ++mine;
  ++in_all_;
  return Place(this, std::move(address));
}

void ConnectionBounds::leave(const std::string& address) {
  std::lock_guard lock(mu_);
  --in_all_;
  if (--by_address_[address] == 0) by_address_.erase(address);
}

std::pair<EndpointId, ServeOutcome> serve_connection(RouterEnv& env) {
  std::unique_ptr<transport::Incoming> incoming = env.endpoint->accept();
  if (!incoming) throw shell::Error("endpoint closed before a connection arrived");
  return serve_incoming(env, *incoming);
}

std::pair<EndpointId, ServeOutcome> serve_incoming(RouterEnv& env, transport::Incoming& incoming) {
  const std::string remote = incoming.remote_address();
  std::shared_ptr<transport::Connection> conn;
  try {
    conn = incoming.complete();
  } catch (const StreamError& e) {
    throw shell::Error(fmt::format("incoming ({}): {}", remote, e.what()));
  }
  const std::string alpn = conn->alpn();
  const EndpointId peer = conn->peer_id();
  const std::string peer_hex = transport::id_hex(peer);
  const bool paired = env.is_paired(peer);

  if (alpn == kPairAlpn) {
    ConnectionBounds::Place place;
    if (!paired && env.strangers && !(place = env.strangers->enter(remote))) {
      conn->close(0, "busy");
      throw shell::Error(fmt::format("too many pairing connections: refused {} from {}", peer_hex, remote));
    }
    PairingOutcome outcome = pairing_exchange(conn, paired, env);
    if (outcome.verdict == PairingVerdict::Granted) hold_until_closed(std::move(conn));
    else hold_refused_pairing(std::move(conn), std::move(place), *env.clock, env.timings.pairing_limit);
    return {peer, outcome};
  }

  if (!paired) {
    conn->close(1, "unpaired");
    throw shell::Error(fmt::format("rejected data sync from unpaired peer {}", peer_hex));
  }
  const auto start = env.clock->now();
  while (!has_direct_path(*conn)) {
    if (env.clock->now() - start >= env.timings.direct_path_deadline) {
      conn->close(4, "relay-only");
      throw shell::Error(fmt::format("refused relay-only data sync from {}: no direct path", peer_hex));
    }
    env.clock->sleep_for(env.timings.direct_path_poll, nullptr);
  }

  auto turn = exchange_turn(env);
  if (alpn == kFilesAlpn) {
    auto pool = open_sqlite_pool(env.db_path, false);
    std::vector<ManifestEntry> manifest = build_file_manifest(*pool, *env.store);
    transport::Stream stream = labelled("accept_bi", [&] { return conn->accept_bi(); });
    FileExchangeOutcome outcome = sync_files(*env.store, manifest, *stream.send, *stream.recv, env.file_caps);
    apply_received_files(*pool, *env.store, outcome.peer_manifest);
    pool.reset();
    hold_until_closed(std::move(conn));
    return {peer, std::move(outcome)};
  }

  transport::Stream stream = labelled("accept_bi", [&] { return conn->accept_bi(); });
  DataExchangeResult result = sync_database(env.db_path, *stream.send, *stream.recv);
  hold_until_closed(std::move(conn));
  return {peer, std::move(result)};
}

}  // namespace device_sync
