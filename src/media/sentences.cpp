// Re-cutting recognised segments into sentences, and the clean-up of sentence text.
//
// The recogniser's segments follow its 30-second windows, not the speaker: a sentence ends at a
// word whose last character is sentence punctuation, except English-style function words ("it.",
// "I.") and ellipses, which mostly mark a sentence that goes on.

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include <unicode/uchar.h>

#include "media/sentences.h"
#include "shell/unicode.h"

namespace media {

namespace {

constexpr float kMinDuration = 0.01f;

// Languages whose punctuation always ends a sentence: the function-word rule is English-shaped.
constexpr std::array<std::string_view, 9> kExemptLanguages = {"ja", "zh", "ko", "ar", "he", "fa", "ur", "hi", "th"};

constexpr std::array<std::string_view, 26> kFunctionWords = {
    "a",  "i",   "an",  "or",  "so",  "it",  "we",  "he",  "in",  "on",   "at",   "by",   "to",
    "of", "the", "and", "but", "nor", "yet", "its", "she", "for", "they", "with", "from", "just"};

constexpr std::array<std::string_view, 5> kFillerWords = {"um", "uh", "er", "hm", "hmm"};

bool is_sentence_punctuation(char32_t c) {
  switch (c) {
    case U'.':
    case U'!':
    case U'?':
    case U'\u061F':
    case U'\u3002':
    case U'\uFF01':
    case U'\uFF1F':
      return true;
    default:
      return false;
  }
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The letters (Unicode Alphabetic) of a word, lower-cased, so that "It." names the word "it".
std::string letter_form(std::string_view word) {
  std::string letters;
  for (size_t i = 0; i < word.size();) {
    size_t start = i;
    std::optional<char32_t> c = shell::decode_code_point(word, i);
    if (c && u_isUAlphabetic(static_cast<UChar32>(*c))) letters.append(word.substr(start, i - start));
  }
  return shell::lower_case(letters);
}

bool ends_sentence(const TranscriptWord& word, std::string_view lang) {
  std::string_view trimmed = shell::trim_white_space(word.word);
  if (trimmed.empty()) return false;
  if (trimmed.size() > 2 && trimmed.ends_with("...")) return false;  // an ellipsis goes on
  if (!is_sentence_punctuation(shell::last_code_point(trimmed))) return false;
  if (contains(kExemptLanguages, lang)) return true;
  std::string letters = letter_form(word.word);
  bool function_word = !letters.empty() && letters.size() <= 4 && contains(kFunctionWords, letters);
  return !function_word;
}

// A word character for the stage-direction rule: ASCII letters and digits, and any byte of a
// multi-byte character (letters of other scripts; punctuation outside ASCII is rare there).
bool is_word_byte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u);
}

// The end of the stage direction whose opening stars end at `open`: the last "*" of the first
// run of stars that ends a word (a word character before it, none after it); npos when there
// is none. "f***ing" holds no such run, so a censored word neither opens nor closes one.
size_t stage_direction_end(std::string_view s, size_t open) {
  for (size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] != '*') continue;
    size_t last = i;
    while (last + 1 < s.size() && s[last + 1] == '*') ++last;
    bool ends_word = is_word_byte(s[i - 1]) && (last + 1 == s.size() || !is_word_byte(s[last + 1]));
    if (ends_word) return last;
    i = last;
  }
  return std::string_view::npos;
}

// Removes "(...)", "[...]" and "*...*" spans. An unclosed "(" or "[" removes the rest. A "*"
// opens a stage direction only where it starts a word ("*laughs*"), and the direction ends at a
// "*" that ends one; any other "*" is text, since a censored word ("f***ing") is no remark.
std::string remove_spans(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '*') {
      size_t run_end = i;
      while (run_end + 1 < s.size() && s[run_end + 1] == '*') ++run_end;
      bool starts_word = (i == 0 || !is_word_byte(s[i - 1])) && run_end + 1 < s.size() && is_word_byte(s[run_end + 1]);
      size_t close = starts_word ? stage_direction_end(s, run_end) : std::string_view::npos;
      if (close == std::string_view::npos) out.append(s.substr(i, run_end - i + 1));
      i = close == std::string_view::npos ? run_end : close;
      continue;
    }
    char closer = c == '(' ? ')' : c == '[' ? ']' : '\0';
    if (!closer) {
      out += c;
      continue;
    }
    size_t close = s.find(closer, i + 1);
    if (close == std::string_view::npos) break;
    i = close;
  }
  return out;
}

std::string remove_music_signs(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.substr(i, 3) == "\u266A" || s.substr(i, 3) == "\u266B") {
      i += 3;
      continue;
    }
    out += s[i++];
  }
  return out;
}

std::string join(const std::vector<std::string_view>& pieces) {
  std::string out;
  for (std::string_view p : pieces) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::string clean_english(const std::string& text) {
  std::vector<std::string_view> kept;
  for (std::string_view token : shell::split_white_space(text))
    if (!contains(kFillerWords, letter_form(token))) kept.push_back(token);
  std::string without_fillers = join(kept);

  std::vector<std::string_view> rebuilt;
  for (std::string_view token : shell::split_white_space(without_fillers)) {
    if (token == "," && !rebuilt.empty() && rebuilt.back().ends_with(",")) continue;
    rebuilt.push_back(token);
  }
  std::string joined = join(rebuilt);
  std::string_view rest(joined);
  while (rest.starts_with(',')) rest.remove_prefix(1);
  return std::string(shell::trim_white_space_start(rest));
}

std::string_view strip_ellipses(std::string_view s) {
  s = shell::trim_white_space(s);
  if (s.starts_with("...")) s.remove_prefix(3);
  s = shell::trim_white_space_start(s);
  if (s.starts_with("..")) s.remove_prefix(2);
  s = shell::trim_white_space_start(s);
  if (s.ends_with("...")) s.remove_suffix(3);
  s = shell::trim_white_space_end(s);
  if (s.ends_with("..")) s.remove_suffix(2);
  return shell::trim_white_space_end(s);
}

}  // namespace

std::vector<size_t> sentence_end_indices(const std::vector<TranscriptWord>& words, std::string_view lang) {
  std::vector<size_t> ends;
  for (size_t i = 0; i < words.size(); ++i)
    if (ends_sentence(words[i], lang)) ends.push_back(i);
  return ends;
}

std::string clean_sentence_text(std::string_view input, std::string_view lang) {
  std::string text = remove_music_signs(remove_spans(input));
  text = join(shell::split_white_space(text));
  if (lang == "en") text = clean_english(text);
  return std::string(strip_ellipses(text));
}

std::vector<TranscriptSegment> split_into_sentences(float start, float end, std::string text,
                                                    std::vector<TranscriptWord> words, std::string_view lang) {
  const size_t n = words.size();
  auto whole = [&]() {
    float speech_start = words.empty() ? start : words.front().start;
    std::vector<TranscriptSegment> one;
    one.push_back({std::move(text), start, end, speech_start, std::move(words)});
    return one;
  };

  std::vector<size_t> ends = sentence_end_indices(words, lang);
  bool ends_early = std::any_of(ends.begin(), ends.end(), [&](size_t k) { return k + 1 < n; });
  if (!ends_early) return whole();

  std::vector<TranscriptSegment> out;
  size_t i = 0;
  auto add_sentence = [&](size_t k, bool final_piece) {
    std::string raw;
    for (size_t w = i; w <= k; ++w) raw += words[w].word;
    std::string cleaned = clean_sentence_text(shell::trim_white_space(raw), lang);
    if (!cleaned.empty()) {
      float seg_start = start;
      if (final_piece || !out.empty()) seg_start = std::fmax(words[i - 1].end, start);
      float seg_end = std::fmax(words[k].end, seg_start + kMinDuration);
      std::vector<TranscriptWord> sentence_words(words.begin() + static_cast<ptrdiff_t>(i),
                                                 words.begin() + static_cast<ptrdiff_t>(k) + 1);
      out.push_back({std::move(cleaned), seg_start, seg_end, words[i].start, std::move(sentence_words)});
    }
    i = k + 1;
  };
  for (size_t k : ends) add_sentence(k, false);
  if (i < n) add_sentence(n - 1, true);
  if (out.empty()) return whole();
  return out;
}

std::vector<TranscriptWord> split_japanese_words(const Integrations& hooks, std::string_view text, float start,
                                                 float end) {
  std::vector<db::JaToken> tokens;
  try {
    tokens = hooks.tokenize_ja(text);
  } catch (const std::exception&) {
    return {};  // no analyser: the caller keeps one word for the whole text
  }
  if (tokens.empty()) return {};
  size_t total = 0;
  for (const auto& t : tokens) total += shell::code_point_count(t.surface);
  const double n = total == 0 ? 1.0 : static_cast<double>(total);
  float span = end - start;
  if (std::isnan(span) || span < kMinDuration) span = kMinDuration;
  std::vector<TranscriptWord> words;
  size_t before = 0;
  for (auto& t : tokens) {
    size_t length = shell::code_point_count(t.surface);
    float w_start = start + static_cast<float>(before / n) * span;
    float w_end = start + static_cast<float>((before + length) / n) * span;
    // The reading shown above the word: that of the text as spoken (食べた: たべた).
    words.push_back({std::move(t.surface), w_start, w_end, std::move(t.surface_reading)});
    before += length;
  }
  return words;
}

}  // namespace media
