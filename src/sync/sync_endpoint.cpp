// The endpoint of the process and its identity.
//
// The secret key is the identity the phone pins: it is read from the credential store on every
// start and replaced only when the stored text is missing or unusable, never when the store
// merely fails to answer. Every copy of the seed and of its base64 text is wiped when dropped,
// and neither is ever formatted into a message.
#include <sodium.h>

#include <fmt/format.h>

#include "shell/json_store.h"
#include "shell/settings.h"
#include "shell/unicode.h"
#include "sync/service_state.h"

namespace device_sync {
namespace {

constexpr const char* kSecretKeyUser = "sync_secret_key";
constexpr const char* kBindPortKey = "sync_bind_port";

// A string whose bytes are wiped when it goes.
struct WipedString {
  std::string text;
  ~WipedString() { sodium_memzero(text.data(), text.size()); }
};

std::optional<transport::SecretKey> decode_key(std::string_view stored) {
  const std::string_view text = shell::trim_white_space(stored);
  std::array<uint8_t, 33> bytes{};  // one spare byte tells 33 from 32
  size_t len = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &len, &end,
                                   sodium_base64_VARIANT_ORIGINAL);
  std::optional<transport::SecretKey> key;
  if (rc == 0 && end == text.data() + text.size() && len == 32) {
    key = transport::SecretKey::from_bytes(std::span(bytes.data(), 32));
  }
  sodium_memzero(bytes.data(), bytes.size());
  return key;
}

std::optional<uint16_t> stored_bind_port(const shell::Paths& paths) {
  try {
    auto value = shell::settings_store(paths)->get(kBindPortKey);
    if (value && value->is_number_unsigned() && value->get<uint64_t>() <= 65'535) {
      return static_cast<uint16_t>(value->get<uint64_t>());
    }
  } catch (const std::exception&) {
    // No store: a fresh port, as on a first start.
  }
  return std::nullopt;
}

void store_bind_port(const shell::Paths& paths, uint16_t port) {
  try {
    auto store = shell::settings_store(paths);
    store->set(kBindPortKey, port);
    store->save();
  } catch (const std::exception& e) {
    fmt::print(stderr, "[sync] remember port: {}\n", e.what());
  }
}

std::shared_ptr<transport::Endpoint> create_endpoint(SyncService::State& s) {
  shell::CredentialStore& credentials = s.credentials ? *s.credentials : shell::credential_store();
  transport::SecretKey key = load_secret_key(credentials);
  std::optional<std::vector<std::string>> urls = configured_relay_urls(s.paths, s.timings.relay_fetch_limit);
  transport::EndpointConfig config;
  config.alpns = {"tavesh-sync/db/1", "tavesh-sync/files/1", "tavesh-sync/pair/1"};
  if (urls) config.relay_urls = resolve_relay_urls(*urls);
  config.port = stored_bind_port(s.paths).value_or(0);
  config.handshake_limit = s.timings.handshake_limit;
  std::shared_ptr<transport::Endpoint> endpoint;
  try {
    endpoint = transport::Endpoint::bind(key, std::move(config));
  } catch (const std::exception& e) {
    throw shell::Error(fmt::format("bind: {}", e.what()));
  }
  // The port is kept so that a ticket the phone holds stays valid across restarts.
  store_bind_port(s.paths, endpoint->port());
  const auto sockets = endpoint->bound_sockets();
  fmt::print(stderr, "[sync] bound sockets: [{}]\n", fmt::join(sockets, ", "));
  fmt::print(stderr, "[sync] mdns advertising skipped (SYNC_ENABLED = false)\n");
  return endpoint;
}

}  // namespace

transport::SecretKey load_secret_key(shell::CredentialStore& store) {
  {
    std::optional<std::string> stored = store.get(shell::kCredentialService, kSecretKeyUser);
    if (stored) {
      WipedString wiped{std::move(*stored)};
      if (auto key = decode_key(wiped.text)) return std::move(*key);
    }
  }
  transport::SecretKey key = transport::SecretKey::generate();
  WipedString encoded{std::string(sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL), '\0')};
  sodium_bin2base64(encoded.text.data(), encoded.text.size(), key.bytes().data(), 32, sodium_base64_VARIANT_ORIGINAL);
  encoded.text.resize(44);  // drop the terminating NUL
  store.set(shell::kCredentialService, kSecretKeyUser, encoded.text);
  return key;
}

std::shared_ptr<transport::Endpoint> ensure_endpoint(SyncService::State& s) {
  std::shared_future<std::shared_ptr<transport::Endpoint>> building;
  std::promise<std::shared_ptr<transport::Endpoint>> ours;
  {
    std::lock_guard lock(s.endpoint_mu);
    if (s.endpoint) return s.endpoint;
    if (s.endpoint_building.valid()) {
      building = s.endpoint_building;
    } else {
      s.endpoint_building = ours.get_future().share();
    }
  }
  // Another caller is creating it: share that outcome, success or failure.
  if (building.valid()) return building.get();

  try {
    std::shared_ptr<transport::Endpoint> endpoint = create_endpoint(s);
    {
      std::lock_guard lock(s.endpoint_mu);
      s.endpoint = endpoint;
      s.endpoint_building = {};
    }
    ours.set_value(endpoint);
    return endpoint;
  } catch (...) {
    {
      std::lock_guard lock(s.endpoint_mu);
      s.endpoint_building = {};  // the next call starts again
    }
    ours.set_exception(std::current_exception());
    throw;
  }
}

}  // namespace device_sync
