#pragma once
// The embedded correction tables, one JSON text per language code (generated from
// corrections/*.json at build time).

#include <span>
#include <string_view>

namespace japanese {

struct CorrectionText {
  std::string_view code;
  std::string_view json;
};
std::span<const CorrectionText> correction_texts();

}  // namespace japanese
