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
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "shell/credentials.h"
#include "sync/sync.h"
#include "sync/transport/transport.h"

namespace peersync {

using transport::EndpointId;

// The four numbers of the Japanese content and whether the analyser could run when they were
// taken: installing the analyser changes the fingerprint, so the tokens are rebuilt then.
struct ContentFingerprint {
  int64_t blocks = 0, blocks_updated = 0, segments = 0, segments_updated = 0;
  bool analyser_available = false;
  bool operator==(const ContentFingerprint&) const = default;
};

struct SyncService::State {
  State(shell::Paths p, shell::Emitter& e, std::shared_ptr<db::Pool> db, std::shared_ptr<ContentAnalyser> a, Clock& c,
        SyncTimings t)
      : paths(std::move(p)), events(e), pool(std::move(db)), analyser(std::move(a)), clock(c), timings(t) {}

  const shell::Paths paths;
  shell::Emitter& events;
  const std::shared_ptr<db::Pool> pool;
  const std::shared_ptr<ContentAnalyser> analyser;
  Clock& clock;
  const SyncTimings timings;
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
};

using ServeOutcome = std::variant<DataExchangeResult, FileExchangeOutcome, PairingOutcome>;

struct RouterEnv {
  std::filesystem::path db_path;
  transport::Acceptor* endpoint = nullptr;
  const db::BlobStore* store = nullptr;
  std::function<bool(const EndpointId&)> is_paired;
  std::function<std::optional<std::string>()> current_pin;
  Clock* clock = nullptr;
  SyncTimings timings;
};

// Reads the phone's three frames and answers with one verdict byte, within `limit` for a peer
// that is not paired. Throws "accept_bi: {}", the control-frame errors, "write verdict: {}" or
// "finish: {}".
PairingOutcome pairing_exchange(const std::shared_ptr<transport::Connection>& conn, bool already_paired,
                                RouterEnv& env);

// Serves the next connection of the endpoint: routing, gates, exchange, then a detached hold of
// the connection until the peer closes it. Throws one line of text on every refusal or failure.
std::pair<EndpointId, ServeOutcome> serve_connection(RouterEnv& env);

// The serving loop's handling of one outcome (log lines, paired set, device record, events).
void handle_outcome(SyncService::State& s, const EndpointId& peer, const ServeOutcome& outcome);
// "[sync] {} — ..." for a successful outcome, and the stats of "sync-completed".
SyncStats log_serve_outcome(const EndpointId& peer, const ServeOutcome& outcome);

}  // namespace peersync
