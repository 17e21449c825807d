/*
 * Stores secrets under a service and user pair, behind one interface with three backends: process
 * memory, the desktop's Secret Service through libsecret, and a JSON file. CredentialStore::set
 * checks the length before it calls the backend's store, so one limit holds for them all.
 * credential_store creates the process-wide store on first use, unless use_credential_store has
 * already put one in place, and reading, saving and removing the OpenRouter key go through it.
 * validate_openrouter_key touches no store: it sends the key it is given to the service and turns
 * the HTTP status into a plain return or an Error.
 */
#include "shell/credentials.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "shell/atomic_file.h"
#include "shell/brand.h"
#include "shell/http_client.h"
#include "shell/json.h"
#include "shell/shell.h"
#include "shell/unicode.h"

namespace shell {
namespace {

constexpr size_t kMaxSecretUtf16Units = 1280;  // the platform limit of 2,560 bytes as UTF-16

// Code points above U+FFFF take a surrogate pair, so "a€😀" counts 1 + 1 + 2 = 4 units. The loop
// has no increment of its own and relies on decode_code_point to move `i`; a place that does not
// decode counts as one unit.
size_t utf16_units(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    std::optional<char32_t> c = decode_code_point(text, i);
    units += c && *c > 0xFFFF ? 2 : 1;
  }
  return units;
}

// ---- memory -------------------------------------------------------------------------------

class MemoryStore final : public CredentialStore {
 public:
  std::optional<std::string> get(const std::string& service, const std::string& user) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find({service, user});
    if (it == entries_.end()) return std::nullopt;
    // The copy for the caller is made while the lock is still held, so a later store or remove
    // cannot affect it.
    return it->second;
  }
  void remove(const std::string& service, const std::string& user) override {
    std::lock_guard lock(mu_);
    entries_.erase({service, user});
  }

 protected:
  void store(const std::string& service, const std::string& user, const std::string& secret) override {
    std::lock_guard lock(mu_);
    entries_[{service, user}] = secret;
  }

 private:
  std::mutex mu_;
  // Keyed by the pair itself, so ("a/b", "c") and ("a", "b/c") are separate entries.
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

// ---- Secret Service -----------------------------------------------------------------------

const SecretSchema* credential_schema() {
  // Static, so the pointer handed to libsecret stays valid. With DONT_MATCH_NAME an item is found
  // by its attributes alone, whatever schema name it was stored under. The attribute names must
  // equal those passed in the lookup, clear and store calls below; renaming them would leave items
  // already stored out of reach.
  static const SecretSchema schema = {"com.tollenvaart.varnook.Credential",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// No bus, no Secret Service, a locked collection or a dismissed prompt: the store cannot be
// reached at all. Everything else is a failure of the store itself.
[[noreturn]] void throw_secret_error(GError* error) {
  // A locked collection is reported in libsecret's own error domain, unlike bus and I/O failures,
  // so it needs a test by code as well as by domain.
  const bool locked = error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
  const bool unreachable = locked || error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  std::string inner = error->message ? error->message : "";
  std::string text = unreachable
                         ? secure_storage_unreachable_text(
                               locked ? SecureStorageUnreachable::locked : SecureStorageUnreachable::no_keyring, inner)
                         : fmt::format("Platform secure storage failure: {}", inner);
  // Both strings hold copies by now, so the error can be freed before the throw leaves the
  // function.
  g_error_free(error);
  throw Error(text);
}

// Holds no state and so needs no mutex. The calls are the synchronous ones and block the calling
// thread until the service answers.
class SecretServiceStore final : public CredentialStore {
 public:
  std::optional<std::string> get(const std::string& service, const std::string& user) override {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service",
                                                            service.c_str(), "username", user.c_str(), nullptr);
    // Null comes back both for a failure and for no match, so the error has to be looked at first.
    if (error) throw_secret_error(error);
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // The bytes belong to `value`, so they are copied before the unref. Taking the length from
    // libsecret instead of stopping at the first NUL is what lets the check below find one.
    std::string secret(data ? data : "", data ? length : 0);
    secret_value_unref(value);
    // A NUL is refused with the encoding faults: the secret ends up in C strings.
    if (!is_valid_utf8(secret) || secret.find('\0') != std::string::npos) throw Error("Data is not UTF-8 encoded");
    return secret;
  }

  void remove(const std::string& service, const std::string& user) override {
    GError* error = nullptr;
    // Finding nothing to clear sets no error, so removing an absent entry succeeds quietly.
    secret_password_clear_sync(credential_schema(), nullptr, &error, "service", service.c_str(), "username",
                               user.c_str(), nullptr);
    if (error) throw_secret_error(error);
  }

 protected:
  void store(const std::string& service, const std::string& user, const std::string& secret) override {
    GError* error = nullptr;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    // The label is what keyring programs show to the user; lookups go by the two attributes.
    // Storing again with the same attributes updates the existing item.
    std::string label = fmt::format("{}/{}", service, user);
    secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                      &error, "service", service.c_str(), "username", user.c_str(), nullptr);
    // Released before the error check, because throw_secret_error does not return and the value
    // would leak.
    secret_value_unref(value);
    if (error) throw_secret_error(error);
  }
};

// ---- file (test hooks only) ---------------------------------------------------------------

class FileStore final : public CredentialStore {
 public:
  explicit FileStore(const std::filesystem::path& folder) : file_(folder / "credentials.json") {}

  std::optional<std::string> get(const std::string& service, const std::string& user) override {
    std::lock_guard lock(mu_);
    Json all = read();
    auto it = all.find(key(service, user));
    // An entry that is not a JSON string counts as absent.
    if (it == all.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  void remove(const std::string& service, const std::string& user) override {
    std::lock_guard lock(mu_);
    Json all = read();
    // The file is rewritten only if an entry was really erased, so removing an absent one creates
    // no file.
    if (all.erase(key(service, user)) > 0) write(all);
  }

 protected:
  void store(const std::string& service, const std::string& user, const std::string& secret) override {
    // Held from the read to the end of the write; otherwise two threads storing through this
    // object could each write back a copy without the other's entry.
    std::lock_guard lock(mu_);
    Json all = read();
    all[key(service, user)] = secret;
    write(all);
  }

 private:
  static std::string key(const std::string& service, const std::string& user) {
    return fmt::format("{}/{}", service, user);
  }
  Json read() const {
    FILE* f = std::fopen(file_.c_str(), "rb");
    // A file that cannot be opened reads as an empty store, which is the normal state before the
    // first write.
    if (!f) return Json::object();
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    // The `false` makes bad JSON yield a discarded value instead of an exception. That value, like
    // a top-level array, is not an object and reads as an empty store.
    Json parsed = Json::parse(text, nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
  }
  void write(const Json& all) const {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    try {
      // Mode 0600 lets only the file's owner read or write the secrets.
      write_file_atomically(file_, write_json(all), {.mode = 0600});
    } catch (const Error& e) {
      // Uses the same prefix as throw_secret_error, so a failed write reads alike from either
      // backend.
      throw Error(fmt::format("Platform secure storage failure: {}", e.what()));
    }
  }

  std::filesystem::path file_;
  std::mutex mu_;
};

}  // namespace

// Joins three pieces into sentences: inner "Timeout was reached" gets a full stop before the
// advice, while "Timeout was reached." keeps its own.
std::string secure_storage_unreachable_text(SecureStorageUnreachable why, std::string_view inner) {
  // The library's own text says what failed, not what to do: the plain words follow it.
  const char* stop = !inner.empty() && inner.back() == '.' ? "" : ".";
  const char* what =
      why == SecureStorageUnreachable::locked
          ? "Your keyring is locked: unlock it (logging in to the desktop again does), then try again."
          : "No keyring is running, and Varnook keeps keys (and the sync identity) only there. Start the "
            "keyring of your desktop session, such as GNOME Keyring (install the gnome-keyring package if "
            "it is missing, then log out and in again), and try again.";
  return fmt::format("Couldn't access platform secure storage: {}{} {}", inner, stop, what);
}

namespace {

std::mutex g_store_mu;
// Guarded by g_store_mu; null until the first credential_store() call or a use_credential_store().
std::unique_ptr<CredentialStore> g_store;

std::unique_ptr<CredentialStore> store_from_environment() {
  const char* hooks = std::getenv("TAVESH_TEST_HOOKS");
  const char* dir = std::getenv("TAVESH_TEST_CREDENTIAL_DIR");
  // Both variables are needed: the hooks value must be exactly "1" and the folder non-empty. With
  // "true", or with no folder, the Secret Service is used.
  if (hooks && std::strcmp(hooks, "1") == 0 && dir && *dir) return make_file_credential_store(dir);
  return make_secret_service_store();
}

bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    std::optional<char32_t> c = decode_code_point(text, i);
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return true;  // C0, DEL, C1; also ill-formed bytes
  }
  return false;
}

}  // namespace

// The environment is read on each call, and a value that is not valid UTF-8 is ignored. Trailing
// slashes go, so that "base//" becomes "base" and appending "/key" gives a single slash.
std::string openrouter_base_url() {
  std::string base(brand::kOpenRouterApiBase);
  if (const char* env = std::getenv("TAVESH_OPENROUTER_BASE_URL"); env && is_valid_utf8(env)) base = env;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Backends implement only the protected store(), which keeps this check in front of them. At two
// units per emoji, 640 emoji fit exactly and 641 (1,282 units) are refused before anything is
// written.
void CredentialStore::set(const std::string& service, const std::string& user, const std::string& secret) {
  if (utf16_units(secret) > kMaxSecretUtf16Units)
    throw Error("Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  store(service, user, secret);
}

std::unique_ptr<CredentialStore> make_memory_credential_store() { return std::make_unique<MemoryStore>(); }
std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }
std::unique_ptr<CredentialStore> make_file_credential_store(const std::filesystem::path& folder) {
  return std::make_unique<FileStore>(folder);
}

// The lock covers the creation, not the use of the returned reference. That reference is valid
// until use_credential_store replaces the store.
CredentialStore& credential_store() {
  std::lock_guard lock(g_store_mu);
  if (!g_store) g_store = store_from_environment();
  return *g_store;
}

// Destroys the previous store, so no thread may still be using a reference to it. Passing null
// makes the next credential_store() choose from the environment again.
void use_credential_store(std::unique_ptr<CredentialStore> store) {
  std::lock_guard lock(g_store_mu);
  g_store = std::move(store);
}

std::optional<std::string> get_openrouter_key() {
  return credential_store().get(kCredentialService, kOpenRouterKeyUser);
}

// An empty key means removal, and its errors are swallowed; errors from saving a real key reach
// the caller.
void set_openrouter_key(const std::string& key) {
  if (key.empty()) {
    try {
      credential_store().remove(kCredentialService, kOpenRouterKeyUser);
    } catch (const Error&) {
      // Removing is best effort: an unreachable store has no key to keep either.
    }
    return;
  }
  credential_store().set(kCredentialService, kOpenRouterKeyUser, key);
}

// A stored key of blanks counts as none. An unreachable store still throws here instead of
// answering false.
bool has_openrouter_key() {
  auto key = get_openrouter_key();
  return key && !is_blank(*key);
}

void save_openrouter_key(const std::string& key) { set_openrouter_key(key); }

// Returns normally only on status 200; every other outcome throws an Error whose text names the
// cause.
void validate_openrouter_key(const std::string& key) {
  // A CR or LF would end the header line and let the key add headers of its own.
  if (has_control_character(key)) throw Error("Network error: the key contains control characters");
  HttpRequest request;
  request.url = fmt::format("{}/key", openrouter_base_url());
  request.headers.emplace_back("Authorization", fmt::format("Bearer {}", key));
  // The status alone decides the result, so the body is not read.
  request.read_body = false;
  request.allow_plain_http = true;  // the base is the user's own choice through the environment
  HttpResponse response;
  try {
    response = http_get(request);
  } catch (const HttpError& e) {
    throw Error(fmt::format("Network error: {}", e.what()));
  }
  switch (response.status) {
    case 200:
      return;
    case 401:
      throw Error("Invalid API key \u2014 check it and try again.");
    case 403:
      throw Error("API key lacks permission. Check your OpenRouter account.");
    default:
      throw Error(fmt::format("OpenRouter returned HTTP {} \u2014 try again later.", response.status));
  }
}

}  // namespace shell
