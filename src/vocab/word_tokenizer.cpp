// The word pattern is a letter followed by the longest run of letters and joiners (', U+2018,
// U+2019, hyphen-minus). A regular expression of the form L[L J]*(?:J L+)* gives exactly these
// matches, since the trailing group can never lengthen a run that already takes every joiner;
// a hand-written scan over code points finds them in one pass with no backtracking.

#include <unordered_set>

#include <unicode/uchar.h>

#include "shell/unicode.h"
#include "vocab/vocab.h"

namespace vocab {
namespace {

// An ill-formed byte decodes to nothing: neither letter nor joiner.
bool is_letter(std::optional<char32_t> cp) {
  if (!cp) return false;
  auto c = static_cast<UChar32>(*cp);
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
}

bool is_joiner(std::optional<char32_t> c) { return c == U'\'' || c == U'-' || c == U'\u2018' || c == U'\u2019'; }

// Calls `on_word` with each match of the word pattern, in text order.
template <class OnWord>
void scan_words(std::string_view text, OnWord on_word) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    if (!is_letter(shell::decode_code_point(text, pos))) continue;
    size_t end = pos;
    while (end < text.size()) {
      size_t next = end;
      std::optional<char32_t> c = shell::decode_code_point(text, next);
      if (!is_letter(c) && !is_joiner(c)) break;
      end = next;
    }
    on_word(text.substr(start, end - start));
    pos = end;
  }
}

// Appends `word` to `out` on its first occurrence only.
struct FirstOccurrences {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;

  void add(std::string word) {
    if (!seen.insert(word).second) return;
    out.push_back(std::move(word));
  }
};

}  // namespace

std::vector<std::string> tokenize_words(std::string_view text) {
  FirstOccurrences words;
  // Final sigma is judged within the match alone, so each match is lower-cased on its own.
  scan_words(text, [&](std::string_view match) { words.add(shell::lower_case(match)); });
  return std::move(words.out);
}

std::vector<std::string> content_words_for_lang(const LanguageSupport& lang_support, std::string_view text,
                                                std::string_view lang) {
  if (!is_japanese_tag(lang)) return tokenize_words(text);
  std::vector<JaToken> tokens;
  try {
    tokens = lang_support.tokenize_ja(text);
  } catch (const std::exception&) {
    // Without the analyser Japanese text is still counted, by its letter runs.
    return tokenize_words(text);
  }
  FirstOccurrences words;
  for (JaToken& token : tokens) {
    if (lang_support.is_function_pos(token.pos)) continue;
    words.add(token.lemma.empty() ? std::move(token.surface) : std::move(token.lemma));
  }
  return std::move(words.out);
}

ReadingAndPos japanese_reading_and_pos(const LanguageSupport& lang_support, std::string_view word,
                                       std::string_view tag) {
  if (!is_japanese_tag(tag)) return {};
  std::vector<JaToken> tokens;
  try {
    tokens = lang_support.tokenize_ja(word);
  } catch (const std::exception&) {
    return {};  // a word is saved without a reading rather than refused
  }
  if (tokens.empty()) return {};
  // The lemma is the whole word where the analyser cuts it alone but has it whole (関する, cut as
  // 関|する): so is its reading.
  if (tokens.size() > 1) {
    try {
      if (std::optional<JaToken> whole = lang_support.ja_whole_word(word)) tokens = {std::move(*whole)};
    } catch (const std::exception&) {
    }
  }

  // The longest content token carries the word's reading; on a tie the last one, since a
  // compound's head comes last. A word of function tokens only takes its first token.
  const JaToken* chosen = nullptr;
  int32_t chosen_length = -1;
  for (const JaToken& token : tokens) {
    if (lang_support.is_function_pos(token.pos)) continue;
    int32_t length = 0;
    for (size_t i = 0; i < token.surface.size(); ++i)
      if ((static_cast<unsigned char>(token.surface[i]) & 0xC0) != 0x80) ++length;
    if (length >= chosen_length) {
      chosen = &token;
      chosen_length = length;
    }
  }
  if (!chosen) chosen = &tokens.front();

  ReadingAndPos out;
  if (!chosen->reading.empty()) out.reading = chosen->reading;
  if (!chosen->pos.empty()) out.part_of_speech = chosen->pos;
  return out;
}

}  // namespace vocab
