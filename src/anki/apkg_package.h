#pragma once
// Internal to src/anki: the .apkg file itself. The ids of a package, the collection database
// with its notes and cards, and the ZIP archive that holds it with the media files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "anki/note_types.h"

namespace anki {

// SipHash-1-3 (keys 0) of the bytes and 0xFF, low 30 bits, plus 1: 1 to 1073741824.
int64_t stable_id_hash(std::string_view text);
// The first four bytes of the SHA-1 of the text, big-endian.
int64_t field_checksum(std::string_view text);
// A deck object (14 members) as compact JSON with keys in ascending order.
std::string build_deck_json(int64_t deck_id, std::string_view name, int64_t now);

struct PackageNote {
  std::vector<std::string> fields;  // in the note type's field order
  int64_t model_id = 0;
  // The note's UID as built, before uid_field: ids, guid, sfld and csum derive from it, so a
  // note keeps its identity in Anki whatever its field needs escaped.
  std::string key;
};

struct PackageMedia {
  std::string file_name;  // the name in "[sound:{}]"
  std::filesystem::path source;
  bool operator==(const PackageMedia&) const = default;
};

// Creates the collection database at `file` (which must not exist) in one transaction. A note
// whose note id, card id or guid is taken by an earlier note gets the next free value, so no
// note is lost or merged and the same list always gets the same ids. Throws the database text.
void write_collection(const std::filesystem::path& file, const std::string& deck_name, int64_t deck_id,
                      const std::vector<PackageNote>& notes, AnkiNoteType type);

// Writes the package to `output`: the archive is built in a side file in the same folder, flushed
// and renamed over `output`; on failure the side file is removed and `output` is untouched.
// Entries are stored uncompressed. Throws the system's text ("No such file or directory (os
// error 2)") or the ZIP writer's.
void write_apkg_zip(const std::filesystem::path& output, const std::filesystem::path& collection,
                    const std::vector<PackageMedia>& media);

}  // namespace anki
