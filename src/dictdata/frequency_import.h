#pragma once
// Frequency lists from Yomitan term meta banks: the "freq" rows, one rank per (term, reading).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictdata/import_frame.h"
#include "shell/json.h"

namespace dictdata {

struct YomitanFrequency {
  std::string term;
  std::optional<std::string> reading;
  int64_t rank = 0;
  std::optional<std::string> display;
};

struct RankValue {
  int64_t rank = 0;
  std::optional<std::string> display;
};

std::optional<RankValue> parse_frequency_value(const shell::Json& value);
std::vector<YomitanFrequency> parse_term_meta_bank(std::string_view text);

void import_frequency_list(const ImportContext& ctx, const std::string& path, const std::string& source_lang,
                           const BuildHooks& hooks);

}  // namespace dictdata
