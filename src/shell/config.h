#pragma once
// The configuration compiled into the executable: identity, security policy, asset scope,
// companion programs and updater settings. No file is read: the values are constants that
// `build_config` turns into one record at start-up, on a thread of its own; the record is then
// read, never changed, until the process ends, so any thread may read it without locks.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AssetTable;

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct Config {
  std::string product_name;              // "Varnook"; also the main window's title
  std::string version;                   // "1.3.0"; answered to the front end's version query
  SemanticVersion semantic_version;      // the version as the updater compares it
  std::string identifier;                // "com.tollenvaart.varnook": names the app's folders and credential entries
  std::string csp;                       // the content-security policy, directives joined by "; "
  std::vector<std::string> asset_allow;  // globs over named base folders ("$APPDATA/**"), in order
  std::vector<std::string> asset_deny;   // a path matching any of these is refused, whatever the allows say
  std::vector<std::string> companions;   // "binaries/ffmpeg", ...: programs shipped beside the executable
  std::string updater_json;              // {"endpoints":[...],"pubkey":"..."}
  std::string update_endpoint;           // the one address of updater_json's "endpoints"
  std::string update_pubkey;             // updater_json's "pubkey": Base64 of a minisign public-key text
  const AssetTable* assets = nullptr;
};

// Builds the configuration. Throws `Error` if a compiled constant does not parse, which only a
// broken build can cause.
Config build_config(const AssetTable& assets);

// "1.3.0" -> {1, 3, 0}. Pre-release and build suffixes are not part of this project's versions
// and are refused. Throws `Error` ("invalid version: {}").
SemanticVersion parse_semantic_version(std::string_view text);

// Runs `builder` on a thread named "config" with an 8 MiB stack (the generated builder is one
// very long function) and waits for it. Ends the process when that fails: with
// "unable to create thread with 8MiB stack" (exit code 1) when the thread cannot be made, and
// with "generated configuration failed during creation: {what}" (exit code 101) when the
// builder throws. Call once, from the main thread, before anything else is started.
Config build_config_on_own_thread(const std::function<Config()>& builder);

}  // namespace shell
