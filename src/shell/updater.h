#pragma once
// The self-updater: the release manifest "latest.json", the minisign check of a downloaded
// archive, and the swap of a self-contained install folder. Anything else installed (a Debian
// package, a build tree) is refused with a clear text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.h"

namespace shell {

// NOLINTNEXTLINE(bugprone-exception-escape): its implicit moves move strings and a JSON value, which never throw
struct UpdateOffer {
  std::string version;
  std::string date;  // pub_date
  std::string body;  // notes
  std::string url;
  std::string signature;  // Base64 of the .minisig text
  Json raw;
};

// "${TAVESH_RELEASE_BASE_URL:-<compiled release base>}/latest.json".
std::string update_endpoint();

// True when semantic version `candidate` is higher than `current` (pre-releases below releases).
bool version_is_newer(std::string_view candidate, std::string_view current);

// Reads a manifest: nullopt when it offers nothing newer than `current`; throws Error with
// "failed to deserialize update response: {}", "the `url` field was not set on the updater
// response" or "the `signature` field was not set on the updater response".
std::optional<UpdateOffer> read_manifest(std::string_view text, std::string_view current);

// Checks a minisign signature (`signature_b64`: Base64 of the .minisig text; `pubkey_b64`:
// Base64 of the public-key text) over `file`, including the global signature over the trusted
// comment, which must name `file_name` ("file:<name>"). Throws Error when anything is off.
void verify_minisign(const std::filesystem::path& file, std::string_view file_name, std::string_view signature_b64,
                     std::string_view pubkey_b64);

// Extracts `archive` (tar.gz) into `install_dir` + ".new" and swaps it with `install_dir`, the old
// copy kept as `install_dir` + ".old". Refuses an install folder without ".varnook-install",
// entries with absolute paths, "..", links leaving the tree, and more than `max_bytes` in total.
void install_archive(const std::filesystem::path& archive, const std::filesystem::path& install_dir,
                     uint64_t max_bytes);

// The facility's state: offers by resource id.
class Updater {
 public:
  Updater(std::filesystem::path cache_dir, std::filesystem::path install_dir, std::string pubkey_b64);

  // null, or {rid, currentVersion, version, date, body, rawJson}.
  Json check();
  // Downloads, verifies and installs the offer `rid`; `on_event` gets the channel messages
  // {event:"Started",data:{contentLength}}, {event:"Progress",data:{chunkLength}}, {event:"Finished"}.
  void download_and_install(uint64_t rid, const std::function<void(const Json&)>& on_event);

 private:
  // A copy of the offer `rid`; throws Error("resource id {} is invalid") for an unknown one.
  UpdateOffer offer(uint64_t rid);

  std::filesystem::path cache_dir_;
  std::filesystem::path install_dir_;
  std::string pubkey_b64_;
  std::mutex mu_;
  uint64_t next_rid_ = 1;
  std::map<uint64_t, UpdateOffer> offers_;
};

}  // namespace shell
