// The sync service: `sync_serve` and its serving loop, the pairing window and the ticket.
//
// Threads: the serving loop is one thread for the process's life, which only accepts; each
// arrived connection is served on a thread of its own, so a stranger's handshake or silent
// pairing never delays a paired phone (the router bounds what strangers hold, the transport
// their handshakes). Each pairing window has a time-out thread; each refresh of the content
// index runs on a thread of its own (its tokenizing on the blocking pool). They all hold the
// shared state, never the SyncService object.
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "shell/events.h"
#include "sync/service_state.h"

namespace device_sync {
namespace {

constexpr uint32_t kMaxBadPins = 5;
// Pairing connections of strangers at once: far above a household's phones pairing, far below
// what would strain the process (each holds a thread for up to twice the pairing limit).
constexpr size_t kStrangersPerAddress = 16;
constexpr size_t kStrangersInAll = 64;

template <class Fn>
void ignore_emit_failure(Fn fn) {
  try {
    fn();
  } catch (const std::exception&) {
    // The UI missing an event changes nothing here; it reloads on the next one.
  }
}

void emit_expired(SyncService::State& s) {
  ignore_emit_failure([&] { shell::emit_signal(s.events, "sync-pairing-expired"); });
}

void pairing_window_timeout(const std::shared_ptr<SyncService::State>& s, uint64_t generation) {
  s->clock.sleep_for(s->timings.pairing_window, nullptr);
  {
    // One critical section with sync_pair_new and close_pairing_window: a new window opened
    // between the generation check and the swap would otherwise be closed here.
    std::lock_guard lock(s->pin_mu);
    if (s->pairing_generation.load() != generation) return;
    if (!s->pairing_open.exchange(false)) return;
    s->pairing_pin.reset();
  }
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(s->timings.pairing_window).count();
  fmt::print(stderr, "[sync] pairing window timed out after {}s \u2014 closed\n", secs);
  emit_expired(*s);
}

bool still_paired(SyncService::State& s, const EndpointId& peer) { return s.is_paired(peer); }

// Closes the pairing window; the caller holds `pin_mu`. A new generation voids a pending time-out.
void close_window_locked(SyncService::State& s) {
  s.pairing_generation.fetch_add(1);
  s.pairing_open.store(false);
  s.pairing_pin.reset();
}

// What every connection's thread shares with the serving loop, for the life of the process.
struct ServingPlace {
  ServingPlace(std::shared_ptr<SyncService::State> state, std::shared_ptr<transport::Endpoint> ep,
               std::filesystem::path db_path, db::BlobStore blobs)
      : s(std::move(state)), endpoint(std::move(ep)), store(std::move(blobs)) {
    env.db_path = std::move(db_path);
    env.endpoint = endpoint.get();
    env.store = &store;
    env.is_paired = [s = s.get()](const EndpointId& id) { return s->is_paired(id); };
    env.judge_pin = [s = s.get()](const std::optional<std::string>& pin_frame) { return judge_pin(*s, pin_frame); };
    env.clock = &s->clock;
    env.timings = s->timings;
    env.file_caps = s->file_caps;
    env.strangers = &strangers;
    env.exchange_mu = &exchange_mu;
  }

  const std::shared_ptr<SyncService::State> s;
  const std::shared_ptr<transport::Endpoint> endpoint;
  const db::BlobStore store;
  ConnectionBounds strangers{kStrangersPerAddress, kStrangersInAll};
  std::mutex exchange_mu;
  RouterEnv env;
};

void serve_one(ServingPlace& place, std::unique_ptr<transport::Incoming> incoming) {
  try {
    auto [peer, outcome] = serve_incoming(place.env, *incoming);
    handle_outcome(*place.s, peer, outcome);
  } catch (const std::exception& e) {
    handle_failure(*place.s, e);
  }
}

void run_sync_server(const std::shared_ptr<SyncService::State>& s, const std::shared_ptr<transport::Endpoint>& endpoint,
                     std::filesystem::path db_path, const db::BlobStore& store) {
  auto refresh_running = std::make_shared<std::atomic<bool>>(false);
  auto place = std::make_shared<ServingPlace>(s, endpoint, std::move(db_path), store);
  for (;;) {
    if (!refresh_running->exchange(true)) {
      std::thread([s, refresh_running] {
        refresh_content_index(*s);
        refresh_running->store(false);
      }).detach();
    }
    std::unique_ptr<transport::Incoming> incoming = endpoint->accept();
    if (!incoming) {
      fmt::print(stderr, "[sync] accept: endpoint closed before a connection arrived\n");
      s->clock.sleep_for(s->timings.accept_pause, nullptr);
      continue;
    }
    try {
      std::thread([place, incoming = std::move(incoming)]() mutable {
        serve_one(*place, std::move(incoming));
      }).detach();
    } catch (const std::system_error& e) {
      // No thread to be had: this connection is dropped, and the loop waits as after a failure.
      fmt::print(stderr, "[sync] accept: {}\n", e.what());
      s->clock.sleep_for(s->timings.accept_pause, nullptr);
    }
  }
}

}  // namespace

SyncService::SyncService(shell::Paths paths, shell::Emitter& events, std::shared_ptr<db::Pool> pool,
                         std::shared_ptr<ContentAnalyser> analyser, shell::Clock& clock, SyncTimings timings,
                         FileExchangeCaps file_caps)
    : state_(std::make_shared<State>(std::move(paths), events, std::move(pool), std::move(analyser), clock, timings,
                                     file_caps)) {}

SyncService::~SyncService() = default;

std::string pin_from_value(uint32_t value) { return fmt::format("{:06}", value % 1'000'000); }

void close_pairing_window(SyncService::State& s) {
  std::lock_guard lock(s.pin_mu);
  close_window_locked(s);
}

std::optional<std::string> current_pairing_pin(SyncService::State& s) {
  std::lock_guard lock(s.pin_mu);
  return s.pairing_pin;
}

PairingOutcome judge_pin(SyncService::State& s, const std::optional<std::string>& pin_frame) {
  std::lock_guard lock(s.pin_mu);
  PairingOutcome outcome = judge_pin_frame(s.pairing_pin, pin_frame);
  if (outcome.verdict != PairingVerdict::BadPin) return outcome;
  outcome.bad_pins = s.bad_pin_count.fetch_add(1) + 1;
  if (outcome.bad_pins < kMaxBadPins) return outcome;
  close_window_locked(s);
  outcome.closed_window = true;
  return outcome;
}

PairingCode sync_pair_new(SyncService& sync) {
  const auto& s = sync.state();
  // The value comes from a fresh secret key's first four bytes (little-endian), which is then
  // dropped; the key's bytes are wiped with it.
  uint32_t value;
  {
    transport::SecretKey key = transport::SecretKey::generate();
    auto b = key.bytes();
    value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
            static_cast<uint32_t>(b[3]) << 24;
  }
  std::string pin = pin_from_value(value);
  uint64_t generation;
  {
    std::lock_guard lock(s->pin_mu);
    generation = s->pairing_generation.fetch_add(1) + 1;
    s->pairing_pin = pin;
    s->bad_pin_count.store(0);
    s->pairing_open.store(true);
  }
  std::thread(pairing_window_timeout, s, generation).detach();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(s->timings.pairing_window).count();
  return {std::move(pin), secs};
}

void sync_cancel_pairing(SyncService& sync) { close_pairing_window(*sync.state()); }

void sync_serve(SyncService& sync) {
  const auto& s = sync.state();
  std::shared_ptr<transport::Endpoint> endpoint = ensure_endpoint(*s);
  {
    std::lock_guard lock(s->paired_mu);
    if (s->paired.empty()) s->paired = load_paired_set(s->paths);
  }
  // The folder and the store come before the swap: a failure here leaves `serving` false, so a
  // later call tries again instead of answering null with no server running.
  const std::filesystem::path data_dir = s->paths.data_dir;
  if (data_dir.empty()) throw shell::Error("no application data folder");
  db::BlobStore store = db::open_blob_store(db::blob_store_folder(data_dir));
  if (s->serving.exchange(true)) return;
  std::thread(run_sync_server, s, std::move(endpoint), data_dir / "tavesh.db", std::move(store)).detach();
}

std::string sync_ticket(SyncService& sync) {
  const auto& s = sync.state();
  std::shared_ptr<transport::Endpoint> endpoint = ensure_endpoint(*s);
  endpoint->wait_ready(s->timings.ticket_wait);
  return transport::encode_ticket(endpoint->ticket());
}

SyncStats log_serve_outcome(const EndpointId& peer, const ServeOutcome& outcome) {
  const std::string hex = transport::id_hex(peer);
  SyncStats stats;
  if (const auto* data = std::get_if<DataExchangeResult>(&outcome)) {
    stats = {data->merged.total(), data->bytes_sent, data->bytes_received, 0};
    fmt::print(stderr, "[sync] {} \u2014 {} row(s) merged\n", hex, stats.rows_merged);
  } else if (const auto* files = std::get_if<FileExchangeOutcome>(&outcome)) {
    stats = {0, files->bytes_sent, files->bytes_received, files->files_received};
    for (const RefusedFile& refused : files->refused)
      fmt::print(stderr, "[sync] {} \u2014 refused {}\n", hex, refused_file_text(refused));
    for (const RefusedFile& refused : files->refused_by_peer)
      fmt::print(stderr, "[sync] {} \u2014 the phone refused {}\n", hex, refused_file_text(refused));
    fmt::print(stderr, "[sync] {} \u2014 {} file(s) received\n", hex, files->files_received);
  } else {
    fmt::print(stderr, "[sync] {} \u2014 pairing granted\n", hex);
  }
  return stats;
}

void handle_failure(SyncService::State& s, const std::exception& failure) {
  fmt::print(stderr, "[sync] accept: {}\n", failure.what());
  // Pages keep lessons they read for the next open while they hear of no change; rows a failed
  // merge committed are such a change, with no "sync-completed" to tell of it.
  ignore_emit_failure([&] { shell::emit_signal(s.events, "library-changed"); });
}

void handle_outcome(SyncService::State& s, const EndpointId& peer, const ServeOutcome& outcome) {
  const std::string hex = transport::id_hex(peer);
  if (const auto* pairing = std::get_if<PairingOutcome>(&outcome)) {
    if (pairing->verdict == PairingVerdict::NotPaired) {
      fmt::print(stderr, "[sync] told unpaired peer {} to re-pair\n", hex);
      return;
    }
    if (pairing->verdict == PairingVerdict::BadPin) {
      // Counted, and the window closed at the limit, when the PIN was judged (judge_pin).
      fmt::print(stderr, "[sync] bad pairing PIN from {} ({}/{})\n", hex, pairing->bad_pins, kMaxBadPins);
      if (!pairing->closed_window) return;
      fmt::print(stderr, "[sync] too many bad PINs \u2014 pairing window closed\n");
      emit_expired(s);
      return;
    }
  }

  // Only a PIN adds a peer. Every other success re-checks membership under the devices lock, so
  // a device forgotten while its exchange ran stays forgotten: no insert, no record.
  const auto* pairing = std::get_if<PairingOutcome>(&outcome);
  const bool granted_by_pin = pairing && !pairing->already_paired;
  std::optional<std::string> label;
  if (const auto* data = std::get_if<DataExchangeResult>(&outcome)) label = data->peer_label;
  {
    std::lock_guard devices(s.devices_mu);
    bool record = true;
    if (granted_by_pin) {
      bool added;
      {
        std::lock_guard lock(s.paired_mu);
        added = s.paired.insert(peer).second;
      }
      if (added) close_pairing_window(s);
    } else {
      record = still_paired(s, peer);
    }
    if (record) {
      try {
        touch_paired_device(s.paths, peer, label);
      } catch (const std::exception& e) {
        fmt::print(stderr, "[sync] persist device: {}\n", e.what());
      }
    }
  }
  const SyncStats stats = log_serve_outcome(peer, outcome);
  ignore_emit_failure([&] {
    shell::emit_counts(s.events, "sync-completed",
                       {{"rowsMerged", stats.rows_merged},
                        {"bytesSent", stats.bytes_sent},
                        {"bytesReceived", stats.bytes_received},
                        {"filesReceived", stats.files_received}});
  });
}

}  // namespace device_sync
