// FreeDict's dictd articles. One article is one sense group of a headword:
//
//   Ärger /ˈɛɾɡɜ/ <masc, n, sg>                      headword, /IPA/, <grammar>
//   trouble <n>                                      a translation line (or "1. ...", numbered)
//    [comp.]  [fest eingeblendetes] box <n> [fixed]   labels in brackets around it
//         "Da bekommst du Ärger."  - You'll be ...   an example (indented, quoted, " - ")
//            Note: with sb. in an official position   a usage note
//      Synonyms: {Sorge}, {Zoff}                       words of the source language
//    see: {Ärger bekommen}, {Ärger machen}             cross references
//
// Read line by line as plain text, every one of these lines would be a "meaning". Here the
// translation lines alone become senses; labels and notes become the sense's tags, examples its
// examples; synonyms and cross references become the entry's related words; the <grammar> of the
// headword line gives the part of speech and the gender.

#include <algorithm>
#include <array>
#include <utility>

#include "dictdata/dictd.h"
#include "dictdata/dictdata.h"
#include "shell/unicode.h"

namespace dictdata {

namespace {

using Lines = std::vector<std::string_view>;

bool starts_blank(std::string_view line) {
  size_t i = 0;
  return !line.empty() && shell::is_white_space(shell::next_code_point(line, i));
}

bool is_example(std::string_view line) { return starts_blank(line) && shell::trim_white_space(line).starts_with('"'); }

bool is_note(std::string_view trimmed) { return trimmed.starts_with("Note:"); }

bool is_reference(std::string_view trimmed) {
  for (std::string_view marker : {"Synonym: {", "Synonyms: {", "see: {", "See also: {"})
    if (trimmed.starts_with(marker)) return true;
  return false;
}

// "<n>", "<masc, n, sg>", "<v, intr>": letters, commas and spaces between angle brackets. An
// apostrophe between letters belongs to a word ("<anv lec'h>": Breton's place name).
std::optional<std::pair<size_t, size_t>> find_grammar_tag(std::string_view line, size_t from = 0) {
  for (size_t open = line.find('<', from); open != std::string_view::npos; open = line.find('<', open + 1)) {
    size_t close = line.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inside = line.substr(open + 1, close - open - 1);
    bool plain = !inside.empty();
    for (size_t i = 0; plain && i < inside.size(); ++i) {
      const char c = inside[i];
      const bool inner_apostrophe = c == '\'' && i > 0 && i + 1 < inside.size() &&
                                    shell::is_ascii_letter(inside[i - 1]) && shell::is_ascii_letter(inside[i + 1]);
      plain = shell::is_ascii_letter(c) || c == ',' || c == ' ' || c == '.' || inner_apostrophe;
    }
    if (plain) return std::pair{open, close + 1};
  }
  return std::nullopt;
}

std::optional<std::pair<size_t, size_t>> find_transcription(std::string_view head);
bool names_grammar(std::string_view tag);
void take_head_line_forms(std::string& rest, std::vector<std::string>& forms);
bool is_english_polish_layout(const Lines& lines);
std::optional<std::pair<std::string, size_t>> form_with_transcription_at(std::string_view line, size_t p);

bool names_form_with_transcription(std::string_view line) {
  for (size_t open = line.find('('); open != std::string_view::npos; open = line.find('(', open + 1))
    if (form_with_transcription_at(line, open)) return true;
  return false;
}

// "laughing /lˈafɪŋ/ (L /ˈɛl/)": a headword line with another form of the headword after its
// transcription, as TEI-made FreeDicts write it.
bool names_head_line_forms(std::string_view head) {
  auto ipa = find_transcription(head);
  if (!ipa) return false;
  std::string rest(head.substr(ipa->second));
  std::vector<std::string> forms;
  take_head_line_forms(rest, forms);
  return !forms.empty();
}

// "consensuar  <v>": a translation line that ends with its grammar tag.
bool ends_with_grammar_tag(std::string_view trimmed) {
  if (!trimmed.ends_with('>')) return false;
  const size_t open = trimmed.rfind('<');
  return open != std::string_view::npos && names_grammar(trimmed.substr(open + 1, trimmed.size() - open - 2));
}

// " [komp]  nauczanie wspomagane komputerowo", " [slang] am not": a translation line that opens
// with its usage label. A wiki link ("[[жарго́н]]") is no label, nor is a label alone on its line
// (TU Chemnitz's notes under a headword).
bool opens_with_label(std::string_view trimmed) {
  if (!trimmed.starts_with('[') || trimmed.starts_with("[[")) return false;
  const size_t close = trimmed.find(']');
  return close != std::string_view::npos && close > 1 && !shell::trim_white_space(trimmed.substr(close + 1)).empty();
}

bool is_freedict_layout(const Lines& lines) {
  if (find_grammar_tag(lines.front()) && (find_transcription(lines.front()) || !is_german_english_layout(lines)))
    return true;
  if (names_head_line_forms(lines.front())) return true;
  // English-Polish's phrases and Roman groups.
  if (is_english_polish_layout(lines)) return true;
  // Without a grammar tag, FreeDict's headword line still has its /transcription/; WordNet's
  // quoted examples and FOLDOC's <subjects> on a later line make no FreeDict article.
  if (!find_transcription(lines.front())) {
    // Without either, translations that end with their grammar tag make one ("acordar" over
    // "consensuar  <v>"); FOLDOC's <subjects> open a line and name no grammar.
    return std::any_of(lines.begin() + 1, lines.end(),
                       [](std::string_view line) { return ends_with_grammar_tag(shell::trim_white_space(line)); });
  }
  bool first = true;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view trimmed = shell::trim_white_space(lines[i]);
    if (trimmed.empty()) continue;
    if (is_example(lines[i]) || is_note(trimmed) || is_reference(trimmed) || find_grammar_tag(trimmed)) return true;
    if (first && trimmed.starts_with("1. ")) return true;
    // TU Chemnitz's notes under a headword line (" [Am.] (duty paid)") open with labels too.
    if (first && opens_with_label(trimmed) && !is_german_english_layout(lines)) return true;
    if (names_form_with_transcription(trimmed)) return true;
    first = false;
  }
  return false;
}

// FreeDict's grammar abbreviations. A part of speech names the entry; the rest qualify it.
struct GrammarWord {
  std::string_view abbreviation;
  std::string_view part_of_speech;  // empty: a qualifier
  std::string_view qualifier;
};
constexpr std::array<GrammarWord, 27> kGrammar{{
    {"n", "noun", ""},
    {"v", "verb", ""},
    {"vt", "verb", "transitive"},
    {"vi", "verb", "intransitive"},
    {"adj", "adjective", ""},
    {"adv", "adverb", ""},
    {"prep", "preposition", ""},
    {"pron", "pronoun", ""},
    {"num", "numeral", ""},
    {"conj", "conjunction", ""},
    {"int", "interjection", ""},
    {"interj", "interjection", ""},
    {"art", "article", ""},
    {"ptcl", "particle", ""},
    {"abbr", "abbreviation", ""},
    {"pref", "prefix", ""},
    {"suff", "suffix", ""},
    {"trans", "", "transitive"},
    {"intr", "", "intransitive"},
    {"refl", "", "reflexive"},
    {"pl", "", "plural"},
    {"pers", "", "personal"},
    {"rel", "", "relative"},
    {"inter", "", "interrogative"},
    {"masc", "", ""},
    {"fem", "", ""},
    {"neut", "", ""},
}};

const GrammarWord* grammar_word(std::string_view token) {
  auto known =
      std::find_if(kGrammar.begin(), kGrammar.end(), [&](const GrammarWord& g) { return g.abbreviation == token; });
  return known == kGrammar.end() ? nullptr : &*known;
}

// "<v>", "<masc, n, sg>": every word of the tag is a grammar abbreviation.
bool names_grammar(std::string_view tag) {
  if (tag.empty()) return false;
  for (size_t start = 0; start <= tag.size();) {
    const size_t comma = std::min(tag.find(',', start), tag.size());
    const std::string_view token = shell::trim_white_space(tag.substr(start, comma - start));
    start = comma + 1;
    if (token != "sg" && !grammar_word(token)) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// A part of speech in the words of files made from Wiktionary, alone ("pronoun") or after what
// kind it is ("indefinitePronoun", "ordinalAdjective"): the part of speech and the kind.
std::optional<std::pair<std::string_view, std::string>> wiktionary_part_of_speech(std::string_view token) {
  static constexpr std::string_view kParts[] = {"noun",    "verb",        "adjective",   "adverb",  "pronoun",
                                                "numeral", "preposition", "conjunction", "article", "particle"};
  size_t capital = token.size();
  while (capital > 0 && !(token[capital - 1] >= 'A' && token[capital - 1] <= 'Z')) --capital;
  const size_t from = capital == 0 ? 0 : capital - 1;
  const std::string part = shell::ascii_lower_case(token.substr(from));
  for (std::string_view known : kParts) {
    if (known != part) continue;
    std::string kind = shell::ascii_lower_case(token.substr(0, from));
    if (!std::all_of(kind.begin(), kind.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
    return std::pair{known, std::move(kind)};
  }
  return std::nullopt;
}

// "<masc, n, sg>" -> pos "noun", gender "masculine"; "<v, intr>" -> "verb (intransitive)";
// "<N>", "<VT>" as "<n>", "<vt>"; "<m>", "<f>" a gender (of a noun, when alone); "<pn>" a proper noun;
// "<indefinitePronoun>" -> "pronoun (indefinite)".
void read_grammar(std::string_view tag, ArticleFields& out) {
  std::vector<std::string> parts, qualifiers, genders;
  size_t start = 0;
  while (start <= tag.size()) {
    size_t comma = std::min(tag.find(',', start), tag.size());
    std::string_view token = shell::trim_white_space(tag.substr(start, comma - start));
    start = comma + 1;
    if (token.empty() || token == "sg") continue;
    if (token == "masc" || token == "m") add_unique(genders, "masculine");
    else if (token == "fem" || token == "f") add_unique(genders, "feminine");
    else if (token == "neut") add_unique(genders, "neuter");
    if (token == "m" || token == "f") continue;
    if (token == "pn") {
      add_unique(parts, "proper noun");
      continue;
    }
    const GrammarWord* known = grammar_word(token);
    if (!known) known = grammar_word(shell::ascii_lower_case(token));
    if (!known) {
      if (auto wiktionary = wiktionary_part_of_speech(token)) {
        add_unique(parts, wiktionary->first);
        if (!wiktionary->second.empty()) add_unique(qualifiers, wiktionary->second);
      } else {
        add_unique(qualifiers, token);
      }
      continue;
    }
    if (!known->part_of_speech.empty()) add_unique(parts, known->part_of_speech);
    if (!known->qualifier.empty()) add_unique(qualifiers, known->qualifier);
  }
  if (!genders.empty()) out.gender = joined(genders);
  // A gender alone ("<f>") is a noun's.
  if (parts.empty() && qualifiers.empty() && !genders.empty()) parts.emplace_back("noun");
  if (parts.empty() && qualifiers.empty()) return;
  if (parts.empty()) {
    out.pos = joined(qualifiers);
    return;
  }
  out.pos = joined(parts);
  if (!qualifiers.empty()) *out.pos += " (" + joined(qualifiers) + ")";
}

// The /IPA/ of a headword line: from a slash that starts a word to the next slash. The headword
// itself may hold a slash ("er/sie übt /eːɐ̯ ziː yːpt/").
// The transcription may mark a secondary articulation as "u<sup>w</sup>a": the slash of a closing
// tag ends nothing.
std::optional<std::pair<size_t, size_t>> find_transcription(std::string_view head) {
  for (size_t open = head.find('/'); open != std::string_view::npos; open = head.find('/', open + 1)) {
    if (open == 0 || (head[open - 1] != ' ' && head[open - 1] != '\t')) continue;
    // "//ˈabako//", "///akkovatˈʧarsi///", "//adeˈnina/": some dictionaries write more slashes, not
    // always as many on both sides.
    const size_t from = head.find_first_not_of('/', open);
    if (from == std::string_view::npos || from - open > 3) return std::nullopt;
    size_t close = head.find('/', from);
    while (close != std::string_view::npos && head[close - 1] == '<') close = head.find('/', close + 1);
    if (close == std::string_view::npos || close == from) return std::nullopt;
    const size_t end = std::min(head.find_first_not_of('/', close), head.size());
    return std::pair{open, end};
  }
  return std::nullopt;
}

// "/ˌãntʲiˈɡu<sup>w</sup>a/" -> "/ˌãntʲiˈɡuʷa/": the modifier letters IPA writes raised.
std::string transcription_text(std::string_view written) {
  // Some files keep the character references of the wiki they were made from ("&#124;").
  const std::string decoded = decode_character_references(written);
  std::string_view ipa = decoded;
  while (ipa.size() > 4 && ipa.starts_with("//")) ipa.remove_prefix(1);
  while (ipa.size() > 4 && ipa.ends_with("//")) ipa.remove_suffix(1);
  static constexpr std::pair<std::string_view, std::string_view> kRaised[] = {
      {"w", "ʷ"}, {"j", "ʲ"}, {"h", "ʰ"}, {"n", "ⁿ"}, {"l", "ˡ"}, {"ɣ", "ˠ"}, {"ʕ", "ˤ"}, {"ə", "ᵊ"}, {"x", "ˣ"}};
  std::string out;
  for (size_t p = 0; p < ipa.size();) {
    size_t open = ipa.find("<sup>", p);
    size_t close = open == std::string_view::npos ? open : ipa.find("</sup>", open);
    if (close == std::string_view::npos) {
      out += ipa.substr(p);
      break;
    }
    out += ipa.substr(p, open - p);
    std::string_view raised = ipa.substr(open + 5, close - open - 5);
    auto known = std::find_if(std::begin(kRaised), std::end(kRaised), [&](const auto& r) { return r.first == raised; });
    out += known != std::end(kRaised) ? known->second : raised;
    p = close + 6;
  }
  return out;
}

std::string collapse_spaces(std::string_view text) {
  std::string out;
  for (std::string_view word : shell::split_white_space(text)) {
    if (!out.empty() && !word.starts_with(',')) out += ' ';
    out += word;
  }
  return out;
}

// "[[норма|но́рмы]]" -> "но́рмы", "[[вы́кидыш]]" -> "вы́кидыш": the links of the wiki these
// dictionaries were made from, shown as their text.
std::string without_wiki_links(std::string_view text) {
  std::string out;
  size_t p = 0;
  for (size_t open = text.find("[["); open != std::string_view::npos; open = text.find("[[", p)) {
    const size_t close = text.find("]]", open + 2);
    if (close == std::string_view::npos) break;
    std::string_view link = text.substr(open + 2, close - open - 2);
    if (link.find_first_of("[]") != std::string_view::npos) break;
    out += text.substr(p, open - p);
    out += link.substr(link.find('|') == std::string_view::npos ? 0 : link.find('|') + 1);
    p = close + 2;
  }
  out += text.substr(p);
  return out;
}

// The length of ",  /ˈuːnəʊ/" at `p`: the comma, two spaces and the transcription that TEI-made
// FreeDicts write after a translation's abbreviation ("die Vereinten Nationen UNO,  /ˈuːnəʊ/");
// 0 when none is there.
size_t abbreviation_transcription_at(std::string_view line, size_t p) {
  constexpr std::string_view kOpen = ",  /";
  if (line.substr(p, kOpen.size()) != kOpen) return 0;
  const size_t from = p + kOpen.size();
  const size_t close = line.find('/', from);
  if (close == std::string_view::npos || close == from ||
      line.substr(from, close - from).find(',') != std::string_view::npos)
    return 0;
  return close + 1 - p;
}

// "(arguzennoù /aʁɡyzɛnˈu/)", "(goroù /ɡoʁˈu/, gorioù /ɡoʁjˈu/)" at `p`: a translation's
// inflected forms, each with its transcription, as the French-Breton file writes the plurals. The
// forms ("goroù, gorioù"), and the length of the whole group; none when no such group is there. A
// transcription may hold parentheses of its own ("(perzhioù-fall /pɛʁzjˈu (en)fˈɔːl(fr)/)"), and
// has a letter beyond ASCII: "(vena saphena magna, /VSM/)" gives an abbreviation, and "(eller
// /ofta/ gör)" a choice of words.
std::optional<std::pair<std::string, size_t>> form_with_transcription_at(std::string_view line, size_t p) {
  if (line[p] != '(') return std::nullopt;
  std::string forms;
  for (size_t at = p + 1;;) {
    const size_t slash = line.find(" /", at);
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view form = shell::trim_white_space(line.substr(at, slash - at));
    if (form.empty() || form.find_first_of("()/,") != std::string_view::npos) return std::nullopt;
    const size_t from = slash + 2;
    const size_t close = line.find('/', from);
    if (close == std::string_view::npos || close == from || line[from] == ' ') return std::nullopt;
    const std::string_view transcription = line.substr(from, close - from);
    if (std::all_of(transcription.begin(), transcription.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      return std::nullopt;
    if (!forms.empty()) forms += ", ";
    forms += form;
    const size_t end = line.find_first_not_of(' ', close + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (line[end] == ')') return std::pair{std::move(forms), end + 1 - p};
    if (line[end] != ',') return std::nullopt;
    at = end + 1;
  }
}

// `text` with the transcriptions of its translations' inflected forms taken out.
std::string without_form_transcriptions(std::string_view text) {
  std::string out;
  size_t p = 0;
  for (size_t open = text.find('('); open != std::string_view::npos; open = text.find('(', open + 1)) {
    if (open < p) continue;
    auto group = form_with_transcription_at(text, open);
    if (!group) continue;
    out += text.substr(p, open - p);
    out += '(' + group->first + ')';
    p = open + group->second;
  }
  out += text.substr(p);
  return out;
}

// Whether a group holds the search keys of a phrase: words marked with a colon (":above :all",
// "be V: :able", "[:in | :within]") or a per cent sign ("for% certain").
bool names_search_keys(std::string_view inner) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (size_t at = inner.find(':'); at != std::string_view::npos; at = inner.find(':', at + 1))
    if ((at > 0 && letter(inner[at - 1])) || (at + 1 < inner.size() && (letter(inner[at + 1]) || inner[at + 1] == '[')))
      return true;
  for (size_t at = inner.find('%'); at != std::string_view::npos; at = inner.find('%', at + 1))
    if (at > 0 && letter(inner[at - 1])) return true;
  return false;
}

// Where the parenthesised group that ends `text` opens, groups inside it passed over ("(:the
// :greengrocer (:'s))"); npos if `text` ends with none.
size_t trailing_group(std::string_view text) {
  if (!text.ends_with(')')) return std::string_view::npos;
  int depth = 0;
  for (size_t i = text.size(); i-- > 0;) {
    if (text[i] == ')') ++depth;
    else if (text[i] == '(' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// English-Polish groups its senses under Roman numerals at column 0 ("I.  <Det>  wszyscy",
// "II.  <Adv> 1.  a. całkiem"), numbers them and letters them ("a.", then " b." alone over the
// sense's example), and gives each phrase on a line of its own with its search keys
// ("above all (:above :all)"), its translation on the next (" - przede wszystkim").
// The layout is told by a phrase's translation on a line of its own (" - móc" under
// " 2.  be able to (be V: :able :to VERB)"), a letter alone (" b."), or its Roman groups.
bool has_phrase_lines(const Lines& lines) {
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string_view trimmed = shell::trim_white_space(lines[i]);
    if (trimmed.size() == 2 && trimmed[1] == '.' && trimmed[0] >= 'a' && trimmed[0] <= 'h') return true;
    if (!lines[i].starts_with(" - ")) continue;
    const std::string_view above = shell::trim_white_space(lines[i - 1]);
    const size_t open = trailing_group(above);
    if (open != std::string_view::npos && names_search_keys(above.substr(open + 1, above.size() - open - 2)))
      return true;
  }
  return false;
}

bool is_english_polish_layout(const Lines& lines) {
  return has_phrase_lines(lines) ||
         std::any_of(lines.begin() + 1, lines.end(), [](std::string_view line) { return line.starts_with("I.  "); });
}

// The part of speech a group's tag names by its first word ("V", "Adj", "N Comp", "Det"), or none.
std::string group_part_of_speech(std::string_view tag) {
  const std::vector<std::string_view> words = shell::split_white_space(tag);
  if (words.empty()) return {};
  const std::string word = shell::ascii_lower_case(words.front());
  if (word == "det") return "determiner";
  const GrammarWord* known = grammar_word(word);
  return known ? std::string(known->part_of_speech) : std::string();
}

// The length of a group's marker at the start of `text`: "II.", "3.", "b.", each followed by a
// space or nothing; else 0.
size_t group_marker_length(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && n < 5 && std::string_view("IVX").find(text[n]) != std::string_view::npos) ++n;
  if (n == 0) {
    while (n < text.size() && n < 3 && text[n] >= '0' && text[n] <= '9') ++n;
  }
  if (n == 0 && !text.empty() && text[0] >= 'a' && text[0] <= 'z') n = 1;
  if (n == 0 || text.substr(n, 1) != "." || (n + 1 < text.size() && text[n + 1] != ' ')) return 0;
  return n + 1;
}

// The <tag> among a group's markers ("II.  <N> 1.  ...", "I.  <N>" on a line alone), or empty.
std::string_view group_tag(std::string_view text) {
  text = shell::trim_white_space(text);
  while (group_marker_length(text) > 0) text = shell::trim_white_space(text.substr(group_marker_length(text)));
  const size_t close = text.find('>');
  return text.starts_with('<') && close != std::string_view::npos ? text.substr(1, close - 1) : std::string_view();
}

// A line of that layout without its group, number and letter markers; the <grammar> and
// [labels] met among them kept before the text. Empty for markers alone.
std::string without_group_markers(std::string_view text) {
  std::string kept;
  for (text = shell::trim_white_space(text); !text.empty(); text = shell::trim_white_space(text)) {
    if (size_t marker = group_marker_length(text)) {
      text.remove_prefix(marker);
      continue;
    }
    const char closing = text.front() == '<' ? '>' : text.front() == '[' ? ']' : '\0';
    const size_t close = closing ? text.find(closing) : std::string_view::npos;
    if (close == std::string_view::npos) break;
    kept += std::string(text.substr(0, close + 1)) + ' ';
    text.remove_prefix(close + 1);
  }
  return text.empty() ? std::string() : kept + std::string(text);
}

// Takes the search keys that end a phrase's line out of it ("above all (:above :all)", "keep
// abreast (of sth) (keep V: :abreast (:of N))"); whether there were any. The asterisks that
// bound a phrase's alternatives go too ("*take sth into account/take account of sth*").
bool take_search_keys(std::string& line) {
  const std::string_view text = shell::trim_white_space(line);
  const size_t open = trailing_group(text);
  if (open == std::string_view::npos || !names_search_keys(text.substr(open + 1, text.size() - open - 2))) return false;
  std::string phrase(text.substr(0, open));
  std::erase(phrase, '*');
  line = collapse_spaces(phrase);
  return !line.empty();
}

// A translation line without its number, <grammar> tags and [labels]; the labels go to `tags`.
Sense read_translation(std::string_view line) {
  const std::string unlinked = without_form_transcriptions(without_wiki_links(decode_character_references(line)));
  std::string_view trimmed = unlinked;
  trimmed.remove_prefix(sense_number_length(trimmed));
  Sense sense{{}, std::nullopt};
  std::string text;
  // Where the text after the last grammar tag or label starts: an abbreviation that follows one
  // ("organized crime <n>OC,  /ˈoːk/") is the translation's, shown after it in parentheses.
  size_t after_tag = std::string::npos;
  size_t p = 0;
  while (p < trimmed.size()) {
    if (trimmed[p] == '[') {
      size_t close = trimmed.find(']', p + 1);
      // A label in parentheses of its own: what the words govern ("all of ([+ sg])") stays where it
      // is, read "(+ sg)"; any other ("úsečka ([mat.])") is a tag, its parentheses dropped.
      if (close != std::string_view::npos && p > 0 && trimmed[p - 1] == '(' && trimmed.substr(close + 1, 1) == ")") {
        const std::string_view label = shell::trim_white_space(trimmed.substr(p + 1, close - p - 1));
        if (label.starts_with('+')) {
          text += label;
          p = close + 1;
          continue;
        }
        if (!text.empty() && text.back() == '(') text.pop_back();
        if (!label.empty()) add_unique(sense.tags, label);
        text += ' ';
        p = close + 2;
        after_tag = text.size();
        continue;
      }
      if (close != std::string_view::npos) {
        std::string_view label = shell::trim_white_space(trimmed.substr(p + 1, close - p - 1));
        if (!label.empty()) add_unique(sense.tags, label);
        text += ' ';
        p = close + 1;
        after_tag = text.size();
        continue;
      }
    }
    if (auto tag = find_grammar_tag(trimmed, p); tag && tag->first == p) {
      text += ' ';
      p = tag->second;
      after_tag = text.size();
      continue;
    }
    if (size_t length = abbreviation_transcription_at(trimmed, p)) {
      p += length;
      if (after_tag != std::string::npos) {
        const std::string abbreviation(shell::trim_white_space(std::string_view(text).substr(after_tag)));
        if (!abbreviation.empty() && abbreviation.find(',') == std::string::npos) text.resize(after_tag);
        text += '(';
        text += abbreviation;
        text += ')';
      }
      after_tag = std::string::npos;
      if (trimmed.substr(p, 2) == " ,") ++p;  // "Jh.,  /dʒˌeɪˈeɪtʃ/ , Säkulum"
      continue;
    }
    if (trimmed[p] == ',') after_tag = std::string::npos;
    text += trimmed[p++];
  }
  std::string gloss = collapse_spaces(text);
  while (gloss.ends_with(',')) gloss = std::string(shell::trim_white_space(gloss.substr(0, gloss.size() - 1)));
  // "aalenian 2.": the next sense's number, written at the end of this one's line.
  if (size_t space = gloss.rfind(' '); space != std::string::npos && space > 0) {
    std::string_view last = std::string_view(gloss).substr(space + 1);
    if (sense_number_length(last) == last.size()) gloss.erase(space);
  }
  sense.glosses.push_back(gloss.empty() ? std::string(trimmed) : std::move(gloss));
  return sense;
}

std::string without_grammar_tags(std::string_view text) {
  std::string out;
  size_t p = 0;
  for (auto tag = find_grammar_tag(text); tag; tag = find_grammar_tag(text, p)) {
    out += text.substr(p, tag->first - p);
    p = tag->second;
  }
  out += text.substr(p);
  return collapse_spaces(out);
}

// `"Lass deinen Ärger nicht an mir aus!"  - Don't take ...` -> "Lass ... aus! — Don't take ..."
std::string read_example(std::string_view trimmed) {
  for (std::string_view separator : {"\"  - ", "\" - "}) {
    size_t close = trimmed.find(separator, 1);
    if (close == std::string_view::npos) continue;
    std::string out(trimmed.substr(1, close - 1));
    std::string_view translation = shell::trim_white_space(trimmed.substr(close + separator.size()));
    if (!translation.empty()) out += " — " + std::string(translation);
    return out;
  }
  if (trimmed.size() >= 2 && trimmed.ends_with('"')) return std::string(trimmed.substr(1, trimmed.size() - 2));
  return std::string(trimmed);
}

void read_references(std::string_view trimmed, std::string_view headword, std::vector<std::string>& related) {
  const std::string own = shell::lower_case(headword);
  for (size_t open = trimmed.find('{'); open != std::string_view::npos; open = trimmed.find('{', open + 1)) {
    size_t close = trimmed.find('}', open + 1);
    if (close == std::string_view::npos) return;
    std::string_view word = shell::trim_white_space(trimmed.substr(open + 1, close - open - 1));
    if (!word.empty() && shell::lower_case(word) != own) add_unique(related, word);
  }
}

// ---- FreeDict's Japanese-English dictionary, made from JMdict ----
//
//    [ichi1]  [news1]  [nf07]  猫 /(en)tʃˈaɪniːz(ja)lˈe̞tə/,  [ichi1]  ねこ /nˈe̞ko̞/,  () ネコ /nˈe̞ko̞/
//   1. (noun (common) (futsuumeishi))       grammar of the senses that follow
//   cat                                     a translation
//   4. {猫車}                                a word of the source language
//            Note: abbreviationwheelbarrow
//
// The headword line lists the written forms with priority marks, notes and a machine
// transcription (espeak's reading of the kanji, no help to a learner); the kana form is the
// entry's reading.

bool is_japanese(char32_t cp) {
  return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x2FFFF);
}

bool has_japanese(std::string_view text) {
  for (size_t i = 0; i < text.size();)
    if (is_japanese(shell::next_code_point(text, i))) return true;
  return false;
}

bool is_kana_only(std::string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = shell::next_code_point(text, i);
    if (cp < 0x3040 || cp > 0x30FF) return false;  // hiragana, katakana, ー and ・
  }
  return true;
}

// "(noun (common) (futsuumeishi))" -> "noun (common) (futsuumeishi)"; none unless the whole line
// is one parenthesised group.
std::optional<std::string_view> grammar_line(std::string_view trimmed) {
  if (!trimmed.starts_with('(') || !trimmed.ends_with(')')) return std::nullopt;
  int depth = 0;
  for (size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] == '(') ++depth;
    else if (trimmed[i] == ')' && --depth == 0 && i + 1 != trimmed.size()) return std::nullopt;
  }
  if (depth != 0) return std::nullopt;
  return shell::trim_white_space(trimmed.substr(1, trimmed.size() - 2));
}

// Text without the spans from `open` to the matching `close` (nested ones included).
std::string without_groups(std::string_view text, char open, char close) {
  std::string out;
  int depth = 0;
  for (char c : text) {
    if (c == open) ++depth;
    else if (c == close && depth > 0) --depth;
    else if (depth == 0) out += c;
  }
  return out;
}

// "{優性遺伝子}recessive gene": the braces mark a word of the source language that the sense refers
// to (its antonym, or the word it abbreviates), no part of the translation. The words go to
// `related`; the text without them is answered.
std::string take_braced_words(std::string_view text, const std::vector<std::string>& own,
                              std::vector<std::string>& related, std::string* braced = nullptr) {
  std::string out;
  size_t p = 0;
  while (p < text.size()) {
    size_t open = text.find('{', p);
    size_t close = open == std::string_view::npos ? open : text.find('}', open + 1);
    if (close == std::string_view::npos) {
      for (char c : text.substr(p))
        if (c != '}') out += c;  // "(2) (m) Arm} (im Bungo)": a brace the source left unopened
      break;
    }
    out += text.substr(p, open - p);
    out += ' ';
    std::string_view word = shell::trim_white_space(text.substr(open + 1, close - open - 1));
    if (!word.empty() && std::find(own.begin(), own.end(), word) == own.end()) add_unique(related, word);
    if (braced && !word.empty()) *braced += (braced->empty() ? "" : ", ") + std::string(word);
    p = close + 1;
  }
  std::string_view trimmed = shell::trim_white_space(out);
  while (trimmed.ends_with(',') || trimmed.ends_with(';'))
    trimmed = shell::trim_white_space(trimmed.substr(0, trimmed.size() - 1));
  return std::string(trimmed);
}

// The usage labels of the dictionary's notes. Its text often glues the translation to the label
// ("Note: archaismtwo people riding in a palanquin together"): split there, the translation
// being no part of the note.
constexpr std::array<std::string_view, 32> kUsageLabels{{
    "word usually written using kana alone",
    "word usually written using kanji alone",
    "onomatopoeic or mimetic word",
    "honorific or respectful (sonkeigo) language",
    "humble (kenjougo) language",
    "polite (teineigo) language",
    "vulgar expression or word",
    "idiomatic expression",
    "jocular, humorous term",
    "female term or language",
    "male term or language",
    "children's language",
    "familiar language",
    "formal or literary term",
    "rude or X-rated term",
    "obscure term",
    "obsolete term",
    "poetical term",
    "historical term",
    "dated term",
    "manga slang",
    "Internet slang",
    "abbreviation",
    "archaism",
    "colloquialism",
    "derogatory",
    "euphemistic",
    "yojijukugo",
    "sensitive",
    "proverb",
    "slang",
    "rare",
}};

// The note's label and the translation glued to it, if any; a note that is no label stays whole.
std::pair<std::string_view, std::string_view> split_glued_note(std::string_view note) {
  for (std::string_view label : kUsageLabels) {
    if (!note.starts_with(label) || note.size() == label.size()) continue;
    char next = note[label.size()];
    if (next == ' ' || next == ',' || next == ';' || next == ')') break;
    return {label, shell::trim_white_space(note.substr(label.size()))};
  }
  return {note, {}};
}

// "word usually written using kana alone [Kansai-ben] useless, no good, hopeless": a label, its
// bracketed qualifiers and, after them, the sense's translation. None when the note is no label
// followed by a space, or when what follows is the note's own aside ("(also written as 於乎)").
struct LabelledNote {
  std::string_view label;
  std::vector<std::string_view> qualifiers;
  std::string_view text;
};
size_t closing_parenthesis(std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    else if (text[i] == ')' && --depth == 0) return i;
  }
  return text.size();
}

std::optional<LabelledNote> split_labelled_note(std::string_view note) {
  for (std::string_view label : kUsageLabels) {
    if (!note.starts_with(label) || note.size() <= label.size() + 1 || note[label.size()] != ' ') continue;
    LabelledNote out{label, {}, shell::trim_white_space(note.substr(label.size()))};
    while (out.text.starts_with('[')) {
      size_t close = out.text.find(']');
      if (close == std::string_view::npos) break;
      out.qualifiers.push_back(shell::trim_white_space(out.text.substr(1, close - 1)));
      out.text = shell::trim_white_space(out.text.substr(close + 1));
    }
    // An aside in parentheses alone is the note's own; one that more words follow opens the
    // translation ("(meine) ältere (f) Schwester").
    if (out.text.starts_with('(') && closing_parenthesis(out.text) + 1 >= out.text.size()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// "(1) (f) Beta-Version (...), (2) (f) Betaversion (...)": the Japanese-German file numbers the
// meanings inside one line. Its parts, or the text alone.
std::vector<std::string> numbered_parts(std::string_view text) {
  if (!text.starts_with("(1) ")) return {std::string(text)};
  std::vector<std::string> parts;
  size_t from = 4;
  for (int number = 2;; ++number) {
    const std::string marker = "(" + std::to_string(number) + ") ";
    size_t at = text.find(marker, from);
    while (at != std::string_view::npos && at > 0 && text[at - 1] != ' ') at = text.find(marker, at + 1);
    std::string_view part = text.substr(from, at == std::string_view::npos ? at : at - from);
    part = shell::trim_white_space(part);
    while (part.ends_with(',') || part.ends_with(';')) part = shell::trim_white_space(part.substr(0, part.size() - 1));
    if (!part.empty()) parts.emplace_back(part);
    if (at == std::string_view::npos) break;
    from = at + marker.size();
  }
  return parts;
}

// A translation line's glosses: leading "[computer terminology]" labels go to the sense's tags,
// numbered meanings to senses of their own after it. False when the line holds labels alone.
bool add_japanese_glosses(std::string_view gloss, Sense& sense, std::vector<Sense>& senses) {
  while (gloss.starts_with('[')) {
    const size_t close = gloss.find(']');
    if (close == std::string_view::npos || close > 60) break;
    add_unique(sense.tags, shell::trim_white_space(gloss.substr(1, close - 1)));
    gloss = shell::trim_white_space(gloss.substr(close + 1));
  }
  if (gloss.empty()) return false;
  std::vector<std::string> parts = numbered_parts(gloss);
  if (parts.empty()) return false;
  sense.glosses.push_back(std::move(parts.front()));
  // `sense` may be in `senses`: copied before the list grows.
  const std::vector<std::string> tags = sense.tags;
  for (size_t k = 1; k < parts.size(); ++k) senses.push_back({{std::move(parts[k])}, std::nullopt, tags});
  return true;
}

bool is_japanese_layout(const Lines& lines) {
  if (lines.size() < 2 || !has_japanese(lines.front())) return false;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view trimmed = shell::trim_white_space(lines[i]);
    trimmed.remove_prefix(sense_number_length(trimmed));
    if (grammar_line(trimmed)) return true;
  }
  return false;
}

std::vector<std::string> japanese_forms(std::string_view head) {
  std::string plain;  // without the /transcriptions/
  for (size_t p = 0; p < head.size();) {
    size_t open = head.find('/', p);
    size_t close = open == std::string_view::npos ? open : head.find('/', open + 1);
    if (close == std::string_view::npos) {
      plain += head.substr(p);
      break;
    }
    plain += head.substr(p, open - p);
    p = close + 1;
  }
  plain = without_groups(without_groups(plain, '[', ']'), '(', ')');
  std::vector<std::string> forms;
  for (size_t start = 0; start <= plain.size();) {
    size_t comma = std::min(plain.find(',', start), plain.size());
    std::string_view form = shell::trim_white_space(std::string_view(plain).substr(start, comma - start));
    if (!form.empty()) add_unique(forms, form);
    start = comma + 1;
  }
  return forms;
}

ArticleFields read_japanese_article(const Lines& lines) {
  ArticleFields out;
  out.headwords = japanese_forms(lines.front());
  auto reading = std::find_if(out.headwords.begin(), out.headwords.end(), is_kana_only);
  if (reading != out.headwords.end()) out.ipa = *reading;
  std::vector<std::string> grammar;  // of the first sense: the entry's part of speech
  std::vector<Sense> senses;
  std::vector<std::string> related;
  std::vector<std::pair<size_t, std::string>> references;  // a sense's braced words on a line alone
  bool numbered = false;  // a number starts the next sense; the lines after it belong to it
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view trimmed = shell::trim_white_space(lines[i]);
    if (trimmed.empty()) continue;
    if (size_t number = sense_number_length(trimmed)) {
      trimmed.remove_prefix(number);
      senses.push_back({{}, std::nullopt});
      numbered = true;
      if (trimmed.empty()) continue;
    }
    // A gloss begins a sense of its own unless a number opened the one it belongs to.
    auto sense_for_gloss = [&]() -> Sense& {
      if (senses.empty() || (!numbered && !senses.back().glosses.empty())) senses.push_back({{}, std::nullopt});
      return senses.back();
    };
    if (is_note(trimmed)) {
      std::string_view note = shell::trim_white_space(trimmed.substr(5));
      // A note before any translation of its sense may hold the translation after its label.
      bool gloss_missing = senses.empty() || senses.back().glosses.empty();
      if (auto labelled = split_labelled_note(note); labelled && gloss_missing && !labelled->text.empty()) {
        Sense& sense = sense_for_gloss();
        add_unique(sense.tags, labelled->label);
        for (std::string_view qualifier : labelled->qualifiers) add_unique(sense.tags, qualifier);
        std::string gloss = take_braced_words(labelled->text, out.headwords, related);
        if (!gloss.empty()) add_japanese_glosses(collapse_spaces(gloss), sense, senses);
        continue;
      }
      auto [label, glued] = split_glued_note(note);
      if (label.empty()) continue;
      Sense& sense = glued.empty() && !senses.empty() ? senses.back() : sense_for_gloss();
      add_unique(sense.tags, label);
      if (!glued.empty()) {
        std::string gloss = take_braced_words(glued, out.headwords, related);
        if (!gloss.empty()) sense.glosses.push_back(collapse_spaces(gloss));
      }
      continue;
    }
    if (auto g = grammar_line(trimmed)) {
      // "(玖 is used in legal documents)": a note on the sense, written in parentheses as the
      // grammar is; no grammar word is Japanese.
      if (has_japanese(*g) && g->find(' ') != std::string_view::npos) {
        add_unique(sense_for_gloss().tags, *g);
        continue;
      }
      bool first_sense = senses.size() <= 1 && (senses.empty() || senses.back().glosses.empty());
      if (first_sense) add_unique(grammar, *g);
      else if (!senses.empty()) add_unique(senses.back().tags, *g);
      continue;
    }
    std::string braced;
    std::string gloss = take_braced_words(trimmed, out.headwords, related, &braced);
    if (!gloss.empty()) {
      // "{ブルートゥース} [computer terminology]": labels and the reference alone.
      if (!add_japanese_glosses(collapse_spaces(gloss), sense_for_gloss(), senses) && !braced.empty())
        references.emplace_back(senses.size() - 1, std::move(braced));
    } else if (!braced.empty()) {
      if (senses.empty() || (!numbered && !senses.back().glosses.empty())) senses.push_back({{}, std::nullopt});
      references.emplace_back(senses.size() - 1, std::move(braced));
    }
  }
  // A sense that gives nothing but its reference shows the reference rather than nothing.
  for (auto& [index, words] : references)
    if (senses[index].glosses.empty()) senses[index].glosses.push_back(std::move(words));
  std::erase_if(senses, [](const Sense& sense) { return sense.glosses.empty(); });
  if (!grammar.empty()) {
    out.pos = grammar.front();
    for (size_t g = 1; g < grammar.size(); ++g) *out.pos += "; " + grammar[g];
  }
  out.senses = senses_json(senses);
  if (!related.empty()) out.related = words_json(related);
  return out;
}

}  // namespace

size_t sense_number_length(std::string_view trimmed) {
  size_t digits = 0;
  while (digits < trimmed.size() && digits < 3 && trimmed[digits] >= '0' && trimmed[digits] <= '9') ++digits;
  if (digits == 0 || trimmed.substr(digits, 1) != ".") return 0;
  if (trimmed.size() == digits + 1) return digits + 1;  // a number alone on its line
  return trimmed[digits + 1] == ' ' ? digits + 2 : 0;
}

void add_unique(std::vector<std::string>& list, std::string_view item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
}

std::string article_headword(const ArticleFields& fields, std::string_view index_headword) {
  if (fields.only_names_index_word && !fields.headwords.empty()) return fields.headwords.front();
  const std::string key = headword_key(index_headword);
  // Filed under the words between the slashes too: they are the headword's, not its transcription.
  // A transcription without letters ("Akkad /…/") adds nothing to the key and stays one.
  if (fields.headword_with_slashes && !fields.headwords.empty()) {
    const std::string whole = headword_key(*fields.headword_with_slashes);
    if (whole == key && whole != headword_key(fields.headwords.front())) return *fields.headword_with_slashes;
  }
  for (const std::string& form : fields.headwords)
    if (headword_key(form) == key) return form;
  if (fields.headwords.size() == 1 && !key.empty()) {
    const std::string whole = headword_key(fields.headwords.front());
    if (whole.starts_with(key) && whole.size() > key.size() && whole[key.size()] == ' ')
      return fields.headwords.front();
  }
  // The index adds an article's search words to its headword ("address book addressbook" for
  // "address book <addressbook>").
  if (fields.headwords.size() == 1) {
    const std::string own = headword_key(fields.headwords.front());
    if (!own.empty() && key.starts_with(own) && key.size() > own.size() && key[own.size()] == ' ')
      return fields.headwords.front();
  }
  // Filed under a form its headword line names beside the headword, short ("war" for
  // "Wassermannreaktion (WaR)") or inflected ("abaci" for "abacus (abaci <gen>)"): the entry is
  // the headword's, which that form does not name to a reader.
  if (!fields.headwords.empty())
    for (const std::string& form : fields.head_line_forms)
      if (headword_key(form) == key) return fields.headwords.front();
  // The index drops what its tools could not key ("bottlenosed" for "BOTTLE-NOSED").
  const std::string letters = shell::bare_letters(index_headword);
  for (const std::string& form : fields.headwords)
    if (!letters.empty() && shell::bare_letters(form) == letters) return form;
  return std::string(index_headword);
}

std::optional<std::string> capitalised_short_form(const ArticleFields& fields, const std::string& headword,
                                                  std::string_view index_form) {
  const std::string key = headword_key(index_form);
  if (headword_key(headword) == key) return std::nullopt;
  for (const std::string& form : fields.head_line_forms)
    if (form.size() < headword.size() && headword_key(form) == key && shell::lower_case(form) != form) return form;
  return std::nullopt;
}

std::optional<std::string> reading_for(const ArticleFields& fields, std::string_view headword) {
  if (fields.headword_with_slashes && headword == *fields.headword_with_slashes) return std::nullopt;
  if (fields.ipa && is_kana_only(*fields.ipa) && is_kana_only(headword) &&
      std::find(fields.headwords.begin(), fields.headwords.end(), headword) != fields.headwords.end())
    return std::string(headword);
  return fields.ipa;
}

namespace {

// "(WaR /vˈɑː ˈɛɾ/)", "(MA /mˈɑː/, )" and "(abaci /ˈabakɪ/ <gen>)" after the headword and its
// transcription: short or inflected forms of the headword, which the index files the article
// under. Each goes to `forms` and leaves `rest`.
void take_head_line_forms(std::string& rest, std::vector<std::string>& forms) {
  std::string left;
  size_t p = 0;
  for (size_t open = rest.find('('); open != std::string::npos; open = rest.find('(', p)) {
    const size_t close = rest.find(')', open);
    if (close == std::string::npos) break;
    std::string_view group = shell::trim_white_space(std::string_view(rest).substr(open + 1, close - open - 1));
    if (group.ends_with(',')) group = shell::trim_white_space(group.substr(0, group.size() - 1));
    const size_t slash = group.find(" /");
    left += rest.substr(p, open - p);
    p = close + 1;
    // A slash inside the form is the form's own ("a/s" for "all square", "km/h"); one at its edge
    // belongs to a transcription.
    const std::string_view form = group.substr(0, slash);
    if (slash == std::string_view::npos || slash == 0 || !group.ends_with('/') || group.size() < slash + 4 ||
        form.find_first_of("()") != std::string_view::npos || form.starts_with('/') || form.ends_with('/')) {
      left += rest.substr(open, close + 1 - open);
      continue;
    }
    add_unique(forms, shell::trim_white_space(form));
  }
  left += rest.substr(p);
  rest = std::move(left);
}

// The translation lines of English-Polish's layout, read one by one: its Roman groups with their
// parts of speech, the phrases with their translations on the line under them, and the phrases
// with a transcription that head a group.
class EnglishPolishGroups {
 public:
  // A translation line as the article has it (with its indent); its senses join `senses`.
  void read(std::string_view raw, std::vector<Sense>& senses) {
    const std::string_view trimmed = shell::trim_white_space(raw);
    std::string line = without_group_markers(trimmed);
    if (!starts_blank(raw) && std::string_view("IVX").find(trimmed.front()) != std::string_view::npos &&
        group_marker_length(trimmed) > 0) {
      // A group at column 0 opens, with the part of speech its senses share ("II.  <N> 1.  ...").
      sub_entry_.clear();
      group_part_ = group_part_of_speech(group_tag(trimmed));
      if (!group_part_.empty()) add_unique(group_parts_, group_part_);
    }
    // "IV.  <N Comp>all right /ˌɒl:ˈraɪt/  1.  w porządku": a phrase of the headword's with its
    // transcription heads the group; each of its senses translates it.
    if (auto ipa = find_transcription(line); ipa && ipa->first > 0) {
      sub_entry_ = collapse_spaces(without_grammar_tags(std::string_view(line).substr(0, ipa->first)));
      std::string_view after = shell::trim_white_space(std::string_view(line).substr(ipa->second));
      line = without_group_markers(after);
    }
    if (line.empty()) return;  // " b." alone: the example under it is the sense's before
    if (phrase_ < senses.size() && line.starts_with("- ")) {
      // The phrase and its translation are one sense: "above all — przede wszystkim".
      Sense translation = read_translation(std::string_view(line).substr(2));
      Sense& sense = senses[phrase_];
      if (!sense.glosses.empty() && !translation.glosses.empty())
        sense.glosses.front() += " \u2014 " + translation.glosses.front();
      for (const std::string& tag : translation.tags) add_unique(sense.tags, tag);
      phrase_ = std::string::npos;
      return;
    }
    const bool keyed = take_search_keys(line);
    if (!keyed && !sub_entry_.empty()) line.insert(0, sub_entry_ + " \u2014 ");
    senses.push_back(read_translation(line));
    sense_parts_.resize(senses.size());
    sense_parts_.back() = group_part_;
    phrase_ = keyed ? senses.size() - 1 : std::string::npos;
  }

  // The groups' parts of speech give the entry its own, unless its headword line named one.
  void name_parts_of_speech(ArticleFields& out, std::vector<Sense>& senses) const {
    if (out.pos || group_parts_.empty()) return;
    out.pos = joined(group_parts_);
    // A sense names its group's part of speech when the groups have several.
    if (group_parts_.size() > 1)
      for (size_t k = 0; k < senses.size() && k < sense_parts_.size(); ++k)
        if (!sense_parts_[k].empty()) senses[k].tags.insert(senses[k].tags.begin(), sense_parts_[k]);
  }

 private:
  size_t phrase_ = std::string::npos;     // the sense of a phrase whose translation the next "- " line gives
  std::string sub_entry_;                 // the phrase heading the group read, whose senses translate it
  std::string group_part_;                // the part of speech of the group read
  std::vector<std::string> group_parts_;  // of every group, in order
  std::vector<std::string> sense_parts_;  // of each sense's group
};

// "cagione //kaˈʤo" over "ne// <n>": a headword line wrapped inside its doubled slashes. The
// headword line made whole again, or none when the article has no such break.
std::optional<std::string> rejoined_head_line(const Lines& lines) {
  if (lines.size() < 2) return std::nullopt;
  const std::string_view head = lines[0];
  const size_t open = head.rfind(" //");
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view opened = head.substr(open + 3);
  if (opened.empty() || opened.find_first_of("/ \t") != std::string_view::npos) return std::nullopt;
  const std::string_view next = lines[1];
  const size_t close = next.find("//");
  if (close == 0 || close == std::string_view::npos ||
      next.substr(0, close).find_first_of("/ \t") != std::string_view::npos)
    return std::nullopt;
  return std::string(head) + std::string(next);
}

}  // namespace

std::optional<ArticleFields> read_freedict_article(std::string_view article) {
  std::string_view text = shell::trim_white_space(article);
  if (text.empty()) return std::nullopt;
  Lines lines = shell::split_lines(text);
  std::string rejoined;
  if (std::optional<std::string> head = rejoined_head_line(lines)) {
    rejoined = std::move(*head);
    for (size_t i = 2; i < lines.size(); ++i) (rejoined += '\n') += lines[i];
    lines = shell::split_lines(rejoined);
  }
  if (is_japanese_layout(lines)) return read_japanese_article(lines);
  if (!is_freedict_layout(lines)) return std::nullopt;

  ArticleFields out;
  std::string_view head = shell::trim_white_space(lines.front());
  size_t head_end = head.size();
  size_t rest_from = 0;
  if (auto ipa = find_transcription(head)) {
    out.ipa = transcription_text(head.substr(ipa->first, ipa->second - ipa->first));
    head_end = ipa->first;
    rest_from = ipa->second;
  }
  std::string rest;  // the headword line after the headword and /IPA/, without grammar tags
  size_t first_tag = head.size();
  for (size_t p = rest_from; p < head.size();) {
    auto tag = find_grammar_tag(head, p);
    if (!tag) {
      rest += head.substr(p);
      break;
    }
    first_tag = std::min(first_tag, tag->first);
    if (tag->first < head_end) head_end = tag->first;
    rest += head.substr(p, tag->first - p);
    read_grammar(head.substr(tag->first + 1, tag->second - tag->first - 2), out);
    p = tag->second;
  }
  std::string_view headword = shell::trim_white_space(head.substr(0, head_end));
  if (!headword.empty()) out.headwords.emplace_back(headword);
  if (out.ipa && head_end < first_tag)
    out.headword_with_slashes = std::string(shell::trim_white_space(head.substr(0, first_tag)));
  take_head_line_forms(rest, out.head_line_forms);

  std::vector<Sense> senses;
  std::vector<std::string> related;
  std::vector<std::pair<size_t, std::string>> references;  // a sense's braced words on a line alone
  Sense pending{{}, std::nullopt};                         // notes and examples met before the first translation
  auto current = [&]() -> Sense& { return senses.empty() ? pending : senses.back(); };
  std::optional<EnglishPolishGroups> grouped;
  if (is_english_polish_layout(lines)) grouped.emplace();
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view trimmed = shell::trim_white_space(lines[i]);
    if (trimmed.empty()) continue;
    if (is_note(trimmed)) {
      // "Note: as an eel, slick <adj>": the note's own words keep no grammar tags.
      std::string note = without_grammar_tags(decode_character_references(shell::trim_white_space(trimmed.substr(5))));
      if (!note.empty()) add_unique(current().tags, note);
    } else if (is_reference(trimmed)) {
      read_references(trimmed, headword, related);
    } else if (is_example(lines[i])) {
      current().examples.push_back(without_form_transcriptions(decode_character_references(read_example(trimmed))));
    } else if (trimmed.starts_with("}}")) {
      // "}} tumore maligno", "}}, }} uccello acquatico": the sense explained in the headword's own
      // language.
      std::string_view explained = trimmed;
      while (!explained.empty() && std::string_view("}, ").find(explained.front()) != std::string_view::npos)
        explained.remove_prefix(1);
      std::optional<std::string>& source = current().source_gloss;
      const std::string text = without_wiki_links(explained);
      if (!text.empty()) source = source ? *source + "; " + text : text;
    } else if (sense_number_length(trimmed) == trimmed.size()) {
      // " 3." alone: the number of the sense whose translation the next line gives.
      continue;
    } else if (grouped) {
      grouped->read(lines[i], senses);
    } else {
      senses.push_back(read_translation(trimmed));
    }
  }
  if (grouped) grouped->name_parts_of_speech(out, senses);
  if (senses.empty()) {
    std::string gloss = collapse_spaces(rest);
    // "pounds per square inch /…/ (PSI /sˈaɪ/)" alone: the other form is what the article says.
    for (const std::string& form : out.head_line_forms) {
      if (!gloss.empty()) gloss += ", ";
      gloss += form;
    }
    if (!gloss.empty()) senses.push_back({{std::move(gloss)}, std::nullopt});
  }
  if (!senses.empty()) {
    Sense& first = senses.front();
    for (std::string& tag : pending.tags) add_unique(first.tags, tag);
    first.examples.insert(first.examples.begin(), pending.examples.begin(), pending.examples.end());
  }
  out.senses = senses_json(senses);
  if (!related.empty()) out.related = words_json(related);
  return out;
}

}  // namespace dictdata
