#include "vocab/vocab.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vocab {
namespace {

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string to_lower(std::string_view text) {
  // ASCII text lower-cases byte for byte under the default mapping; skipping ICU there keeps the
  // tokenizer fast on Latin text.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
  }
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale "" gives the untailored mapping: full SpecialCasing, Final_Sigma, no Turkish i.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

std::string primary_lang_subtag(std::string_view tag) {
  std::string lowered = to_lower(tag);
  size_t cut = lowered.find_first_of("-_");
  if (cut != std::string::npos) lowered.resize(cut);
  return lowered;
}

}  // namespace vocab
