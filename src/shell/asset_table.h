#pragma once
// The layout of an embedded asset table. Tables are written by tools/embed_assets.cpp at build
// time (one for the front end, others for tests); this header is what the generated files and the
// code that reads them agree on.
//
// Invariants the generator guarantees and the lookup relies on:
//   1. entries are sorted by `path` in byte order, with no duplicates (binary search);
//   2. every path begins with "/" and uses "/" between folders ("/assets/index-3f2a.js");
//   3. `brotli` holds the file compressed with brotli; it decodes to exactly `size` bytes.
// Everything is constant data, so a table can be read from any thread without locks.

#include <cstddef>
#include <string_view>

namespace shell {

struct AssetEntry {
  std::string_view path;
  std::string_view brotli;
  size_t size;  // decoded length
};

struct AssetTable {
  const AssetEntry* entries;
  size_t count;
};

// The front end's table, generated from the built UI and linked into varnook_host.
extern const AssetTable kEmbeddedAssets;

// The entry stored under `path` (a table key, "/" first), or nullptr.
const AssetEntry* find_asset(const AssetTable& table, std::string_view path);

}  // namespace shell
