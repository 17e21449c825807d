#include "dictdata/article_text.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "dictdata/dictd.h"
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

// Plain article text. FreeDict's text is read as on the dictd road (its headword line is no
// meaning); otherwise a first line that repeats the headword, with or without a /transcription/,
// is the headword line, and every other line one sense.
ArticleFields plain_text_fields(std::string_view text, std::string_view headword) {
  if (std::optional<ArticleFields> freedict = read_freedict_article(text)) {
    freedict->headwords.clear();
    return std::move(*freedict);
  }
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

}  // namespace

std::string decode_character_references(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\u00A0"}};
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
  std::string text = shell::lossy_utf8(bytes);
  if (sequence == "x") return convert_xdxf_article(text);
  if (sequence == "h") return clean_definition_html(text, entry.headword);
  std::vector<Sense> senses;
  ArticleFields out;
  if (sequence == "g") {
    add_line_senses(markup_text(text), senses);
    out.senses = senses_json(senses);
    return out;
  }
  if (!sequence.empty()) return plain_text_fields(text, entry.headword);
  // Typed fields: a lower-case type ends at NUL, an upper-case (or Latin-1 capital) one is sized.
  size_t p = 0;
  while (p < bytes.size()) {
    auto type = static_cast<unsigned char>(bytes[p]);
    bool sized = (type >= 'A' && type <= 'Z') || (type >= 0xC0 && type <= 0xD6) || (type >= 0xD8 && type <= 0xDE);
    std::string_view content;
    if (sized) {
      if (p + 5 > bytes.size()) break;
      uint64_t len = 0;
      for (size_t k = 1; k <= 4; ++k) len = (len << 8) | static_cast<unsigned char>(bytes[p + k]);
      if (p + 5 + len > bytes.size()) break;
      content = bytes.substr(p + 5, len);
      p += 5 + len;
    } else {
      size_t nul = bytes.find('\0', p + 1);
      size_t end = nul == std::string_view::npos ? bytes.size() : nul;
      content = bytes.substr(p + 1, end - p - 1);
      p = nul == std::string_view::npos ? bytes.size() : nul + 1;
    }
    std::string field = shell::lossy_utf8(content);
    char kind = (type >= 'A' && type <= 'Z') ? static_cast<char>(type - 'A' + 'a') : static_cast<char>(type);
    if (kind == 'g') {
      add_line_senses(markup_text(field), senses);
    } else if (kind == 'l' || kind == 'm') {
      add_line_senses(field, senses);
    } else if (kind == 'h') {
      std::string t = stripped(field);
      if (!t.empty()) senses.push_back({{std::move(t)}, std::nullopt});
    } else if (kind == 't') {
      std::string_view t = shell::trim_white_space(field);
      if (!t.empty() && !out.ipa) out.ipa = fmt::format("/{}/", t);
    } else if (kind == 'x') {
      std::optional<std::string> pos, ipa;
      for (Sense& sense : xdxf_senses(field, pos, ipa)) senses.push_back(std::move(sense));
      if (!out.pos) out.pos = std::move(pos);
      if (!out.ipa) out.ipa = std::move(ipa);
    }
  }
  if (senses.empty()) {
    std::string_view whole = shell::trim_white_space(text);
    if (!whole.empty()) senses.push_back({{std::string(whole)}, std::nullopt});
  }
  out.senses = senses_json(senses);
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
