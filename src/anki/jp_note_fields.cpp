// The fields of the Japanese note types: the headword in Anki's furigana form and the pitch
// accent drawing, beside the shared builders of the vocabulary note.

#include <unicode/utf8.h>

#include <fmt/format.h>

#include "anki/anki.h"
#include "anki/export_rows.h"
#include "anki/note_fields.h"

namespace anki {
namespace {

// Decides how build_jp_reading treats a run: kana must appear in the reading as written, kanji
// receive a part of it, and the rest uses up none of it.
enum class CharClass { Kanji, Kana, Other };

CharClass classify(UChar32 c) {
  // The last two codes are the repeat mark 々 and 〆, which are read like kanji although they lie
  // outside the ideograph blocks.
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || c == 0x3005 || c == 0x3006)
    return CharClass::Kanji;
  // The first range spans hiragana and katakana with the long vowel mark ー; the second is
  // half-width katakana.
  if ((c >= 0x3041 && c <= 0x30FF) || (c >= 0xFF66 && c <= 0xFF9F)) return CharClass::Kana;
  return CharClass::Other;
}

// `text` is a view into the string given to chars_of, so that string must outlive every Char and
// Run made from it.
struct Char {
  UChar32 code;
  std::string_view text;
};

std::vector<Char> chars_of(std::string_view s) {
  std::vector<Char> out;
  int32_t i = 0;
  const auto size = static_cast<int32_t>(s.size());
  while (i < size) {
    int32_t start = i;
    UChar32 c = 0;
    // Moves `i` by at least one byte even on malformed UTF-8, where `c` turns negative, so the
    // loop always ends and the bytes stay in `text`.
    U8_NEXT(s.data(), i, size, c);
    out.push_back({c, s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start))});
  }
  return out;
}

// Katakana shifted to hiragana; every other character kept.
std::vector<UChar32> normalise(const std::vector<Char>& chars) {
  std::vector<UChar32> out;
  out.reserve(chars.size());
  // The two blocks lie 0x60 apart: ア U+30A2 becomes あ U+3042. Word and reading both pass through
  // here, so a katakana word matches a hiragana reading.
  for (const Char& c : chars) out.push_back(c.code >= 0x30A1 && c.code <= 0x30F6 ? c.code - 0x60 : c.code);
  return out;
}

// Encodes the half-open range [from, to); a code that is not a valid character is left out.
std::string encode(const std::vector<UChar32>& codes, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    char buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, codes[i], error);
    if (!error) out.append(buf, static_cast<size_t>(len));
  }
  return out;
}

struct Run {
  CharClass kind;
  std::vector<Char> chars;
  std::string text() const {
    std::string out;
    for (const Char& c : chars) out += c.text;
    return out;
  }
};

// Splits at each change of class, so neighbouring runs always differ in kind: 食べ物 gives 食, べ, 物.
std::vector<Run> runs_of(std::string_view word) {
  std::vector<Run> runs;
  for (const Char& c : chars_of(word)) {
    CharClass kind = classify(c.code);
    if (runs.empty() || runs.back().kind != kind) runs.push_back({kind, {}});
    runs.back().chars.push_back(c);
  }
  return runs;
}

// Where `needle` first occurs in `hay` at or after `from`.
std::optional<size_t> find_from(const std::vector<UChar32>& hay, const std::vector<UChar32>& needle, size_t from) {
  if (needle.empty() || needle.size() > hay.size()) return std::nullopt;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (std::equal(needle.begin(), needle.end(), hay.begin() + static_cast<std::ptrdiff_t>(i))) return i;
  return std::nullopt;
}

// Small っ is not listed because it counts as a mora of its own, while these merge with the kana
// before them.
bool is_small_kana(std::string_view c) {
  static constexpr std::string_view kSmall[] = {"ぁ", "ぃ", "ぅ", "ぇ", "ぉ", "ゃ", "ゅ", "ょ", "ゎ",
                                                "ァ", "ィ", "ゥ", "ェ", "ォ", "ャ", "ュ", "ョ", "ヮ"};
  for (std::string_view s : kSmall)
    if (c == s) return true;
  return false;
}

}  // namespace

// Walks the runs with `p` as the position in the reading. For 食べ物 and たべもの, 食 takes た up to the べ
// that follows, べ matches itself, and 物 takes the remaining もの, giving "食[た]べ 物[もの]". Whenever the
// parts do not line up, the whole word gets the whole reading.
std::string build_jp_reading(std::string_view word, const std::optional<std::string>& reading) {
  if (word.empty()) return "";
  const std::vector<Run> runs = runs_of(word);
  bool has_kanji = false;
  for (const Run& r : runs) has_kanji = has_kanji || r.kind == CharClass::Kanji;
  if (!reading || reading->empty() || !has_kanji) return std::string(word);

  // Uses the reading as stored, not its hiragana form.
  std::string fallback = fmt::format("{}[{}]", word, *reading);
  const std::vector<UChar32> read = normalise(chars_of(*reading));
  struct Segment {
    std::string text;
    std::optional<std::string> ruby;
  };
  std::vector<Segment> segments;
  size_t p = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    if (run.kind == CharClass::Other) {
      segments.push_back({run.text(), std::nullopt});
      continue;
    }
    if (run.kind == CharClass::Kana) {
      std::vector<UChar32> kana = normalise(run.chars);
      if (p + kana.size() > read.size() ||
          !std::equal(kana.begin(), kana.end(), read.begin() + static_cast<std::ptrdiff_t>(p)))
        return fallback;
      segments.push_back({run.text(), std::nullopt});
      p += kana.size();
      continue;
    }
    // The next kana run, even past a run of other characters, marks where this kanji's reading has
    // to stop.
    const Run* anchor = nullptr;
    for (size_t k = r + 1; k < runs.size() && !anchor; ++k)
      if (runs[k].kind == CharClass::Kana) anchor = &runs[k];
    if (!anchor) {
      // Reached when an earlier kanji run already took the rest, as with two kanji runs split only
      // by a symbol.
      if (p >= read.size()) return fallback;
      segments.push_back({run.text(), encode(read, p, read.size())});
      p = read.size();
      continue;
    }
    auto at = find_from(read, normalise(anchor->chars), p);
    // Kanji must receive at least one kana. For 母は read はは, the first は is found at once, so the
    // result is "母は[はは]".
    if (!at || *at == p) return fallback;
    segments.push_back({run.text(), encode(read, p, *at)});
    // Stops at the anchor, not after it; the kana run checks and consumes it on its own turn.
    p = *at;
  }
  // Leftover reading means a bad match: 食べ with たべる ends at 2 of 3 and becomes "食べ[たべる]".
  if (p != read.size()) return fallback;

  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    if (!s.ruby) {
      out += s.text;
      continue;
    }
    // In Anki's syntax the ruby covers everything back to the last space, so plain text before a
    // kanji run must be cut off by one.
    if (i > 0 && !segments[i - 1].ruby) out += ' ';
    out += fmt::format("{}[{}]", s.text, *s.ruby);
  }
  return out;
}

// Draws only the first of the listed accents. The number of points comes from `mora_count`, not
// from the reading's length.
std::string render_pitch_svg(std::string_view reading, const std::vector<uint32_t>& positions, uint8_t mora_count) {
  if (reading.empty() || positions.empty() || mora_count == 0) return "";
  const uint32_t a = positions.front();
  const uint32_t n = mora_count;

  std::vector<std::string> morae;
  for (const Char& c : chars_of(reading)) {
    // きょう becomes the two morae きょ and う.
    if (is_small_kana(c.text) && !morae.empty()) morae.back() += c.text;
    else morae.emplace_back(c.text);
  }

  struct Point {
    uint32_t x, y;
    const std::string* label;
  };
  std::vector<Point> points;
  for (uint32_t j = 1; j <= n; ++j) {
    // Accent 0 starts low and stays high, 1 is high on the first mora only, and a larger value is
    // high from mora 2 to that mora: 3 in a word of 4 gives low, high, high, low.
    bool high = a == 0 ? j > 1 : a == 1 ? j == 1 : (j >= 2 && j <= a);
    // Each mora is centred in a column 16 wide, and a smaller y is higher. Labels point into
    // `morae`, which must not change from here on; a mora the reading does not supply gets a dot
    // without a label.
    points.push_back({16 * j - 8, high ? 6u : 18u, j <= morae.size() ? &morae[j - 1] : nullptr});
  }
  // When the drop comes after the last mora, the word alone cannot show it, so a hollow low point
  // is added. For n = 2 it sits at x = 40 and the width grows from 48 to 64.
  const bool particle = a == n;
  const uint32_t width = 16 * n + 16 + (particle ? 16 : 0);

  std::string svg =
      fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="36" viewBox="0 0 {0} 36">)", width);
  std::string coords;
  for (const Point& p : points) coords += fmt::format("{}{},{}", coords.empty() ? "" : " ", p.x, p.y);
  if (particle) coords += fmt::format(" {},18", 16 * n + 8);
  svg += fmt::format(
      R"(<polyline points="{}" fill="none" stroke="currentColor" stroke-width="1.25" stroke-linecap="round" stroke-linejoin="round" opacity="0.55"/>)",
      coords);
  for (const Point& p : points) svg += fmt::format(R"(<circle cx="{}" cy="{}" r="3" fill="currentColor"/>)", p.x, p.y);
  if (particle)
    svg += fmt::format(
        R"(<circle cx="{}" cy="18" r="3" fill="none" stroke="currentColor" stroke-width="1.25" opacity="0.55"/>)",
        16 * n + 8);
  for (const Point& p : points) {
    if (!p.label) continue;
    svg += fmt::format(
        R"(<text x="{}" y="32" text-anchor="middle" font-size="10" fill="currentColor" opacity="0.65">{}</text>)", p.x,
        html_escape(*p.label));
  }
  svg += "</svg>";
  return svg;
}

std::vector<std::string> build_jp_note(const Japanese& japanese, const VocabExportRow& row,
                                       const VocabNoteInput& note) {
  std::optional<std::string> sentence_text;
  std::string translation;
  if (note.sentence) {
    sentence_text = note.sentence->sentence;
    translation = html_escape(note.sentence->sentence_translation.value_or(""));
  }
  std::string pitch;
  // Without a reading or a dictionary entry the pitch field stays empty.
  if (row.reading && !row.reading->empty()) {
    if (auto entry = japanese.pitch_accent_lookup(row.word, *row.reading))
      pitch = render_pitch_svg(*row.reading, entry->positions, entry->mora_count);
  }
  // Order is the contract here: values are matched to the note type's fields by position. The
  // pitch drawing goes in unescaped because it is markup, and its labels were escaped when drawn.
  return {uid_field(note.uid),
          html_escape(row.word),
          html_escape(build_jp_reading(row.word, row.reading)),
          html_escape(row.reading.value_or("")),
          format_definition_html(row.definition, row.reading, row.part_of_speech, note.dicts),
          html_escape(row.part_of_speech.value_or("")),
          build_context_html(japanese, sentence_text, row.word, "ja", row.reading, {}),
          translation,
          note.sentence_audio,
          pitch,
          "",
          ""};
}

}  // namespace anki
