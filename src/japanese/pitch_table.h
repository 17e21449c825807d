#pragma once
// Reading the JMdict `pitch` table, apart from the process-wide map it fills.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "japanese/japanese.h"

namespace japanese {

// Keyed by pitch_key(lemma, reading).
using PitchMap = std::unordered_map<std::string, PitchEntry>;
std::string pitch_key(std::string_view lemma, std::string_view reading);

// The accent positions of a `positions` text: the comma-separated pieces that are whole numbers
// 0..255 (digits, an optional leading '+'), in order.
std::vector<uint8_t> parse_pitch_positions(std::string_view text);

// The map of a JMdict file; none when the file or its table is missing, when it cannot be read
// (one line on stderr) or when no row has a usable position.
std::optional<PitchMap> read_pitch_table(const std::filesystem::path& jmdict_db);

}  // namespace japanese
