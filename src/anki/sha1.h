#pragma once
// SHA-1 of a text, for the field checksums and phrase UIDs. The shell's digest service takes it
// over once that service exists on main; until then this is the one place that computes it.

#include <array>
#include <cstdint>
#include <string_view>

namespace anki {

std::array<uint8_t, 20> sha1(std::string_view bytes);

}  // namespace anki
