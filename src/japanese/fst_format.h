#pragma once
// Constants of the .fst node encoding, shared by the reader and the pack writer.

#include <cstdint>
#include <string_view>

namespace japanese::fst {

inline constexpr int64_t kHeaderSize = 16;
// Nodes with more transitions than this carry a 256-byte input index (version 2 and up).
inline constexpr size_t kIndexThreshold = 32;
// Inputs that a state byte can name in six bits: value v stands for entry v-1.
inline constexpr std::string_view kCommonInputs = "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";
static_assert(kCommonInputs.size() == 63);

}  // namespace japanese::fst
