#pragma once
// Pieces of the UniDic archive unpacking, apart for tests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace japanese {

// Where an archive entry lands below the dictionary folder: the name without its first
// component. `unsafe` for a name with a NUL, an absolute name, or one whose ".." climbs above
// its start (before or after the first component is dropped); an empty `path` for the top
// folder itself and for files at the archive's top level.
struct EntryTarget {
  bool unsafe = false;
  bool folder = false;
  std::filesystem::path path;
};
EntryTarget unidic_entry_target(std::string_view raw_name);

}  // namespace japanese
