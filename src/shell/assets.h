#pragma once
// The embedded front end: a table generated at build time from the built UI (see asset_table.h)
// and the answers the loopback server gives from it.
//
// A request target is looked up as follows: the query is dropped, then one trailing "/", the
// rest is percent-decoded (invalid UTF-8 replaced by U+FFFD); an empty name means
// "index.html". The name is tried as is, then with ".html", then with "/index.html", and last
// the index page is taken, so every path that names no file gets the index page and the front
// end needs no server-side routes.

#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/http_answer.h"

namespace shell {

struct AssetTable;

// The table compiled into this executable.
const AssetTable& embedded_asset_table();

// The answer for one request target: status 200 with the asset's decoded bytes and the headers
// "Content-Type", "Content-Security-Policy" (HTML pages only, when `csp` is not empty) and
// "Cache-Control: no-cache", in that order. A page's policy is `csp` completed with a fresh nonce
// for each nonce placeholder in the page (added to script-src or style-src) and with
// ws://localhost:<port> in connect-src. nullopt only when even the index page is missing.
// Thread-safe; decodes the asset on every call.
std::optional<HttpAnswer> serve_embedded_asset(const AssetTable& table, std::string_view target, std::string_view csp,
                                               uint16_t port);

// The placeholders a page carries where the server puts a fresh nonce, e.g.
// <script nonce="__VARNOOK_SCRIPT_NONCE__">.
inline constexpr std::string_view kScriptNoncePlaceholder = "__VARNOOK_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VARNOOK_STYLE_NONCE__";

}  // namespace shell
