#pragma once
// Secrets in the user's credential store (the Secret Service through libsecret), keyed by a
// service name and a user name; and the hosted-model service key kept there. Nothing is cached:
// every read goes back to the store. Secrets never reach a file of ours, a log or an event.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr const char* kCredentialService = "com.tollenvaart.varnook";
inline constexpr const char* kOpenRouterKeyUser = "openrouter_api_key";

// Failures throw shell::Error with the store's text: "Couldn't access platform secure storage: {}"
// (no session bus, no Secret Service, a locked or refused collection) followed by what to start or
// unlock (secure_storage_unreachable_text), "Platform secure storage failure: {}" (any other),
// "Data is not UTF-8 encoded", or the length refusal of `set`.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // nullopt when there is no such entry.
  virtual std::optional<std::string> get(const std::string& service, const std::string& user) = 0;
  // Creates or replaces. A secret above 1,280 UTF-16 units is refused before the store is asked.
  void set(const std::string& service, const std::string& user, const std::string& secret);
  // A missing entry is success.
  virtual void remove(const std::string& service, const std::string& user) = 0;

 protected:
  virtual void store(const std::string& service, const std::string& user, const std::string& secret) = 0;
};

// Why the Secret Service could not be reached: no keyring answers (no session bus, or none on it
// provides the service), or its collection is locked (or the unlock prompt was dismissed).
enum class SecureStorageUnreachable { no_keyring, locked };
// "Couldn't access platform secure storage: {inner}." and, in plain words, what the user can
// start, install or unlock so that keys can be saved (and sync can start).
std::string secure_storage_unreachable_text(SecureStorageUnreachable why, std::string_view inner);

std::unique_ptr<CredentialStore> make_memory_credential_store();
std::unique_ptr<CredentialStore> make_secret_service_store();
// One 0600 JSON file in `folder`; only for end-to-end runs under test hooks.
std::unique_ptr<CredentialStore> make_file_credential_store(const std::filesystem::path& folder);

// The process's store: the file store when TAVESH_TEST_HOOKS=1 and TAVESH_TEST_CREDENTIAL_DIR is
// set, else the Secret Service.
CredentialStore& credential_store();
// Replaces the process's store (unit tests).
void use_credential_store(std::unique_ptr<CredentialStore> store);

// The hosted service's API base: TAVESH_OPENROUTER_BASE_URL when it is set and valid UTF-8 (an
// empty value counts as set), else the public base; every trailing "/" removed.
std::string openrouter_base_url();

// The hosted-model service key.
std::optional<std::string> get_openrouter_key();
// "" removes the entry (failures of the removal ignored).
void set_openrouter_key(const std::string& key);

// Commands.
bool has_openrouter_key();
void save_openrouter_key(const std::string& key);
// Asks the service whether `key` is valid: GET "{base}/key" with "Authorization: Bearer {key}",
// base from TAVESH_OPENROUTER_BASE_URL (trailing "/" removed) else the public API base.
void validate_openrouter_key(const std::string& key);

}  // namespace shell
