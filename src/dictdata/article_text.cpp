#include "dictdata/article_text.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "dictdata/dictd.h"
#include "dictdata/dictdata.h"
#include "shell/json.h"
#include "shell/unicode.h"

namespace dictdata {

namespace {

std::string stripped(std::string_view s) { return std::string(shell::trim_white_space(strip_angle_tags(s))); }

// Pango markup (<b>, <i>, <span foreground=...>) around text whose &, < and > are escaped.
std::string markup_text(std::string_view markup) { return decode_character_references(strip_angle_tags(markup)); }

std::optional<char32_t> numeric_reference(std::string_view digits) {
  int base = 10;
  if (digits.starts_with('x') || digits.starts_with('X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  char32_t value = 0;
  for (char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

void add_line_senses(std::string_view text, std::vector<Sense>& senses) {
  for (std::string_view line : shell::split_lines(shell::trim_white_space(text))) {
    std::string_view t = shell::trim_white_space(line);
    if (!t.empty()) senses.push_back({{std::string(t)}, std::nullopt});
  }
}

// The texts between each "<div>" and the next "</div>", stripped and trimmed, non-empty ones kept.
std::vector<std::string> division_texts(std::string_view text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (true) {
    size_t open = text.find("<div>", from);
    if (open == std::string_view::npos) break;
    size_t close = text.find("</div>", open + 5);
    if (close == std::string_view::npos) break;
    std::string inner = stripped(text.substr(open + 5, close - open - 5));
    if (!inner.empty()) out.push_back(std::move(inner));
    from = close + 6;
  }
  return out;
}

// Removes every block from `open` to the first `close` after it, until none is left.
std::string remove_blocks(std::string text, std::string_view open, std::string_view close) {
  while (true) {
    size_t a = text.find(open);
    if (a == std::string::npos) return text;
    size_t b = text.find(close, a + open.size());
    if (b == std::string::npos) return text;
    text.erase(a, b + close.size() - a);
  }
}

void add_block_sense(std::vector<std::string> divisions, std::string lead, std::vector<Sense>& senses) {
  if (divisions.empty()) {
    if (!lead.empty()) senses.push_back({{std::move(lead)}, std::nullopt});
    return;
  }
  if (lead.empty()) senses.push_back({std::move(divisions), std::nullopt});
  else senses.push_back({std::move(divisions), std::move(lead)});
}

// The end of the list item starting at `start` (just after its "<li>"), or npos.
size_t list_item_end(std::string_view text, size_t start) {
  int depth = 1;
  size_t p = start;
  while (p < text.size()) {
    if (text.compare(p, 4, "<li>") == 0) {
      ++depth;
      p += 4;
    } else if (text.compare(p, 5, "</li>") == 0) {
      if (--depth == 0) return p;
      p += 5;
    } else {
      ++p;
    }
  }
  return std::string_view::npos;
}

// "/haʊs/" as it stands, "haʊs" between slashes.
std::string between_slashes(std::string_view text) {
  if (text.size() >= 3 && text.starts_with('/') && text.ends_with('/')) return std::string(text);
  return fmt::format("/{}/", text);
}

// Plain article text. FreeDict's text is read as on the dictd road: its headword line is no
// meaning, and what it names heads the entry as there ("abacus" for the index's "abaci" in
// "abacus /…/ (abaci /…/ <gen>)"). Otherwise a first line that repeats the headword, with or
// without a /transcription/, is the headword line, and every other line one sense.
ArticleFields plain_text_fields(std::string_view text, std::string_view headword) {
  if (std::optional<ArticleFields> freedict = read_freedict_article(text)) return std::move(*freedict);
  ArticleFields out;
  std::vector<std::string_view> lines = shell::split_lines(shell::trim_white_space(text));
  size_t from = 0;
  if (lines.size() > 1 && !headword.empty()) {
    std::string_view first = shell::trim_white_space(lines.front());
    size_t slash = first.find('/');
    std::string_view word = shell::trim_white_space(first.substr(0, slash));
    if (!word.empty() && headword_key(word) == headword_key(headword)) {
      std::string_view rest = slash == std::string_view::npos ? std::string_view() : first.substr(slash);
      if (rest.size() >= 3 && rest.ends_with('/')) out.ipa = std::string(rest);
      from = 1;
    }
  }
  std::vector<Sense> senses;
  for (size_t i = from; i < lines.size(); ++i) add_line_senses(lines[i], senses);
  out.senses = senses_json(senses);
  return out;
}

// Text without its raised and lowered letters' tags: "du<sup>j</sup>ĩn" reads "dujĩn". Such tags
// may come escaped ("&lt;sup&gt;") and turn up only once references are read, so this runs after.
std::string without_script_tags(std::string text) {
  for (std::string_view tag : {"<sup>", "</sup>", "<sub>", "</sub>"})
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at)) text.erase(at, tag.size());
  return text;
}

// The text a line of markup holds inside `open` and `close` when they wrap the whole line and
// nothing else is marked up inside: "<b><big>HISTORIQUE</big></b>".
std::optional<std::string_view> wholly_inside(std::string_view line, std::string_view open, std::string_view close) {
  line = shell::trim_white_space(line);
  if (line.size() < open.size() + close.size() || !line.starts_with(open) || !line.ends_with(close))
    return std::nullopt;
  std::string_view inner = line.substr(open.size(), line.size() - open.size() - close.size());
  if (inner.find('<') != std::string_view::npos) return std::nullopt;
  return inner;
}

// A quotation set in coloured spans: its words, author and place ("<span foreground=…>Il
// fallait…</span>, <span …>RAC.</span>, <span …>Théb. v, 2</span>."). A span left empty (no
// author named) drops with the comma before it, not to read "… place, , Berte".
std::string coloured_line_text(std::string_view line) {
  std::string out;
  size_t p = 0;
  for (size_t open = line.find("<span"); open != std::string_view::npos; open = line.find("<span", p)) {
    const size_t text_from = line.find('>', open);
    const size_t close = text_from == std::string_view::npos ? text_from : line.find("</span>", text_from);
    if (close == std::string_view::npos) break;
    const std::string between = markup_text(line.substr(p, open - p));
    const std::string inner(shell::trim_white_space(markup_text(line.substr(text_from + 1, close - text_from - 1))));
    const bool separator = std::all_of(between.begin(), between.end(), [](char c) { return c == ',' || c == ' '; });
    if (!inner.empty() || !separator) out += between;
    out += inner;
    p = close + 7;
  }
  out += markup_text(line.substr(std::min(p, line.size())));
  return single_spaced(out);
}

// A line that numbers its meanings inline, "1. majetek, jmění firmy; 2. slovesný činný rod": each
// meaning without its number, cut where "; 2. ", "; 3. " … follow in turn. Any other line is one
// meaning ("… adsorpce: 1.fyzikální … 2.chemisorpce" numbers no meanings of the word).
std::vector<std::string> inline_numbered_meanings(const std::string& line) {
  if (!line.starts_with("1. ")) return {line};
  std::vector<std::string> out;
  size_t from = 3;
  for (int next = 2;; ++next) {
    const std::string number = std::to_string(next) + ". ";
    size_t cut = std::string::npos;
    for (size_t semi = line.find(';', from); semi != std::string::npos; semi = line.find(';', semi + 1)) {
      const size_t at = line.find_first_not_of(' ', semi + 1);
      if (at != std::string::npos && line.compare(at, number.size(), number) == 0) {
        cut = semi;
        break;
      }
    }
    out.emplace_back(shell::trim_white_space(std::string_view(line).substr(from, cut - from)));
    if (cut == std::string::npos) break;
    from = line.find(number, cut) + number.size();
  }
  if (out.size() < 2) return {line};
  return out;
}

// Pango markup as StarDict dictionaries set it, XMLittré's the richest:
//   <i><small>(è-spa-s') s. m.</small></i>      the first line, wholly in small italics: the
//                                                 pronunciation in parentheses, then the grammar
//   <b><big>HISTORIQUE</big></b>                 a line in large bold alone: a heading, a tag of
//                                                 the sense under it
//   <span foreground="#0000CD">Un grand…</span>, <span …>RAC.</span>, …
//                                                 a line that opens with coloured text: a
//                                                 quotation, an example of the sense above it
//   every other line                             a sense (czech-cizi's one bold line)
ArticleFields pango_fields(std::string_view markup) {
  ArticleFields out;
  std::vector<Sense> senses;
  std::vector<std::string> headings;  // met since the last sense: tags of the next one
  bool first = true;
  for (std::string_view line : shell::split_lines(markup)) {
    const std::string_view trimmed = shell::trim_white_space(line);
    if (trimmed.empty()) continue;
    const bool head_line = std::exchange(first, false);
    if (auto small = head_line ? wholly_inside(line, "<i><small>", "</small></i>") : std::nullopt) {
      std::string_view grammar = shell::trim_white_space(*small);
      if (grammar.starts_with('(') && grammar.find(')') != std::string_view::npos) {
        // Kept in its parentheses, as a pronunciation between slashes is: how to say the word,
        // not another spelling to find it by ("dan-s'" is no key to "dans").
        const size_t close = grammar.find(')');
        if (close > 1) out.ipa = decode_character_references(grammar.substr(0, close + 1));
        grammar = shell::trim_white_space(grammar.substr(close + 1));
        if (grammar.starts_with(',')) grammar = shell::trim_white_space(grammar.substr(1));
      }
      // A long one holds more than grammar (a conjugation, a definition): it is read as a sense.
      constexpr size_t kLongestGrammar = 40;
      if (grammar.size() > kLongestGrammar)
        senses.push_back({{single_spaced(decode_character_references(grammar))}, std::nullopt});
      else if (!grammar.empty()) out.pos = decode_character_references(grammar);
    } else if (auto heading = wholly_inside(line, "<b><big>", "</big></b>")) {
      const std::string text = single_spaced(decode_character_references(*heading));
      if (!text.empty()) headings.push_back(text);
    } else if (trimmed.starts_with("<span") && !senses.empty() && headings.empty()) {
      const std::string quotation = coloured_line_text(trimmed);
      if (!quotation.empty()) senses.back().examples.push_back(quotation);
    } else {
      const std::string text =
          single_spaced(trimmed.starts_with("<span") ? coloured_line_text(trimmed) : markup_text(line));
      if (text.empty()) continue;
      for (std::string& meaning : inline_numbered_meanings(text))
        senses.push_back({{std::move(meaning)}, std::nullopt});
      senses.back().tags = std::move(headings);
      headings.clear();
    }
  }
  // A heading with nothing under it is kept as a line of its own, and a grammar line with
  // nothing under it is the article ("(lê), pluriel des articles le et la… Voyez LE").
  for (std::string& heading : headings) senses.push_back({{std::move(heading)}, std::nullopt});
  if (senses.empty() && out.pos) senses.push_back({{*std::exchange(out.pos, std::nullopt)}, std::nullopt});
  out.senses = senses_json(senses);
  return out;
}

// A line that is a part of speech alone, set in italics: "<i>adj</i>", "<i>noun</i>".
std::optional<std::string> italic_pos_line(std::string_view line) {
  line = shell::trim_white_space(line);
  if (!line.starts_with("<i>") || !line.ends_with("</i>")) return std::nullopt;
  std::string_view inner = shell::trim_white_space(line.substr(3, line.size() - 7));
  constexpr size_t kLongestPos = 32;
  if (inner.empty() || inner.size() > kLongestPos || inner.find('<') != std::string_view::npos) return std::nullopt;
  if (std::any_of(inner.begin(), inner.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return decode_character_references(inner);
}

// The words of a "Synonyms: glad, content" line, or none when the line is no such line.
std::optional<std::vector<std::string>> synonyms_line(std::string_view line) {
  line = shell::trim_white_space(line);
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string label = shell::ascii_lower_case(shell::trim_white_space(line.substr(0, colon)));
  if (label != "synonyms" && label != "synonym" && label != "syn") return std::nullopt;
  std::vector<std::string> words;
  std::string_view rest = line.substr(colon + 1);
  while (!rest.empty()) {
    size_t cut = rest.find_first_of(",;");
    std::string_view word = shell::trim_white_space(rest.substr(0, cut));
    if (!word.empty()) add_unique(words, word);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  return words;
}

// The lines of an HTML lead block, read as text: split at its line breaks, tags removed,
// references read. A line that is a part of speech alone gives the part of speech, a
// "Synonyms:" line related words, and a numbered line loses its number: the senses are numbered
// where they are shown.
struct HtmlLines {
  std::string text;
  std::optional<std::string> pos;
  std::vector<std::string> related;
};
HtmlLines html_lines(std::string_view block) {
  HtmlLines out;
  size_t p = 0;
  bool first = true;
  while (p <= block.size()) {
    size_t br = block.find("<br", p);
    size_t end = br == std::string_view::npos ? block.size() : br;
    std::string_view raw = block.substr(p, end - p);
    std::string line = without_script_tags(decode_character_references(strip_angle_tags(raw)));
    std::optional<std::string> pos = italic_pos_line(raw);
    std::optional<std::vector<std::string>> synonyms = synonyms_line(line);
    if (pos) {
      if (!out.pos) out.pos = std::move(pos);
    } else if (synonyms) {
      for (const std::string& word : *synonyms) add_unique(out.related, word);
    } else {
      std::string_view trimmed = shell::trim_white_space(line);
      const size_t number = first ? 0 : sense_number_length(trimmed);
      if (number > 0 && number < trimmed.size()) line = std::string(trimmed.substr(number));
      if (!out.text.empty() || !first) out.text += '\n';
      out.text += line;
    }
    first = false;
    if (br == std::string_view::npos) break;
    size_t gt = block.find('>', br);
    p = gt == std::string_view::npos ? block.size() + 1 : gt + 1;
  }
  return out;
}

std::vector<Sense> xdxf_senses(std::string_view article, std::optional<std::string>& pos,
                               std::optional<std::string>& ipa) {
  pos = first_tag_text(article, "pos");
  if (!pos) pos = first_tag_text(article, "abr");
  if (!pos) pos = first_tag_text(article, "abbr");
  if (auto tr = first_tag_text(article, "tr")) ipa = fmt::format("/{}/", *tr);
  std::vector<Sense> senses;
  for (std::string_view tag : {"dtrn", "def"}) {
    for (const std::string& raw : all_tag_texts(article, tag)) {
      std::string t = stripped(raw);
      if (!t.empty()) senses.push_back({{std::move(t)}, std::nullopt});
    }
    if (!senses.empty()) return senses;
  }
  std::string whole = stripped(article);
  if (!whole.empty()) senses.push_back({{std::move(whole)}, std::nullopt});
  return senses;
}

// One field of an article: its type letter and its bytes.
struct TypedField {
  char type;
  std::string_view content;
};

// A type whose field is sized (four bytes of length before it) rather than ended by a NUL.
bool is_sized_type(unsigned char type) {
  return (type >= 'A' && type <= 'Z') || (type >= 0xC0 && type <= 0xD6) || (type >= 0xD8 && type <= 0xDE);
}

uint32_t read_size(std::string_view bytes, size_t at) {
  uint32_t len = 0;
  for (size_t k = 0; k < 4; ++k) len = (len << 8) | static_cast<unsigned char>(bytes[at + k]);
  return len;
}

// The fields of an article. Without a sequence each field begins with its type letter; with one,
// the letters are the sequence's, in its order, and the last field runs to the article's end
// (neither its NUL nor its size is written). A sized field whose length runs past the end stops
// the walk.
std::vector<TypedField> typed_fields(std::string_view bytes, std::string_view sequence) {
  std::vector<TypedField> fields;
  size_t p = 0;
  auto take = [&](unsigned char type, bool last) {
    if (last) {
      // Text ends at a NUL all the same: a writer that ends its last field with one.
      std::string_view rest = bytes.substr(p);
      if (!is_sized_type(type)) rest = rest.substr(0, rest.find('\0'));
      fields.push_back({static_cast<char>(type), rest});
      p = bytes.size();
    } else if (is_sized_type(type)) {
      if (bytes.size() - p < 4) return false;
      const uint32_t len = read_size(bytes, p);
      if (bytes.size() - p - 4 < len) return false;
      fields.push_back({static_cast<char>(type), bytes.substr(p + 4, len)});
      p += 4 + static_cast<size_t>(len);
    } else {
      const size_t nul = bytes.find('\0', p);
      const size_t end = nul == std::string_view::npos ? bytes.size() : nul;
      fields.push_back({static_cast<char>(type), bytes.substr(p, end - p)});
      p = nul == std::string_view::npos ? bytes.size() : nul + 1;
    }
    return true;
  };
  if (!sequence.empty()) {
    for (size_t i = 0; i < sequence.size() && p < bytes.size(); ++i)
      if (!take(static_cast<unsigned char>(sequence[i]), i + 1 == sequence.size())) break;
    return fields;
  }
  while (p < bytes.size()) {
    const auto type = static_cast<unsigned char>(bytes[p++]);
    if (!take(type, false)) break;
  }
  return fields;
}

// Whether a text is written in kana alone (a Japanese reading): ひらがな, カタカナ, ー and ・.
bool is_kana(std::string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size();) {
    const uint32_t cp = shell::next_code_point(text, i);
    if (!(cp >= 0x3041 && cp <= 0x309F) && !(cp >= 0x30A0 && cp <= 0x30FF) && !(cp >= 0x31F0 && cp <= 0x31FF))
      return false;
  }
  return true;
}

// The letters and digits of `text` as dictd's index files its words: dictfmt leaves out the
// numbers that are neither ("D²-statistic" is filed as "dstatistic", "Fellini’s '8 ½'" as
// "fellinis 8"), so they count on neither side of a comparison with an index word.
std::string index_letters(std::string_view text) {
  const std::string letters = shell::bare_letters(text);
  std::string out;
  out.reserve(letters.size());
  for (size_t i = 0; i < letters.size();) {
    const size_t start = i;
    if (shell::is_letter_or_digit(shell::next_code_point(letters, i))) out.append(letters, start, i - start);
  }
  return out;
}

// Whether the first line of a plain article (with the lines a long headword wraps onto) begins
// with the headword, spelt as the index has it or with other case, accents and punctuation
// ("er/sie hat/hatte gefochten" for "ersie hathatte gefochten"), up to a word's end: the article
// is then laid out as dictd's are, a headword line first.
bool opens_with_headword(std::string_view text, std::string_view headword) {
  const std::string word = index_letters(headword);
  if (word.empty()) return false;
  std::string_view line = shell::trim_white_space(text);
  // A long headword (a whole example sentence) wraps onto unindented lines before the blank or
  // indented line under it, as dictd's index gives it whole: those lines are the headword too.
  size_t end = line.find('\n');
  while (end != std::string_view::npos && end + 1 < line.size() && !shell::is_ascii_white_space(line[end + 1]))
    end = line.find('\n', end + 1);
  line = line.substr(0, end);
  constexpr size_t kLongestHead = 256;
  if (line.size() > kLongestHead) line = shell::utf8_prefix(line, kLongestHead);
  auto at_word_end = [&](size_t at) {
    return at == line.size() || std::string_view(" \t\n/,;:([{<\\\"").find(line[at]) != std::string_view::npos;
  };
  for (size_t at = 1; at <= line.size(); ++at) {
    if (!at_word_end(at) || (at < line.size() && at_word_end(at - 1))) continue;
    const std::string letters = index_letters(line.substr(0, at));
    if (letters == word) return true;
    if (letters.size() > word.size() + 8) return false;  // past the headword: no later cut can match
  }
  return false;
}

// Whether the text at `at` is a dictd article that dictd2dic wrote without its headword line, as
// it does where that line is the index word itself, in the layout of TU Chemnitz's German–English
// dictionary: the line that followed the headword (blank, or a note indented by one space:
// " {adj}", " (Arbeiter)", " [ugs.]"), then the translation indented by three. A long note wraps
// onto unindented lines before it (" (Ausdruck einer möglichen Denkvariante für einen
// unbekannten\nSachverhalt)").
bool opens_cut_article(std::string_view article, size_t at) {
  size_t end = article.find('\n', at);
  if (end == std::string_view::npos) return false;
  const std::string_view first = article.substr(at, end - at);
  const bool note = first.size() >= 2 && first[0] == ' ' && !shell::is_ascii_white_space(first[1]);
  if (!first.empty() && !note) return false;
  constexpr int kNoteLines = 3;
  for (int wrapped = 0; note && wrapped < kNoteLines; ++wrapped) {
    if (end + 1 >= article.size() || shell::is_ascii_white_space(article[end + 1])) break;
    end = article.find('\n', end + 1);
    if (end == std::string_view::npos) return false;
  }
  const std::string_view next = article.substr(end + 1);
  return next.size() > 3 && next.starts_with("   ") && !shell::is_ascii_white_space(next[3]);
}

// Whether the text at `at` opens an article of `headword` in TU Chemnitz's layout: a line that
// opens with the word, then a note indented by one space or a blank line, then the translation
// indented by three. Told by its first lines alone: a line the source leaves unindented under the
// translation ("(prepositive)") makes the article no FreeDict one, and its head is the word's all
// the same ("08/15-" for "0815").
bool opens_headed_article(std::string_view article, size_t at, std::string_view headword) {
  const size_t end = article.find('\n', at);
  return end != std::string_view::npos && opens_cut_article(article, end + 1) &&
         opens_with_headword(article.substr(at), headword);
}

// How a dictd article is laid out, to tell the next article of a joined one from a paragraph.
enum class Layout { FreeDict, Webster, Other };

Layout layout_of(std::string_view article) {
  if (read_freedict_article(article)) return Layout::FreeDict;
  if (read_webster_article(article)) return Layout::Webster;
  return Layout::Other;
}

// Whether the article's first line is a headword line of `headword` in the given layout: in
// FreeDict's, one that opens with the word or names it as one of its forms; in the 1913
// Webster's, one that opens with it; else a line that is the word alone, with or without a
// /transcription/.
bool headed_by(std::string_view article, std::string_view headword, Layout layout) {
  const std::string key = headword_key(headword);
  if (key.empty()) return false;
  switch (layout) {
    case Layout::FreeDict: {
      // The word, or any form the headword line gives, with its /transcription/: "Abgemacht!
      // /ˈapɡəmˌaxt/", "bellum" in "bellus /…/ (bella /…/ <f>, bellum /…/ <n>)". An article of a
      // headword line and one translation shows nothing else of the layout.
      const std::string_view line = article.substr(0, article.find('\n'));
      const std::string letters = shell::bare_letters(headword);
      for (size_t at = line.find(" /"); at != std::string_view::npos; at = line.find(" /", at + 2)) {
        if (line.find('/', at + 2) == std::string_view::npos) break;
        // The form after the last "(" or ",", or all before the transcription ("Daraus geht
        // hervor, dass …").
        const size_t cut = line.find_last_of("(,", at);
        for (const size_t from : {size_t{0}, cut == std::string_view::npos ? size_t{0} : cut + 1}) {
          const std::string_view form = shell::trim_white_space(line.substr(from, at - from));
          if (headword_key(form) == key || (!letters.empty() && shell::bare_letters(form) == letters)) return true;
        }
      }
      const std::optional<ArticleFields> fields = read_freedict_article(article);
      if (!fields) return false;
      if (opens_with_headword(article, headword)) return true;
      auto names = [&](const std::vector<std::string>& forms) {
        return std::any_of(forms.begin(), forms.end(),
                           [&](const std::string& form) { return headword_key(form) == key; });
      };
      return names(fields->headwords) || names(fields->head_line_forms);
    }
    case Layout::Webster:
      return opens_with_headword(article, headword) && read_webster_article(article);
    case Layout::Other: {
      std::string_view first = shell::trim_white_space(article.substr(0, article.find('\n')));
      return headword_key(shell::trim_white_space(first.substr(0, first.find('/')))) == key;
    }
  }
  return false;
}

// Whether an indented paragraph opens an article of `headword` all the same: FreeDict's
// Japanese headword lines begin with blanks before their priority marks and notes
// (" [news1]  [nf23]  締め /mˈe̞/, 〆 /…/", " (ateji (phonetic) reading)  嗚呼 /…/").
bool indented_headword_line(std::string_view paragraph, std::string_view headword) {
  const std::string_view text = shell::trim_white_space_start(paragraph);
  if (text.size() == paragraph.size() || !(text.starts_with('[') || text.starts_with('(')) ||
      text.substr(0, text.find('\n')).find(" /") == std::string_view::npos)
    return false;
  return layout_of(text) == Layout::FreeDict && headed_by(text, headword, Layout::FreeDict);
}

// Plain article text (types 'm' and 'l'). An article that opens with its headword, or whose
// indented body follows no headword line, is laid out as dictd's articles are and read by the
// same reader, so the same text reads the same whatever file it came in; otherwise each line is
// one meaning.
ArticleFields plain_article_fields(std::string_view text, std::string_view headword) {
  // dictd's article without its "headword\n" (as the dictd converter writes it): the rest of the
  // article, indented or after a blank line, under the entry's headword.
  if (!headword.empty() && !shell::trim_white_space(text).empty() &&
      (text.starts_with(' ') || text.starts_with('\t') || text.starts_with('\n')) &&
      !indented_headword_line(text, headword))
    return parse_dictd(std::string(headword) + "\n" + std::string(text));
  if (opens_with_headword(text, headword) || indented_headword_line(text, headword)) return parse_dictd(text);
  // A sub-entry's article is another word's, in the 1913 Webster's layout: read as on the dictd
  // road.
  if (std::optional<ArticleFields> webster = read_webster_article(text)) return std::move(*webster);
  return plain_text_fields(text, headword);
}

// The parenthesised groups a line of Japanese-English meanings begins with ("(v1,vt) (1) to
// eat"), and the rest of the line.
std::pair<std::vector<std::string_view>, std::string_view> leading_groups(std::string_view line) {
  std::vector<std::string_view> groups;
  while (line.starts_with('(')) {
    const size_t close = line.find(')');
    if (close == std::string_view::npos) break;
    groups.push_back(line.substr(1, close - 1));
    line = shell::trim_white_space(line.substr(close + 1));
  }
  return {groups, line};
}

bool is_number(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// EDICT's part-of-speech codes ("n", "v5k-s", "adj-na"); its other groups are labels (iK, uk,
// ateji, arch, abbr).
bool is_edict_pos_code(std::string_view code) {
  static constexpr std::string_view kCodes[] = {
      "adj",       "adj-f", "adj-i", "adj-ix", "adj-kari", "adj-ku", "adj-na",  "adj-nari", "adj-no", "adj-pn",
      "adj-shiku", "adj-t", "adv",   "adv-n",  "adv-to",   "aux",    "aux-adj", "aux-v",    "conj",   "cop",
      "cop-da",    "ctr",   "exp",   "int",    "iv",       "n",      "n-adv",   "n-pr",     "n-pref", "n-suf",
      "n-t",       "num",   "pn",    "pref",   "prt",      "suf",    "unc",     "v-unspec", "vi",     "vk",
      "vn",        "vr",    "vs",    "vs-c",   "vs-i",     "vs-s",   "vt",      "vz"};
  if (std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes)) return true;
  // The verb classes: v1, v1-s, v2a-s, v4h, v5k-s, v5aru, v5r-i...
  if (code.size() < 2 || code[0] != 'v' || code[1] < '1' || code[1] > '5') return false;
  return std::all_of(code.begin() + 2, code.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// A group of part-of-speech codes alone ("v1,vt"), not a label ("iK", "uk") or a number.
bool is_edict_pos_group(std::string_view group) {
  if (group.empty()) return false;
  for (size_t from = 0;;) {
    const size_t comma = group.find(',', from);
    if (!is_edict_pos_code(shell::trim_white_space(group.substr(from, comma - from)))) return false;
    if (comma == std::string_view::npos) return true;
    from = comma + 1;
  }
}

// Meanings of a Japanese-English dictionary made from EDICT, one gloss a line: "(n) (1) cat", a
// line with only more glosses of that meaning, "(P)" (the mark of a common word, no meaning), and
// after a blank line another reading of the same spelling with its own meanings ("ねこま" then
// "(n) (arch) cat"). A group of part-of-speech codes is the entry's part of speech, a number
// starts a meaning, every other group is a label of the meaning (abbr, uk, arch, and iK or ateji
// before the part of speech); another reading becomes a label of the meanings under it.
ArticleFields edict_meanings(std::string_view text) {
  ArticleFields out;
  std::vector<Sense> senses;
  std::optional<std::string> reading;  // another reading, for the meanings that follow it
  bool new_block = true;
  for (std::string_view raw : shell::split_lines(text)) {
    const std::string_view line = shell::trim_white_space(raw);
    if (line.empty() || line == "(P)") continue;
    if (is_kana(line)) {
      reading = std::string(line);
      new_block = true;
      continue;
    }
    auto [groups, rest] = leading_groups(line);
    const auto number = std::find_if(groups.begin(), groups.end(), is_number);
    const auto pos = std::find_if(groups.begin(), number, is_edict_pos_group);
    const bool labelled = number != groups.begin();
    const bool starts_sense = new_block || number != groups.end() || labelled;
    if (rest.empty() && groups.empty()) continue;
    if (!starts_sense && !senses.empty()) {
      senses.back().glosses.emplace_back(line);
      continue;
    }
    Sense sense{{}, std::nullopt};
    if (pos != number && !out.pos) out.pos = std::string(*pos);
    for (auto group = groups.begin(); group != groups.end(); ++group)
      if (group != pos && !is_number(*group)) add_unique(sense.tags, *group);
    if (reading) add_unique(sense.tags, *reading);
    if (rest.empty()) continue;
    sense.glosses.emplace_back(rest);
    senses.push_back(std::move(sense));
    new_block = false;
  }
  out.senses = senses_json(senses);
  return out;
}

// MediaWiki text as text: "[[target|shown]]" reads "shown", "[[word]]" "word", bold and italic
// quotes go, and a line's list marks ("#", "*", ":") too.
std::string wiki_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool line_start = true;
  for (size_t p = 0; p < text.size();) {
    if (line_start && (text[p] == '#' || text[p] == '*' || text[p] == ':' || text[p] == ';')) {
      ++p;
      continue;
    }
    line_start = text[p] == '\n';
    if (text.compare(p, 2, "[[") == 0) {
      const size_t close = text.find("]]", p + 2);
      if (close != std::string_view::npos) {
        std::string_view inner = text.substr(p + 2, close - p - 2);
        if (size_t bar = inner.rfind('|'); bar != std::string_view::npos) inner = inner.substr(bar + 1);
        out += inner;
        p = close + 2;
        continue;
      }
    }
    if (text.compare(p, 2, "''") == 0) {
      while (p < text.size() && text[p] == '\'') ++p;
      continue;
    }
    out += text[p++];
  }
  return out;
}

// The sense objects of two JSON arrays, the first's then the second's.
void append_senses(std::string& all, std::string_view more) {
  if (more.size() <= 2) return;
  if (all.size() <= 2) {
    all = more;
    return;
  }
  all.pop_back();
  all += ',';
  all.append(more.substr(1));
}

// Gathers what the fields of one article give: each field where it belongs. Meanings of every
// text type become senses in the fields' order; 't' and 'y' fields are the reading ('y' is
// the kana or pinyin of a word; a 't' transcription of kana alone is a reading too, else a
// pronunciation between slashes); pictures, sounds and the list of resource files are no text.
class FieldsReader {
 public:
  explicit FieldsReader(std::string_view headword) : headword_(headword) {}

  void add(const TypedField& field) {
    auto type = static_cast<unsigned char>(field.type);
    if (type == 'W' || type == 'P' || type == 'X' || type == 'r') return;  // sound, picture, reserved, resources
    const std::string text = shell::lossy_utf8(field.content);
    if (type >= 'A' && type <= 'Z') type = static_cast<unsigned char>(type - 'A' + 'a');
    switch (type) {
      case 'm':
      case 'l':
        // After a kana reading, meanings laid out as EDICT's ("(n) (1) cat").
        if (out_.ipa && is_kana(*out_.ipa) && shell::trim_white_space(text).starts_with('('))
          merge(edict_meanings(text));
        else merge(plain_article_fields(text, headword_));
        break;
      case 'h':
        merge(clean_definition_html(text, headword_));
        break;
      case 'x':
        merge(convert_xdxf_article(text));
        break;
      case 'g':
        merge(pango_fields(text));
        break;
      case 'k':
        add_lines(markup_text(text));
        break;
      case 'w':
        add_lines(wiki_text(text));
        break;
      case 't':
      case 'y': {
        const std::string_view reading = shell::trim_white_space(text);
        if (reading.empty() || out_.ipa) break;
        out_.ipa = type == 'y' || is_kana(reading) ? std::string(reading) : fmt::format("/{}/", reading);
        break;
      }
      default:
        // A text type of no known layout: its lines, as plain text.
        if (type >= 0x80 || type == 0) break;
        add_lines(text);
    }
  }

  ArticleFields finish() {
    if (senses_.empty()) senses_ = "[]";
    out_.senses = std::move(senses_);
    if (!related_.empty()) out_.related = words_json(related_);
    return std::move(out_);
  }

 private:
  void merge(ArticleFields fields) {
    append_senses(senses_, fields.senses);
    if (!out_.pos) out_.pos = std::move(fields.pos);
    if (!out_.ipa) out_.ipa = std::move(fields.ipa);
    if (!out_.gender) out_.gender = std::move(fields.gender);
    if (!out_.etymology) out_.etymology = std::move(fields.etymology);
    if (fields.related)
      for (const auto& word : shell::Json::parse(*fields.related)) add_unique(related_, word.get<std::string>());
    for (std::string& form : fields.headwords) add_unique(out_.headwords, form);
    for (std::string& form : fields.head_line_forms) add_unique(out_.head_line_forms, form);
  }

  void add_lines(std::string_view text) {
    std::vector<Sense> senses;
    add_line_senses(text, senses);
    append_senses(senses_, senses_json(senses));
  }

  std::string_view headword_;
  ArticleFields out_;
  std::string senses_;
  std::vector<std::string> related_;
};

}  // namespace

std::string decode_character_references(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"},  {"lt", "<"},        {"gt", ">"},         {"quot", "\""},
      {"apos", "'"}, {"nbsp", "\u00A0"}, {"ndash", "\u2013"}, {"shy", "\u00AD"}};
  std::string out;
  out.reserve(text.size());
  size_t p = 0;
  while (p < text.size()) {
    size_t amp = text.find('&', p);
    size_t semi = amp == std::string_view::npos ? amp : text.find(';', amp + 1);
    if (semi == std::string_view::npos || semi - amp > 12) {
      size_t upto = amp == std::string_view::npos ? text.size() : amp + 1;
      out.append(text.substr(p, upto - p));
      p = upto;
      continue;
    }
    out.append(text.substr(p, amp - p));
    std::string_view name = text.substr(amp + 1, semi - amp - 1);
    p = semi + 1;
    if (name.starts_with('#')) {
      if (std::optional<char32_t> cp = numeric_reference(name.substr(1))) {
        shell::append_code_point(out, *cp);
        continue;
      }
    }
    auto named = std::find_if(std::begin(kNamed), std::end(kNamed), [&](const auto& n) { return n.first == name; });
    if (named != std::end(kNamed)) out += named->second;
    else out.append(text.substr(amp, semi + 1 - amp));
  }
  return out;
}

std::string words_json(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ',';
    shell::append_json_string(out, words[i]);
  }
  out += ']';
  return out;
}

std::string senses_json(const std::vector<Sense>& senses) {
  std::string out = "[";
  for (size_t i = 0; i < senses.size(); ++i) {
    const Sense& sense = senses[i];
    if (i) out += ',';
    out += "{\"glosses\":";
    out += words_json(sense.glosses);
    if (sense.source_gloss) {
      out += ",\"source_gloss\":";
      shell::append_json_string(out, *sense.source_gloss);
    }
    if (!sense.tags.empty()) out += ",\"tags\":" + words_json(sense.tags);
    if (!sense.examples.empty()) {
      out += ",\"examples\":[";
      for (size_t e = 0; e < sense.examples.size(); ++e) {
        if (e) out += ',';
        out += "{\"text\":";
        shell::append_json_string(out, sense.examples[e]);
        out += '}';
      }
      out += ']';
    }
    out += '}';
  }
  out += ']';
  return out;
}

ArticleFields convert_stardict_entry(std::string_view data, const IdxEntry& entry, std::string_view sequence) {
  if (entry.offset >= data.size() || entry.size > data.size() - entry.offset) return {};
  std::string_view bytes = data.substr(entry.offset, entry.size);
  FieldsReader reader(entry.headword);
  for (const TypedField& field : typed_fields(bytes, sequence)) reader.add(field);
  return reader.finish();
}

std::vector<std::string_view> joined_articles(std::string_view article, std::string_view headword) {
  if (headword.empty() || article.empty()) return {article};
  // Each article up to the next blank line: what tells a headword line from a translation.
  auto paragraph = [&](size_t from) {
    const size_t blank = article.find("\n\n", from);
    return article.substr(from, blank == std::string_view::npos ? std::string_view::npos : blank - from);
  };
  // An article that opens indented is dictd's without its headword line, unless that line is
  // indented itself: the articles after it can only be such ones too.
  const bool indented_head = indented_headword_line(paragraph(0), headword);
  const bool headed = !shell::is_ascii_white_space(article.front()) || indented_head;
  const Layout layout = indented_head ? Layout::FreeDict : headed ? layout_of(paragraph(0)) : Layout::Other;
  const bool by_headword =
      indented_head ||
      (headed && (headed_by(paragraph(0), headword, layout) || opens_headed_article(article, 0, headword)));
  std::vector<std::string_view> out;
  size_t start = 0;
  // Whether the article read now is one whose headword line dictd2dic cut.
  bool cut = opens_cut_article(article, 0);
  for (size_t blank = article.find("\n\n"); blank != std::string_view::npos; blank = article.find("\n\n", blank + 1)) {
    // The first blank line of a run: a cut article that opens with its blank line begins at
    // the run's third line break.
    if (blank > 0 && article[blank - 1] == '\n') continue;
    const size_t at = blank + 2;
    // Where the next article begins, if one does here.
    size_t begins = opens_cut_article(article, at) ? at : std::string_view::npos;
    // The first line after the blank ones.
    size_t next = at;
    while (next < article.size() && (article[next] == '\n' || article[next] == '\r')) ++next;
    // An article headed by the word in TU Chemnitz's layout begins one, whatever the first was:
    // after a cut one, "Anlaufen\n {n}\n   tarnish" under "anlaufen" is followed by
    // "Anlaufen\n {n}\n   approach", which dictd2dic kept for its capital too.
    if (begins == std::string_view::npos && next < article.size() && !shell::is_ascii_white_space(article[next]) &&
        opens_headed_article(article, next, headword))
      begins = next;
    if (begins == std::string_view::npos && by_headword) {
      // An unindented line after the blank ones that is a headword line of the word (an
      // indented one is the article's own: a note, "see:" references), or FreeDict's indented
      // Japanese one.
      if (next < article.size() &&
          (shell::is_ascii_white_space(article[next])
               ? layout == Layout::FreeDict && indented_headword_line(paragraph(next), headword)
               : headed_by(paragraph(next), headword, layout) || opens_headed_article(article, next, headword)))
        begins = next;
    }
    if (begins == std::string_view::npos && cut) {
      // Such an article has nothing unindented after its cut line, so an unindented line after
      // a blank one is the next article's headword line, which dictd2dic kept because it is not
      // the index word as the index spells it ("Einfangen" under "einfangen", "a priori …").
      if (next < article.size() && !shell::is_ascii_white_space(article[next])) begins = next;
    }
    if (begins == std::string_view::npos) continue;
    out.push_back(shell::trim_white_space_end(article.substr(start, blank - start)));
    start = begins;
    cut = begins == at && opens_cut_article(article, at);
  }
  out.push_back(article.substr(start));
  return out;
}

ArticleFields clean_definition_html(std::string_view article, std::string_view headword) {
  ArticleFields out;
  if (size_t gray = article.find("<font color=\"gray\">"); gray != std::string_view::npos) {
    size_t start = gray + 19;
    // Read as text: its raised letters may be tagged, and the tags escaped.
    if (size_t end = article.find("</font>", start); end != std::string_view::npos)
      out.ipa = between_slashes(
          without_script_tags(decode_character_references(strip_angle_tags(article.substr(start, end - start)))));
  }
  if (size_t green = article.find("<font color=\"green\">"); green != std::string_view::npos) {
    size_t start = green + 20;
    if (size_t end = article.find("</font>", start); end != std::string_view::npos)
      out.pos = std::string(shell::trim_white_space(article.substr(start, end - start)));
  }
  std::vector<Sense> senses;
  size_t search = 0;
  while (true) {
    size_t li = article.find("<li>", search);
    if (li == std::string_view::npos) break;
    size_t start = li + 4;
    size_t end = list_item_end(article, start);
    if (end == std::string_view::npos || end == start) {
      search = start + 5;
      continue;
    }
    search = end + 5;
    std::string_view item = article.substr(start, end - start);
    std::string_view lead = shell::trim_white_space(item);
    if (lead.starts_with("<ol>") || lead.starts_with("<div>")) continue;
    std::vector<std::string> divisions = division_texts(item);
    std::string rest = remove_blocks(remove_blocks(std::string(item), "<ol>", "</ol>"), "<div>", "</div>");
    add_block_sense(std::move(divisions), stripped(rest), senses);
  }
  if (senses.empty()) {
    std::string_view block = article;
    if (block.starts_with("<div>") && block.ends_with("</div>")) block = block.substr(5, block.size() - 11);
    std::vector<std::string> divisions = division_texts(block);
    size_t div = block.find("<div>");
    if (divisions.empty()) {
      // Headword, translation and notes on lines of their own: each line read as plain text.
      HtmlLines lines = html_lines(block.substr(0, div));
      ArticleFields lead = plain_text_fields(lines.text, headword);
      out.senses = std::move(lead.senses);
      if (!out.ipa) out.ipa = std::move(lead.ipa);
      if (!out.pos) out.pos = lead.pos ? std::move(lead.pos) : std::move(lines.pos);
      out.gender = std::move(lead.gender);
      out.related = std::move(lead.related);
      if (!lines.related.empty()) {
        std::vector<std::string> related;
        if (out.related) {
          // The reader's own related words come first; the article's synonyms follow.
          for (const auto& word : shell::Json::parse(*out.related)) add_unique(related, word.get<std::string>());
        }
        for (const std::string& word : lines.related) add_unique(related, word);
        out.related = words_json(related);
      }
      return out;
    }
    size_t br = block.rfind("<br>");
    size_t from = br == std::string_view::npos ? 0 : br + 4;
    size_t to = div == std::string_view::npos ? block.size() : div;
    std::string lead = from < to ? stripped(block.substr(from, to - from)) : std::string();
    add_block_sense(std::move(divisions), std::move(lead), senses);
  }
  out.senses = senses_json(senses);
  return out;
}

std::optional<std::string> first_tag_text(std::string_view text, std::string_view tag) {
  size_t open = text.find(fmt::format("<{}", tag));
  if (open == std::string_view::npos) return std::nullopt;
  size_t gt = text.find('>', open);
  if (gt == std::string_view::npos) return std::nullopt;
  size_t close = text.find(fmt::format("</{}>", tag), gt + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string inner = stripped(text.substr(gt + 1, close - gt - 1));
  if (inner.empty()) return std::nullopt;
  return inner;
}

std::vector<std::string> all_tag_texts(std::string_view text, std::string_view tag) {
  std::vector<std::string> out;
  std::string open_tag = fmt::format("<{}", tag);
  std::string close_tag = fmt::format("</{}>", tag);
  size_t from = 0;
  while (true) {
    size_t open = text.find(open_tag, from);
    if (open == std::string_view::npos) break;
    size_t gt = text.find('>', open);
    if (gt == std::string_view::npos) break;
    size_t close = text.find(close_tag, gt + 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(text.substr(gt + 1, close - gt - 1));
    from = close + close_tag.size();
  }
  return out;
}

ArticleFields convert_xdxf_article(std::string_view article) {
  ArticleFields out;
  out.senses = senses_json(xdxf_senses(article, out.pos, out.ipa));
  return out;
}

}  // namespace dictdata
