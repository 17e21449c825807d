#pragma once
// The configuration compiled into the executable: identity, security policy, asset scope,
// companion programs and updater settings. Built once at start-up on its own thread.

#include <string>
#include <vector>

namespace shell {

struct AssetTable;

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string csp;  // the content-security policy, directives joined by "; "
  std::vector<std::string> asset_allow;
  std::vector<std::string> asset_deny;
  std::vector<std::string> companions;
  std::string updater_json;  // {"endpoints":[...],"pubkey":"..."}
  const AssetTable* assets = nullptr;
};

// Builds the configuration; throws on failure (the caller exits with code 101).
Config build_config(const AssetTable& assets);

}  // namespace shell
