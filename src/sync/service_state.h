#pragma once
// The shared state of the sync service and the operations on it that the commands, the serving
// loop and the tests use.
//
// Locks: `paired_mu`, `pin_mu`, `fingerprint_mu` and `endpoint_mu` each guard their own field,
// are held only to read, copy, insert or replace, and never two at once. `devices_mu` is taken
// first when it is taken: it serialises the read-modify-save of the stored device list with the
// forget commands and the loop's "still paired?" check, and it is held across the settings save
// (the one lock here held across I/O, since the sequence must not interleave). It may take
// `paired_mu` briefly inside it, never the reverse.

#include <array>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/credentials.h"
#include "sync/sync.h"
#include "sync/transport/transport.h"

namespace device_sync {

using transport::EndpointId;

// The four numbers of the Japanese content and whether the analyser could run when they were
// taken: installing the analyser changes the fingerprint, so the tokens are rebuilt then.
struct ContentFingerprint {
  int64_t blocks = 0, blocks_updated = 0, segments = 0, segments_updated = 0;
  bool analyser_available = false;
  bool operator==(const ContentFingerprint&) const = default;
};

struct SyncService::State {
  State(shell::Paths p, shell::Emitter& e, std::shared_ptr<db::Pool> db, std::shared_ptr<ContentAnalyser> a,
        shell::Clock& c, SyncTimings t, FileExchangeCaps f)
      : paths(std::move(p)),
        events(e),
        pool(std::move(db)),
        analyser(std::move(a)),
        clock(c),
        timings(t),
        file_caps(f) {}

  const shell::Paths paths;
  shell::Emitter& events;
  const std::shared_ptr<db::Pool> pool;
  const std::shared_ptr<ContentAnalyser> analyser;
  shell::Clock& clock;
  const SyncTimings timings;
  const FileExchangeCaps file_caps;
  // Where the secret key lives; the process's credential store unless a test sets one.
  shell::CredentialStore* credentials = nullptr;

  std::mutex paired_mu;
  std::set<EndpointId> paired;

  std::atomic<bool> serving{false};
  std::atomic<bool> pairing_open{false};
  std::atomic<uint64_t> pairing_generation{0};
  std::mutex pin_mu;
  std::optional<std::string> pairing_pin;
  std::atomic<uint32_t> bad_pin_count{0};

  std::mutex fingerprint_mu;
  std::optional<ContentFingerprint> content_fingerprint;

  std::mutex endpoint_mu;
  std::shared_ptr<transport::Endpoint> endpoint;
  // The first creation in flight; callers that find it wait for its outcome.
  std::shared_future<std::shared_ptr<transport::Endpoint>> endpoint_building;

  std::mutex devices_mu;

  bool is_paired(const EndpointId& id) {
    std::lock_guard lock(paired_mu);
    return paired.contains(id);
  }
};

// ---- Pairing window ----

// Closes the window: a new generation voids a pending time-out; no event.
void close_pairing_window(SyncService::State& s);
std::optional<std::string> current_pairing_pin(SyncService::State& s);
// The six-digit text of a random value: value mod 1,000,000 with leading zeros.
std::string pin_from_value(uint32_t value);

// ---- Endpoint and identity ----

// The stored secret key, or a new one stored in its place when the stored text is missing or
// unusable. Throws the credential store's text.
transport::SecretKey load_secret_key(shell::CredentialStore& store);
// The one endpoint of the process, made and bound on first use; concurrent first callers share
// one creation. Throws the credential store's text, "bad relay url {}: {}", "custom relay config
// resolved to no usable URLs" or "bind: {}".
std::shared_ptr<transport::Endpoint> ensure_endpoint(SyncService::State& s);

// ---- Relay configuration ----

struct RelayDoc {
  std::string mode;
  std::vector<std::string> urls;
};
// Parses a relay document under its strict reading rules; nullopt when unreadable.
std::optional<RelayDoc> parse_relay_doc(std::string_view text, std::string* error = nullptr);
// {"relay":{"mode":...,"urls":[...]}} without white space.
std::string compact_relay_doc(const RelayDoc& doc);
// The URLs to use instead of the default relays, or nullopt for the defaults. Never fails.
std::optional<std::vector<std::string>> configured_relay_urls(const shell::Paths& paths,
                                                              std::chrono::milliseconds limit);
std::optional<std::vector<std::string>> custom_relay_urls(const RelayDoc& doc);
// Distinct parsed URLs in first-seen order; throws "bad relay url {}: {}" or "custom relay config
// resolved to no usable URLs".
std::vector<std::string> resolve_relay_urls(const std::vector<std::string>& urls);

// ---- Paired devices ----

std::vector<PairedDevice> read_paired_devices(const shell::Paths& paths);
// Throws the settings store's text.
void save_paired_devices(const shell::Paths& paths, const std::vector<PairedDevice>& devices);
void touch_paired_device(const shell::Paths& paths, const EndpointId& id, const std::optional<std::string>& label);
std::set<EndpointId> load_paired_set(const shell::Paths& paths);

// ---- Content index ----

// One refresh: the lemma pass, then the token pass unless the fingerprint is unchanged. Logs its
// failures; never throws.
void refresh_content_index(SyncService::State& s);

// ---- Routing ----

enum class PairingVerdict : uint8_t { Granted = 0, NotPaired = 4, BadPin = 5 };

struct PairingOutcome {
  PairingVerdict verdict = PairingVerdict::NotPaired;
  bool already_paired = false;  // granted by membership rather than by PIN
  uint32_t bad_pins = 0;        // BadPin: the window's count of wrong PINs, this one included
  bool closed_window = false;   // BadPin: this wrong PIN was the last the window allowed
};

// The verdict on a PIN frame (none when the phone sent no PIN) against the open window's PIN
// (none when no window is open). Counts nothing.
PairingOutcome judge_pin_frame(const std::optional<std::string>& window_pin,
                               const std::optional<std::string>& pin_frame);
// The same against the service's window, in one critical section with the count of wrong PINs:
// the fifth closes the window before any other frame is judged, so pairing attempts made side by
// side get no more guesses than attempts made one after another.
PairingOutcome judge_pin(SyncService::State& s, const std::optional<std::string>& pin_frame);

// Places for connections whose peer has shown nothing but a fresh key, per remote address and
// in all. Thread-safe.
class ConnectionBounds {
 public:
  ConnectionBounds(size_t per_address, size_t total) : per_address_(per_address), total_(total) {}

  // One place, held until the returned value goes; an empty value when the bounds are full.
  class Place {
   public:
    Place() = default;
    Place(ConnectionBounds* bounds, std::string address) : bounds_(bounds), address_(std::move(address)) {}
    Place(Place&& other) noexcept
        : bounds_(std::exchange(other.bounds_, nullptr)), address_(std::move(other.address_)) {}
    Place& operator=(Place&& other) noexcept {
      if (this == &other) return *this;
      release();
      bounds_ = std::exchange(other.bounds_, nullptr);
      address_ = std::move(other.address_);
      return *this;
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { release(); }
    explicit operator bool() const { return bounds_ != nullptr; }

   private:
    void release() {
      if (bounds_) bounds_->leave(address_);
      bounds_ = nullptr;
    }
    ConnectionBounds* bounds_ = nullptr;
    std::string address_;
  };

  // `remote` as the transport gives it ("192.0.2.7:41234", "[::1]:5000"); its port is ignored.
  Place enter(std::string_view remote);

 private:
  void leave(const std::string& address);

  const size_t per_address_;
  const size_t total_;
  std::mutex mu_;  // guards the counts
  std::map<std::string, size_t> by_address_;
  size_t in_all_ = 0;
};

using ServeOutcome = std::variant<DataExchangeResult, FileExchangeOutcome, PairingOutcome>;

struct RouterEnv {
  std::filesystem::path db_path;
  transport::Acceptor* endpoint = nullptr;
  const db::BlobStore* store = nullptr;
  std::function<bool(const EndpointId&)> is_paired;
  // The verdict on the PIN frame of a peer that is not paired.
  std::function<PairingOutcome(const std::optional<std::string>& pin_frame)> judge_pin;
  shell::Clock* clock = nullptr;
  SyncTimings timings;
  FileExchangeCaps file_caps;
  // Pairing connections of peers that are not paired, from their verdict's judgement to the end
  // of their hold; none: no bound.
  ConnectionBounds* strangers = nullptr;
  // Held through every exchange of a paired peer, so those run one at a time; none: not held.
  std::mutex* exchange_mu = nullptr;
};

// Reads the phone's three frames and answers with one verdict byte, within `limit` for a peer
// that is not paired. Throws "accept_bi: {}", the control-frame errors, "write verdict: {}" or
// "finish: {}".
PairingOutcome pairing_exchange(const std::shared_ptr<transport::Connection>& conn, bool already_paired,
                                RouterEnv& env);

// Serves one arrived connection: completion, routing, gates, exchange, then a detached hold of
// the connection until the peer closes it. Throws one line of text on every refusal or failure.
std::pair<EndpointId, ServeOutcome> serve_incoming(RouterEnv& env, transport::Incoming& incoming);
// Waits for the endpoint's next connection and serves it.
std::pair<EndpointId, ServeOutcome> serve_connection(RouterEnv& env);

// The serving loop's handling of one outcome (log lines, paired set, device record, events).
void handle_outcome(SyncService::State& s, const EndpointId& peer, const ServeOutcome& outcome);
// "[sync] {} — ..." for a successful outcome, and the stats of "sync-completed".
SyncStats log_serve_outcome(const EndpointId& peer, const ServeOutcome& outcome);
// The serving loop's handling of a connection that failed: its log line, and "library-changed" for
// every lesson, since an exchange that failed in its merge keeps the rows written before the failure.
void handle_failure(SyncService::State& s, const std::exception& failure);

}  // namespace device_sync
