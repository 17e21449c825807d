#pragma once
// The embedded front end: a table generated at build time from the built UI, and the answers
// the loopback server gives from it. (Placeholder until the generated table lands.)

#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/http_answer.h"

namespace shell {

struct AssetTable;

// The table compiled into this executable.
const AssetTable& embedded_asset_table();

// The answer for one request target: the asset, or the index page as the fallback; nullopt
// only when even the index page is missing. `csp` is the configured policy; `port` the server's.
std::optional<HttpAnswer> serve_embedded_asset(const AssetTable& table, std::string_view target,
                                               std::string_view csp, uint16_t port);

}  // namespace shell
