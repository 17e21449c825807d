// Plain-text dictd articles of no more particular layout: the German-English dictionary of the
// Ding project, WordNet, the Jargon File, FOLDOC, the Devil's Dictionary and the like. They share
// one structure:
//
//   Haus                                  headword line (several lines at column 0 before a blank
//    {n} der Begegnung                    line are other names of the same entry: FOLDOC)
//   grok                                  a line indented by one space: grammar marks ({m}, {vt},
//    /grok/, /grohk/, vt.                 "vt."), pronunciations, labels, the rest of a phrase
//      n 1: a score in baseball made by   senses at the source's own markers ("1.", "2:", "n 1:")
//           a runner touching all four    or blank-line paragraphs, wrapped at about 70 columns:
//           bases safely [syn: {run}]     a line that goes on at column 0 or at the same
//                                         indentation belongs to the one before
//
// {x} marks a word with an article of its own and is read as x; "[syn: {a}, {b}]" and "See also
// {x}" list related words; "<networking>" at the start of a FOLDOC paragraph is its subject.

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "dictdata/dictd.h"
#include "dictdata/dictdata.h"
#include "shell/unicode.h"

namespace dictdata {

namespace {

struct Line {
  std::string_view text;  // without indentation and trailing white space
  size_t indent = 0;
  size_t width = 0;  // in characters, indentation included
};

size_t character_count(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Line make_line(std::string_view raw) {
  std::string_view right = shell::trim_white_space_end(raw);
  std::string_view text = shell::trim_white_space_start(right);
  size_t indent = right.size() - text.size();
  return {text, indent, character_count(right)};
}

size_t first_word_width(std::string_view text) {
  size_t end = text.find_first_of(" \t");
  return character_count(text.substr(0, end));
}

// Whether `next` continues `previous`: a greedy wrapper at the article's width breaks a line only
// where its next word would not fit. Short lines in a list stay apart.
bool wraps_into(const Line& previous, const Line& next, size_t width) {
  return previous.width + 1 + first_word_width(next.text) > width;
}

void append_wrapped(std::string& text, std::string_view line) {
  if (text.empty()) {
    text = line;
    return;
  }
  // "cyber-" + "terrorism": a word the wrapper broke at its hyphen.
  bool hyphen = text.size() >= 2 && text.back() == '-' && text[text.size() - 2] != '-' &&
                text[text.size() - 2] != ' ' && !line.empty() && line.front() >= 'a' && line.front() <= 'z';
  if (!hyphen) text += ' ';
  text += line;
}

// The grammar marks of the German-English dictionary, between braces.
struct BraceMark {
  std::string_view mark;
  std::string_view part_of_speech;
  std::string_view gender;
};
constexpr std::array<BraceMark, 24> kBraceMarks{{
    {"m", "noun", "masculine"},
    {"f", "noun", "feminine"},
    {"n", "noun", "neuter"},
    {"m,f", "noun", "masculine, feminine"},
    {"f,m", "noun", "masculine, feminine"},
    {"m,n", "noun", "masculine, neuter"},
    {"n,m", "noun", "masculine, neuter"},
    {"f,n", "noun", "feminine, neuter"},
    {"n,f", "noun", "feminine, neuter"},
    {"m,f,n", "noun", "masculine, feminine, neuter"},
    {"pl", "noun (plural)", ""},
    {"n,pl", "noun (plural)", "neuter"},
    {"vt", "verb (transitive)", ""},
    {"vi", "verb (intransitive)", ""},
    {"vr", "verb (reflexive)", ""},
    {"v", "verb", ""},
    {"adj", "adjective", ""},
    {"adv", "adverb", ""},
    {"prp", "preposition", ""},
    {"conj", "conjunction", ""},
    {"interj", "interjection", ""},
    {"num", "numeral", ""},
    {"pron", "pronoun", ""},
    {"art", "article", ""},
}};

const BraceMark* brace_mark(std::string_view inside) {
  // "prp; +Dat.": a preposition with the case it takes.
  std::string_view word = shell::trim_white_space(inside.substr(0, inside.find(';')));
  auto known = std::find_if(kBraceMarks.begin(), kBraceMarks.end(), [&](const BraceMark& b) { return b.mark == word; });
  return known == kBraceMarks.end() ? nullptr : &*known;
}

// Parts of speech written as abbreviations with full stops ("vt.", "v.t.", "n.", "adj.").
struct DottedPart {
  std::string_view abbreviation;  // without its stops
  std::string_view part_of_speech;
};
constexpr std::array<DottedPart, 20> kDottedParts{{
    {"n", "noun"},
    {"npl", "noun (plural)"},
    {"v", "verb"},
    {"vt", "verb (transitive)"},
    {"vi", "verb (intransitive)"},
    {"adj", "adjective"},
    {"a", "adjective"},
    {"adv", "adverb"},
    {"prep", "preposition"},
    {"pron", "pronoun"},
    {"pro", "pronoun"},
    {"conj", "conjunction"},
    {"interj", "interjection"},
    {"excl", "interjection"},
    {"pref", "prefix"},
    {"suff", "suffix"},
    {"abbrev", "abbreviation"},
    {"abbr", "abbreviation"},
    {"pl", "plural"},
    {"pp", "past participle"},
}};

std::optional<std::string_view> dotted_part(std::string_view word) {
  if (!word.ends_with('.') || word.size() > 8) return std::nullopt;
  std::string bare;
  for (char c : word)
    if (c != '.') bare += c;
  for (const DottedPart& part : kDottedParts)
    if (part.abbreviation == bare) return part.part_of_speech;
  return std::nullopt;
}

// WordNet's "n 1:", "adj 3:": the part of speech that the senses from here on have.
std::optional<std::string_view> wordnet_part(std::string_view word) {
  if (word == "n") return "noun";
  if (word == "v") return "verb";
  if (word == "adj") return "adjective";
  if (word == "adv") return "adverb";
  return std::nullopt;
}

size_t digits_at(std::string_view text, size_t from) {
  size_t end = from;
  while (end < text.size() && end - from < 3 && text[end] >= '0' && text[end] <= '9') ++end;
  return end - from;
}

// A sense marker at the start of a line: "1. ", "2: ", "n 1: ". Its length (with the space after
// it), and the part of speech it names, if any.
struct Marker {
  size_t length = 0;
  std::optional<std::string_view> part_of_speech;
};
size_t spaces_from(std::string_view text, size_t p) {
  while (p < text.size() && text[p] == ' ') ++p;
  return p;
}

// "I.  <Adj> 1.  abstrakcyjny", "II.  <N>  streszczenie", "III.": a group of senses under a
// Roman numeral, with the part of speech they share.
Marker roman_group(std::string_view text) {
  size_t p = 0;
  while (p < text.size() && p < 5 && (text[p] == 'I' || text[p] == 'V' || text[p] == 'X')) ++p;
  if (p == 0 || text.substr(p, 1) != "." || (p + 1 < text.size() && text[p + 1] != ' ')) return {};
  p = spaces_from(text, p + 1);
  std::optional<std::string_view> part;
  if (text.substr(p, 1) == "<") {
    const size_t close = text.find('>', p);
    if (close != std::string_view::npos && close - p <= 8) {
      part = dotted_part(shell::ascii_lower_case(text.substr(p + 1, close - p - 1)) + ".");
      if (part) p = spaces_from(text, close + 1);
    }
  }
  if (size_t number = sense_number_length(text.substr(p))) p = spaces_from(text, p + number);
  return {p, part};
}

Marker sense_marker(std::string_view text) {
  if (size_t number = sense_number_length(text)) return {number, std::nullopt};
  if (Marker group = roman_group(text); group.length > 0) return group;
  size_t space = text.find(' ');
  std::optional<std::string_view> part;
  size_t from = 0;
  if (space != std::string_view::npos && space <= 3) {
    part = wordnet_part(text.substr(0, space));
    if (part) from = space + 1;
  }
  size_t digits = digits_at(text, from);
  if (digits == 0 || text.substr(from + digits, 1) != ":") return {};
  size_t end = from + digits + 1;
  if (end < text.size() && text[end] != ' ') return {};
  return {std::min(end + 1, text.size()), part};
}

bool is_acronym(std::string_view inner) {
  return std::all_of(inner.begin(), inner.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '&'; });
}

// "/haʊs/" after a space, "//in'trigo//" too; not "er/sie", "/ kampieren /", the abbreviations
// "/AG/" and "/geb./" that the German-English dictionary writes after a headword.
std::optional<std::pair<size_t, size_t>> head_transcription(std::string_view head) {
  for (size_t open = head.find('/'); open != std::string_view::npos; open = head.find('/', open + 1)) {
    if (open == 0 || (head[open - 1] != ' ' && head[open - 1] != '\t')) continue;
    bool doubled = head.substr(open, 2) == "//";
    size_t from = open + (doubled ? 2 : 1);
    size_t close = head.find(doubled ? "//" : "/", from);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inner = head.substr(from, close - from);
    size_t end = close + (doubled ? 2 : 1);
    // "Amt / Amtszeit eines Friedensrichters /ˈamt .../": a slash before a space parts two
    // spellings, and the next slash may open the transcription.
    if (!inner.empty() && shell::is_ascii_white_space(inner.front())) continue;
    // A stop is IPA's syllable break ("ʔalmħˈiːt̪a.ːt"), unless it closes a plain-letter
    // abbreviation ("geb.").
    if (inner.empty() || inner != shell::trim_white_space(inner) || (inner.ends_with('.') && shell::is_ascii(inner)) ||
        is_acronym(inner)) {
      open = end - 1;
      continue;
    }
    return std::pair{open, end};
  }
  return std::nullopt;
}

struct Reading {
  ArticleFields out;
  std::vector<std::string> parts;    // parts of speech, in order
  std::vector<std::string> genders;  // from brace marks
  std::vector<std::string> head_tags;
  std::vector<std::string> related;
  std::vector<std::string> spellings;  // other spellings on the grammar line ("/bif/, BIFF, n.")
  bool braced = false;                 // grammar written as {marks}: the German-English layout, whose headword
                                       // line never carries a transcription ("infrarot /ir/")
  bool abbreviations = false;          // the German-English layout: "/Str./" after a headword or its marks is
                                       // the headword's abbreviation
};

// "/Str./", "/N. York/", "/AG/" after a space: an abbreviation of the words before it, as the
// German-English layout writes it. The group's length, or 0 ("er/sie", "zelten / kampieren").
size_t abbreviation_at(std::string_view text, size_t open) {
  if (text.substr(open, 1) != "/" || (open > 0 && text[open - 1] != ' ' && text[open - 1] != '\t')) return 0;
  const size_t close = text.find('/', open + 1);
  if (close == std::string_view::npos || close - open > 32) return 0;
  if (close + 1 < text.size() && std::string_view(" \t,;").find(text[close + 1]) == std::string_view::npos) return 0;
  const std::string_view inner = text.substr(open + 1, close - open - 1);
  if (inner.empty() || inner != shell::trim_white_space(inner)) return 0;
  return close + 1 - open;
}

void add_abbreviation(std::string_view group, Reading& r) {
  add_unique(r.head_tags, "abbr. " + std::string(group.substr(1, group.size() - 2)));
}

// The headword line without its abbreviations, which become tags.
std::string take_abbreviations(std::string head, Reading& r) {
  for (size_t open = head.find('/'); open != std::string::npos; open = head.find('/', open)) {
    const size_t group = abbreviation_at(head, open);
    if (group == 0) {
      ++open;
      continue;
    }
    add_abbreviation(std::string_view(head).substr(open, group), r);
    head.erase(open, group);
  }
  return single_spaced(head);
}

void add_brace_mark(const BraceMark& mark, Reading& r) {
  add_unique(r.parts, mark.part_of_speech);
  if (!mark.gender.empty()) add_unique(r.genders, mark.gender);
}

// The end of the group opened at `open` by `opening`, nested ones included, or npos.
size_t closing_of(std::string_view text, size_t open, char opening, char closing) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == opening) ++depth;
    else if (text[i] == closing && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// The line under the headword: " {n} der Begegnung", " [ugs.]", " (on)", " /grok/, /grohk/, vt.".
// Marks go to the part of speech and gender, slashed words to the pronunciation, brackets to the
// senses' labels; other words after a mark go on with the headword (a phrase the source cut at its
// mark). None when the line holds words before any mark: it is a translation, not grammar.
void add_related_list(std::string_view list, Reading& r);

// "<weely>", "<Abfahrtszeitpunkt>": the German-English layout's search words, spellings and near
// synonyms kept with a headword or translation. The group's length, or 0.
size_t search_words_at(std::string_view text, size_t open) {
  if (text.substr(open, 1) != "<" || open + 1 >= text.size() || text[open + 1] == ' ') return 0;
  const size_t close = text.find_first_of("<>", open + 1);
  if (close == std::string_view::npos || text[close] != '>' || close - open > 80) return 0;
  return close + 1 - open;
}

// The line under a headword: its grammar ("{n}", "/grok/, vt.", "[Br.]") and the words that
// continue the headword after a mark, or none when it is not such a line. A `phrase` line (the
// German-English layout's) may continue the headword without a mark first. A "(...)" that more
// words follow is part of the phrase: "be" over " (stuck) in a rut/groove [Br.]".
std::optional<std::string> read_grammar_line(std::string_view line, bool phrase, Reading& r) {
  std::string rest;
  std::vector<std::string> pronunciations;
  bool marked = false;
  Reading taken = r;
  size_t p = 0;
  while (p < line.size()) {
    char c = line[p];
    if (c == '{' || c == '[' || c == '(') {
      char closing = c == '{' ? '}' : c == '[' ? ']' : ')';
      size_t close = closing_of(line, p, c, closing);
      // "(stuck)" inside a phrase is part of it; one that ends the line qualifies it ("(weather)").
      const size_t after = close == std::string_view::npos ? close : line.find_first_not_of(' ', close + 1);
      if ((phrase || marked) && c == '(' && after != std::string_view::npos && line[after] != '[' &&
          line[after] != '{' && line[after] != '<') {
        if (!rest.empty() && rest.back() != ' ') rest += ' ';
        rest += line.substr(p, close + 1 - p);
        p = close + 1;
        continue;
      }
      if (close != std::string_view::npos) {
        std::string_view inside = shell::trim_white_space(line.substr(p + 1, close - p - 1));
        const BraceMark* mark = c == '{' ? brace_mark(inside) : nullptr;
        if (mark) {
          add_brace_mark(*mark, taken);
          taken.braced = true;
        } else if (!inside.empty()) add_unique(taken.head_tags, inside);
        marked = marked || mark || c == '{';
        p = close + 1;
        continue;
      }
    }
    if (size_t group = search_words_at(line, p); group > 0 && (marked || phrase)) {
      add_related_list(line.substr(p + 1, group - 2), taken);
      p += group;
      continue;
    }
    // " //": the Jargon File's grammar line of an entry with no pronunciation.
    if (line.substr(p, 2) == "//" && (p + 2 == line.size() || line[p + 2] == ' ')) {
      marked = true;
      p += 2;
      continue;
    }
    if (size_t group = r.abbreviations ? abbreviation_at(line, p) : 0; group > 0) {
      add_abbreviation(line.substr(p, group), taken);
      p += group;
      continue;
    }
    if (c == '/' && (p == 0 || line[p - 1] == ' ' || line[p - 1] == ',')) {
      size_t close = line.find('/', p + 1);
      std::string_view inner = close == std::string_view::npos ? std::string_view() : line.substr(p + 1, close - p - 1);
      if (!inner.empty() && inner == shell::trim_white_space(inner) && inner.find('.') == std::string_view::npos &&
          !is_acronym(inner)) {
        pronunciations.emplace_back(line.substr(p, close + 1 - p));
        marked = true;
        p = close + 1;
        continue;
      }
    }
    if (c == ' ' || c == ',' || c == '\t') {
      if (c == ',' && !rest.empty()) rest += ',';
      if (!rest.empty() && rest.back() != ' ') rest += ' ';
      ++p;
      continue;
    }
    size_t end = std::min(line.find_first_of(" ,\t", p), line.size());
    std::string_view word = line.substr(p, end - p);
    // "vt.", "n. obs.", "adj" after the pronunciations: parts of speech and their qualifiers.
    std::string dotted(word);
    if (!dotted.ends_with('.') && (!pronunciations.empty() || !taken.parts.empty())) dotted += '.';  // "n.,vi"
    if (auto part = dotted_part(dotted); part && rest.empty()) {
      add_unique(taken.parts, *part);
      marked = true;
    } else if (!pronunciations.empty() && rest.empty() && line.substr(end, 1) == ",") {
      // "/bif/, BIFF, n.": another spelling; "/glob/, not, /glohb/": a word between pronunciations.
      if (std::isupper(static_cast<unsigned char>(word.front()))) add_unique(taken.spellings, word);
    } else if (marked && rest.empty() && word.size() <= 7 && word.ends_with('.')) {
      add_unique(taken.head_tags, word);
    } else if (marked || phrase) {
      rest += word;
    } else {
      return std::nullopt;
    }
    p = end;
  }
  if (!pronunciations.empty()) {
    std::string ipa;
    for (const std::string& one : pronunciations) ipa += (ipa.empty() ? "" : ", ") + one;
    taken.out.ipa = std::move(ipa);
  }
  r = std::move(taken);
  return std::string(shell::trim_white_space(rest));
}

// The marks after one headword's comma ("n.", "v.t. & v.i.", "adj. and n.") and where the sense
// starts, or none.
std::optional<size_t> dotted_marks(std::string_view head, size_t p, bool single_space_ends, Reading& r) {
  std::vector<std::string_view> found;
  while (p < head.size()) {
    size_t end = std::min(head.find(' ', p), head.size());
    std::string_view word = head.substr(p, end - p);
    while (word.ends_with(',')) word.remove_suffix(1);
    std::optional<std::string_view> part = dotted_part(word);
    if (!part) break;
    found.push_back(*part);
    p = end;
    while (p < head.size() && head[p] == ' ') ++p;
    if (head.substr(p, 2) == "& ") {
      p += 2;
      continue;
    }
    if (head.substr(p, 4) == "and ") {
      p += 4;
      continue;
    }
    if (p < head.size() && head.substr(p - 2, 2) == "  ") break;
  }
  // Two spaces part the marks from the sense ("ABASEMENT, n.  A decent ..."); a headword that
  // merely holds a comma ("nach Chr., n. Chr.") has none. A headword in capitals is a headword
  // whatever follows ("BRAIN, n. An apparatus ...").
  if (found.empty()) return std::nullopt;
  if (p < head.size() && head.substr(p - 2, 2) != "  " && !single_space_ends) return std::nullopt;
  for (std::string_view part : found) add_unique(r.parts, part);
  return p;
}

bool in_capitals(std::string_view text) {
  bool letters = false;
  for (unsigned char c : text) {
    if (std::islower(c)) return false;
    letters = letters || std::isupper(c);
  }
  return letters;
}

// "ABASEMENT, n.  A decent and customary ...": a headword, its part of speech, and the first
// sense on the same line; "CONFIDANT, CONFIDANTE, n.  ..." names two headwords. The headwords'
// length and the sense's start, or none.
std::optional<std::pair<size_t, size_t>> inline_part_of_speech(std::string_view head, Reading& r) {
  for (size_t comma = head.find(", "); comma != std::string_view::npos && comma > 0;
       comma = head.find(", ", comma + 2)) {
    if (auto sense = dotted_marks(head, comma + 2, in_capitals(head.substr(0, comma)), r))
      return std::pair{comma, *sense};
  }
  // "HABEAS CORPUS.  A writ ...", "CUI BONO?  [Latin]  What good ...", "R.I.P.  A careless ...":
  // a headword in capitals ends where its stop and two spaces start the sense. An abbreviation
  // keeps its last stop.
  const size_t stop = head.find_first_of(".?");
  const size_t end = std::min(head.find(".  "), head.find("?  "));
  if (end == std::string_view::npos || end == 0 || !in_capitals(head.substr(0, end))) return std::nullopt;
  const size_t length = stop < end ? end + 1 : end;
  return std::pair{length, end + 3};
}

// "[Latin]  In the character of ...": a bracketed label before a sense is a tag of it.
std::string_view take_leading_label(std::string_view sense, Reading& r) {
  if (!sense.starts_with('[')) return sense;
  const size_t close = sense.find(']');
  if (close == std::string_view::npos || close > 24) return sense;
  std::string_view label = sense.substr(1, close - 1);
  if (label.empty() || label.find_first_of("{}[:") != std::string_view::npos) return sense;
  add_unique(r.head_tags, label);
  return shell::trim_white_space(sense.substr(close + 1));
}

void add_related_word(std::string_view word, Reading& r) {
  word = shell::trim_white_space(word);
  while (word.ends_with('.') || word.ends_with(',')) word = shell::trim_white_space(word.substr(0, word.size() - 1));
  if (word.empty()) return;
  const std::string key = headword_key(word);
  for (const std::string& own : r.out.headwords)
    if (headword_key(own) == key) return;
  for (const std::string& known : r.related)
    if (headword_key(known) == key) return;  // "<aloe>" under the headword, "<Aloe>" in the translation
  r.related.emplace_back(word);
}

// Every {word} of `list` to the related words; `list` is "{a}, {b}", "a, b" or "a; b".
void add_related_list(std::string_view list, Reading& r) {
  if (list.find('{') == std::string_view::npos) {
    for (size_t start = 0; start <= list.size();) {
      size_t end = std::min(list.find_first_of(",;", start), list.size());
      add_related_word(list.substr(start, end - start), r);
      start = end + 1;
    }
    return;
  }
  for (size_t open = list.find('{'); open != std::string_view::npos; open = list.find('{', open + 1)) {
    size_t close = list.find('}', open + 1);
    if (close == std::string_view::npos) return;
    std::string word;
    for (char c : list.substr(open + 1, close - open - 1)) word += (c == '\n' || c == '\t') ? ' ' : c;
    add_related_word(single_spaced(word), r);
    open = close;
  }
}

// "[syn: {a}, {b}]" anywhere, and "See also {x}, {y}." taken out of the text into related words.
std::string take_references(std::string text, Reading& r) {
  if (r.braced) {
    for (size_t open = text.find('<'); open != std::string::npos; open = text.find('<', open + 1)) {
      const size_t group = search_words_at(text, open);
      if (group == 0) continue;
      add_related_list(std::string_view(text).substr(open + 1, group - 2), r);
      text.erase(open, group);
    }
  }
  for (size_t open = text.find("[syn:"); open != std::string::npos; open = text.find("[syn:", open)) {
    size_t close = closing_of(text, open, '[', ']');
    if (close == std::string::npos) break;
    add_related_list(std::string_view(text).substr(open + 5, close - open - 5), r);
    text.erase(open, close + 1 - open);
  }
  for (std::string_view lead : {"See also {", "see also {"}) {
    for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at)) {
      size_t p = at + lead.size() - 1;
      size_t end = p;
      while (p < text.size() && text[p] == '{') {
        size_t close = text.find('}', p);
        if (close == std::string::npos) break;
        end = close + 1;
        p = end;
        while (p < text.size() && (text[p] == ',' || text[p] == ' ')) ++p;
        if (text.compare(p, 4, "and ") == 0) p += 4;
        if (text.compare(p, 3, "or ") == 0) p += 3;
      }
      add_related_list(std::string_view(text).substr(at + lead.size() - 1, end - at - lead.size() + 1), r);
      if (end < text.size() && text[end] == '.') ++end;
      text.erase(at, end - at);
    }
  }
  return text;
}

// "{local area network}" -> "local area network"; a grammar mark inside a translation ("Haus
// {n}") is kept as "(n)".
std::string rendered(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The first '}' after the current '{', found once for a run of them: braces nested a million
  // deep must not search the rest of the text a million times. A mark is a short word.
  size_t next_close = 0;
  constexpr size_t kLongestMark = 64;
  for (size_t p = 0; p < text.size(); ++p) {
    char c = text[p];
    if (c == '{') {
      if (next_close != std::string_view::npos && next_close <= p) next_close = text.find('}', p + 1);
      const size_t close = next_close;
      if (close != std::string_view::npos && close - p <= kLongestMark &&
          brace_mark(text.substr(p + 1, close - p - 1))) {
        out += '(';
        out += text.substr(p + 1, close - p - 1);
        out += ')';
        p = close;
        continue;
      }
    }
    if (c != '{' && c != '}') out += c;
  }
  return single_spaced(out);
}

// FOLDOC's "(1997-04-16)": the date of the article's last change, no meaning.
bool is_date_note(std::string_view text) {
  if (text.size() != 12 || !text.starts_with('(') || !text.ends_with(')')) return false;
  for (size_t i = 1; i < 11; ++i) {
    bool dash = i == 5 || i == 8;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// WordNet's gloss ends in its examples: `a regular trip; "the ship made its run in record time"`.
void split_examples(Sense& sense) {
  std::string& gloss = sense.glosses.front();
  size_t at = gloss.find("; \"");
  if (at == std::string::npos) return;
  std::vector<std::string> examples;
  for (size_t p = at + 2; p < gloss.size();) {
    if (gloss[p] != '"') return;
    size_t close = gloss.find('"', p + 1);
    if (close == std::string::npos) return;
    examples.emplace_back(gloss.substr(p + 1, close - p - 1));
    p = close + 1;
    if (p < gloss.size() && gloss.compare(p, 2, "; ") != 0) return;
    p += 2;
  }
  gloss.erase(at);
  sense.examples = std::move(examples);
}

// WordNet's "[ant: {bad}, {evil}]" out of a sense's text, as its tag "antonym: bad, evil".
std::string take_antonyms(std::string text, Sense& sense) {
  for (size_t open = text.find("[ant:"); open != std::string::npos; open = text.find("[ant:", open)) {
    const size_t close = closing_of(text, open, '[', ']');
    if (close == std::string::npos) break;
    Reading words;
    add_related_list(std::string_view(text).substr(open + 5, close - open - 5), words);
    std::string tag;
    for (const std::string& word : words.related) tag += (tag.empty() ? "antonym: " : ", ") + word;
    if (!tag.empty()) add_unique(sense.tags, tag);
    text.erase(open, close + 1 - open);
  }
  return text;
}

// One sense from the text of a paragraph; none when nothing of it is a meaning.
std::optional<Sense> read_sense(const std::string& text, std::optional<std::string_view> part, Reading& r) {
  Sense sense{{}, std::nullopt};
  const std::string without_antonyms = take_antonyms(text, sense);
  std::string_view view = shell::trim_white_space(without_antonyms);
  // FOLDOC's subject: "<networking> A local area network ..."
  if (view.starts_with('<')) {
    size_t close = view.find('>');
    if (close != std::string_view::npos && close > 1 && view.substr(1, close - 1).find('<') == std::string_view::npos) {
      std::string_view subjects = view.substr(1, close - 1);
      for (size_t start = 0; start <= subjects.size();) {
        size_t comma = std::min(subjects.find(',', start), subjects.size());
        std::string_view subject = shell::trim_white_space(subjects.substr(start, comma - start));
        if (!subject.empty()) add_unique(sense.tags, subject);
        start = comma + 1;
      }
      view = view.substr(close + 1);
    }
  }
  std::string gloss = rendered(take_references(std::string(view), r));
  while (gloss.ends_with(';') || gloss.ends_with(','))
    gloss = std::string(shell::trim_white_space(gloss.substr(0, gloss.size() - 1)));
  if (gloss.empty() || is_date_note(gloss)) return std::nullopt;
  sense.glosses.push_back(std::move(gloss));
  if (part) sense.tags.insert(sense.tags.begin(), std::string(*part));
  split_examples(sense);
  return sense;
}

// An article of one line has no headword of its own: the text after its last slash is its
// translation, and what lies between its first and last slash its pronunciation.
ArticleFields one_line_article(std::string_view head) {
  ArticleFields out;
  size_t first = head.find('/');
  size_t last = head.rfind('/');
  if (first != std::string_view::npos && last > first && last - first + 1 >= 3)
    out.ipa = std::string(head.substr(first, last - first + 1));
  std::string_view rest = shell::trim_white_space(last == std::string_view::npos ? head : head.substr(last + 1));
  std::vector<Sense> senses;
  if (!rest.empty()) senses.push_back({{std::string(rest)}, std::nullopt});
  out.senses = senses_json(senses);
  return out;
}

std::vector<Line> make_lines(const std::vector<std::string_view>& raw_lines) {
  std::vector<Line> lines;
  lines.reserve(raw_lines.size());
  for (std::string_view raw : raw_lines) lines.push_back(make_line(raw));
  return lines;
}

// The width the article's lines were wrapped at: its widest line, and no less than 60.
size_t wrap_width(const std::vector<Line>& lines) {
  size_t width = 60;
  for (const Line& line : lines) width = std::max(width, line.width);
  return width;
}

// The German-English layout (see is_german_english_layout), judged on lines already made.
bool german_english_layout(const std::vector<Line>& lines, size_t width) {
  size_t i = 1;
  // The headword line may wrap at column 0; a short line there is another name (FOLDOC's aliases).
  while (i < lines.size() && lines[i].indent == 0 && !lines[i].text.empty() &&
         wraps_into(lines[i - 1], lines[i], width))
    ++i;
  if (i >= lines.size() || (!lines[i].text.empty() && lines[i].indent != 1)) return false;
  return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end(),
                     [](const Line& line) { return line.indent == 3; });
}

// The first line and the next two wrap into each other at column 0, the first holding a
// sentence's start: prose, not a headword over its translation.
bool opens_with_prose(const std::vector<Line>& lines, size_t width) {
  if (lines.size() < 3 || shell::split_white_space(lines[0].text).size() < 5) return false;
  for (size_t k = 1; k < 3; ++k)
    if (lines[k].indent != 0 || lines[k].text.empty() || !wraps_into(lines[k - 1], lines[k], width)) return false;
  return true;
}

// The index past the last line of the paragraph that starts at `from`.
size_t paragraph_end(const std::vector<Line>& lines, size_t from) {
  size_t end = from;
  while (end < lines.size() && !lines[end].text.empty()) ++end;
  return end;
}

// Lines of verse as one text: "Said a man ... / You a total ... — G.J.". A last line indented far
// beyond the others names the author.
std::string verse_text(const std::vector<Line>& lines, size_t from, size_t end) {
  size_t least = lines[from].indent;
  for (size_t k = from; k < end; ++k) least = std::min(least, lines[k].indent);
  std::string verse;
  for (size_t k = from; k < end; ++k) {
    const bool author = k + 1 == end && k > from && lines[k].indent >= least + 20;
    if (!verse.empty()) verse += author ? " — " : " / ";
    verse += single_spaced(lines[k].text);
  }
  return verse;
}

// "/tel'net/ " at the start of a line: a pronunciation of one word. Its length, or 0.
size_t leading_pronunciation(std::string_view text) {
  if (!text.starts_with('/')) return 0;
  const size_t close = text.find('/', 1);
  if (close == std::string_view::npos || close == 1 || close > 40 || text.substr(close + 1, 1) != " ") return 0;
  const std::string_view inner = text.substr(1, close - 1);
  if (inner.find_first_of(" \t") != std::string_view::npos || is_acronym(inner)) return 0;
  return close + 1;
}

// Whether `line` goes on with the sentence that `text` leaves open.
bool continues_sentence(std::string_view text, std::string_view line) {
  if (text.empty() || line.empty() || std::string_view(".:;!?").find(text.back()) != std::string_view::npos)
    return false;
  const unsigned char first = static_cast<unsigned char>(line.front());
  return std::islower(first) || std::isdigit(first) || first == '"' || first == '(';
}

}  // namespace

bool is_german_english_layout(const std::vector<std::string_view>& raw_lines) {
  const std::vector<Line> lines = make_lines(raw_lines);
  return german_english_layout(lines, wrap_width(lines));
}

namespace {

// The texts in braces of `text` ("{be}", "{atomic\n number 4}"), single-spaced.
std::vector<std::string> braced_names(std::string_view text) {
  std::vector<std::string> names;
  for (size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    names.push_back(single_spaced(text.substr(open + 1, close - open - 1)));
    open = close;
  }
  return names;
}

}  // namespace

std::vector<std::string> case_variant_pieces(std::string_view article, std::string_view index_headword) {
  const std::vector<std::string_view> lines = shell::split_lines(shell::trim_white_space(article));
  if (lines.size() < 3) return {};
  const std::string_view head = shell::trim_white_space(lines.front());
  // Most heads are not the index word in other letters' case: told by their length at once.
  if (head.size() != index_headword.size() || head == index_headword ||
      shell::lower_case(head) != shell::lower_case(index_headword))
    return {};
  // Each sense: its lines, the part of speech its marker or one before it named, and whether its
  // synonyms name the head's spelling alone.
  struct SenseLines {
    size_t from = 0, to = 0;
    std::string_view part;
    bool head_side = false;
  };
  std::vector<SenseLines> senses;
  std::string_view part;
  bool index_named = false;
  for (size_t k = 1; k < lines.size(); ++k) {
    const Line line = make_line(lines[k]);
    const Marker marker = line.indent > 0 ? sense_marker(line.text) : Marker{};
    if (marker.length > 0) {
      if (marker.part_of_speech) part = line.text.substr(0, line.text.find(' '));
      senses.push_back({k, k + 1, part});
    } else if (!senses.empty()) {
      senses.back().to = k + 1;
    }
  }
  if (senses.size() < 2) return {};
  for (SenseLines& sense : senses) {
    std::string text;
    for (size_t k = sense.from; k < sense.to; ++k) text += std::string(lines[k]) + '\n';
    const std::vector<std::string> names = braced_names(text);
    const bool names_index = std::find(names.begin(), names.end(), index_headword) != names.end();
    sense.head_side = !names_index && std::find(names.begin(), names.end(), head) != names.end();
    index_named = index_named || names_index;
  }
  const auto head_senses = std::count_if(senses.begin(), senses.end(), [](const SenseLines& s) { return s.head_side; });
  if (!index_named || head_senses == 0 || head_senses == static_cast<std::ptrdiff_t>(senses.size())) return {};
  std::vector<std::string> pieces;
  for (const bool head_side : {senses.front().head_side, !senses.front().head_side}) {
    std::string piece(head_side ? head : index_headword);
    for (size_t k = 1; k < senses.front().from; ++k) piece += '\n' + std::string(lines[k]);
    std::string_view piece_part;
    for (const SenseLines& sense : senses) {
      if (sense.head_side != head_side) continue;
      std::string first(lines[sense.from]);
      // A sense that opens its part of speech in this piece names it, as WordNet's first one does.
      if (sense.part != piece_part && !sense_marker(shell::trim_white_space(first)).part_of_speech) {
        // In place of the indentation but a space, so the line is no wider than it was where it can.
        const size_t text_at = first.size() - shell::trim_white_space_start(first).size();
        const std::string mark = std::string(sense.part) + ' ';
        const size_t room = std::min(text_at > 0 ? text_at - 1 : 0, mark.size());
        first.replace(text_at - room, room, mark);
      }
      piece_part = sense.part;
      piece += '\n' + first;
      for (size_t k = sense.from + 1; k < sense.to; ++k) piece += '\n' + std::string(lines[k]);
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

ArticleFields read_plain_article(std::string_view article) {
  const std::vector<Line> lines = make_lines(shell::split_lines(shell::trim_white_space(article)));
  if (lines.empty() || lines.front().text.empty()) return {};
  Reading probe;
  const bool head_has_sense = inline_part_of_speech(lines.front().text, probe).has_value();
  if (lines.size() == 1 && !head_has_sense) return one_line_article(lines.front().text);
  const size_t width = wrap_width(lines);

  Reading r;
  const bool phrases = german_english_layout(lines, width);
  r.braced = phrases;
  r.abbreviations = phrases;
  // Head lines: the headword line with its wrapped continuation, then other names (column 0, up
  // to a blank line that an indented body follows). Only a headword line that goes on past its
  // headword wraps ("ABASEMENT, n.  A decent ...", the German-English layout's long heads); a
  // long headword alone is followed by its translation ("American Federation of Labor ..." over
  // "americká federace práce ...").
  // "I is the first letter of the alphabet, the first word of the language,\nthe first thought of
  // the mind, ...": an article that opens with a paragraph of prose at column 0 has no headword
  // line; all of it is the sense.
  const bool prose =
      !phrases && !head_has_sense && !head_transcription(lines.front().text) && opens_with_prose(lines, width);
  std::string head(prose ? std::string_view() : lines.front().text);
  size_t i = prose ? 0 : 1;
  const bool head_goes_on = phrases || head_has_sense || head_transcription(head);
  while (head_goes_on && i < lines.size() && lines[i].indent == 0 && !lines[i].text.empty() &&
         wraps_into(lines[i - 1], lines[i], width)) {
    append_wrapped(head, lines[i].text);
    ++i;
  }
  std::vector<std::string> aliases;
  size_t blank = i;
  while (blank < lines.size() && lines[blank].indent == 0 && !lines[blank].text.empty()) ++blank;
  if (!prose && blank > i && blank < lines.size() && lines[blank].text.empty()) {
    size_t body = blank;
    while (body < lines.size() && lines[body].text.empty()) ++body;
    if (body < lines.size() && lines[body].indent > 0) {
      for (; i < blank; ++i) aliases.emplace_back(lines[i].text);
    }
  }

  if (r.braced) head = take_references(std::move(head), r);            // "address book <address-book>"
  if (r.abbreviations) head = take_abbreviations(std::move(head), r);  // "New York /N. York/ /NY/"
  std::string first_sense;                                             // text on the headword line after the headword
  const std::string whole_head = head;
  const std::optional<std::pair<size_t, size_t>> inline_part = inline_part_of_speech(head, r);
  if (inline_part) {
    first_sense = take_leading_label(std::string_view(head).substr(inline_part->second), r);
    head.erase(inline_part->first);
  } else if (auto ipa = head_transcription(head)) {
    r.out.ipa = head.substr(ipa->first, ipa->second - ipa->first);
    // "derweil /…/ /…/", "aleatorio /…/, aleatoria /…/": more transcriptions, or more spellings
    // each with its own.
    std::string_view rest = std::string_view(head).substr(ipa->second);
    for (std::optional<std::pair<size_t, size_t>> more; (more = head_transcription(rest));) {
      std::string_view between = shell::trim_white_space(rest.substr(0, more->first));
      if (!between.empty()) {
        std::string_view spelling = between.starts_with(',') ? shell::trim_white_space(between.substr(1)) : "";
        if (spelling.empty() || shell::split_white_space(spelling).size() > 5) break;
        aliases.emplace_back(spelling);
      }
      *r.out.ipa += ", " + std::string(rest.substr(more->first, more->second - more->first));
      rest = rest.substr(more->second);
    }
    first_sense = shell::trim_white_space(rest);
    head.erase(ipa->first);
  }
  std::string headword = single_spaced(head);  // "act out <> sth." loses its empty group
  if (i < lines.size() && lines[i].indent == 1 && !lines[i].text.empty()) {
    std::optional<std::string> head_ipa = std::move(r.out.ipa);
    r.out.ipa.reset();
    std::string more;
    // The line may wrap at column 0 ("... from the city\ncentre").
    std::string under(lines[i].text);
    size_t next = i + 1;
    for (; phrases && next < lines.size() && lines[next].indent == 0 && !lines[next].text.empty() &&
           wraps_into(lines[next - 1], lines[next], width);
         ++next)
      append_wrapped(under, lines[next].text);
    std::optional<std::string> grammar = read_grammar_line(under, false, r);
    if (!grammar && phrases) grammar = read_grammar_line(under, true, r);
    if (grammar) {
      more = std::move(*grammar);
      i = next;
    }
    // With {marks} the slashes were an abbreviation of the headword: part of its spelling.
    if (r.braced && head_ipa && first_sense.empty()) headword = std::string(shell::trim_white_space(whole_head));
    else if (!r.out.ipa) r.out.ipa = std::move(head_ipa);
    if (!more.empty()) headword += ' ' + more;
  }
  // "CONFIDANT, CONFIDANTE, n.": each spelling is a headword of its own.
  if (inline_part && in_capitals(headword) && headword.find(", ") != std::string::npos) {
    for (size_t start = 0; start < headword.size();) {
      const size_t comma = std::min(headword.find(", ", start), headword.size());
      add_unique(r.out.headwords, shell::trim_white_space(std::string_view(headword).substr(start, comma - start)));
      start = comma + 2;
    }
    headword.clear();
  }
  if (!headword.empty()) r.out.headwords.push_back(headword);
  if (prose) {  // "I is the first letter ...", "W (double U) has ...": the sentence's subject
    std::string_view subject = shell::split_white_space(lines.front().text).front();
    while (!subject.empty() && std::string_view(",.;:").find(subject.back()) != std::string_view::npos)
      subject.remove_suffix(1);
    if (!subject.empty()) r.out.headwords.emplace_back(subject);
  }
  for (const std::string& alias : aliases) add_unique(r.out.headwords, alias);
  for (const std::string& spelling : r.spellings) add_unique(r.out.headwords, spelling);

  // Body: senses at markers and blank lines; within a paragraph of several senses' text (WordNet,
  // the German-English translations) a line joins the one before only where that one wrapped.
  bool paragraphs = false;
  {
    bool seen = false, gap = false;
    for (size_t k = i; k < lines.size(); ++k) {
      if (lines[k].text.empty()) gap = seen;
      else if (gap) paragraphs = true;
      else seen = true;
    }
  }
  std::vector<Sense> senses;
  std::optional<std::string_view> part;  // WordNet's, from its markers
  std::vector<std::string> marker_parts;
  std::string text = first_sense;
  std::optional<std::string_view> text_part;
  const Line* previous = nullptr;
  auto flush = [&]() {
    if (auto sense = read_sense(text, text_part, r)) senses.push_back(std::move(*sense));
    text.clear();
  };
  if (!first_sense.empty()) previous = &lines[i - 1];
  bool rewrapped = false;  // the text so far went on past a wrapped line
  for (; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.text.empty()) {
      flush();
      previous = nullptr;
      continue;
    }
    // The Devil's Dictionary quotes verse, indented under the entry's prose: one text, its lines
    // parted by " / ", the author's initials after a dash. It illustrates the sense before it.
    if (head_has_sense && line.indent >= 4) {
      const size_t end = paragraph_end(lines, i);
      std::string verse = verse_text(lines, i, end);
      i = end - 1;
      flush();
      previous = nullptr;
      if (senses.empty()) senses.push_back({{std::move(verse)}, std::nullopt});
      else senses.back().examples.push_back(std::move(verse));
      continue;
    }
    // FOLDOC's "/tel'net/ 1. The Internet standard protocol ...": the pronunciation opens the body.
    std::string_view body_line = line.text;
    if (senses.empty() && text.empty() && !r.out.ipa && line.indent > 0) {
      if (size_t length = leading_pronunciation(body_line)) {
        r.out.ipa = std::string(body_line.substr(0, length));
        body_line = shell::trim_white_space(body_line.substr(length));
      }
    }
    Marker marker = sense_marker(body_line);
    const bool wrapped = previous && !text.empty() && marker.length == 0 && wraps_into(*previous, line, width);
    // A line rewrapped by hand leaves short lines inside a sentence ("... in all organic\nlife\nand
    // is the basis of ..."): after a wrapped line, a line at the same indentation that goes on with
    // a small letter continues the sentence the text has not ended.
    const bool goes_on = previous && !text.empty() && marker.length == 0 && rewrapped && !phrases &&
                         line.indent == previous->indent && continues_sentence(text, body_line);
    bool joins = previous && !text.empty() && marker.length == 0 && (paragraphs || wrapped || goes_on);
    if (joins) {
      rewrapped = rewrapped || wrapped;
      append_wrapped(text, body_line);
    } else {
      rewrapped = false;
      flush();
      if (marker.part_of_speech) {
        part = marker.part_of_speech;
        add_unique(marker_parts, *part);
      }
      text_part = part;
      text = body_line.substr(marker.length);
    }
    previous = &line;
  }
  flush();

  for (const std::string& p : marker_parts) add_unique(r.parts, p);
  // A sense names its part of speech only when the entry has several.
  if (marker_parts.size() < 2)
    for (Sense& sense : senses)
      if (part && !sense.tags.empty() && sense.tags.front() == *part) sense.tags.erase(sense.tags.begin());
  if (!senses.empty())
    for (const std::string& tag : r.head_tags) add_unique(senses.front().tags, tag);
  if (!r.parts.empty()) {
    std::string pos;
    for (const std::string& p : r.parts) pos += (pos.empty() ? "" : ", ") + p;
    r.out.pos = std::move(pos);
  }
  if (!r.genders.empty()) {
    std::string gender;
    for (const std::string& g : r.genders) gender += (gender.empty() ? "" : ", ") + g;
    r.out.gender = std::move(gender);
  }
  r.out.senses = senses_json(senses);
  if (!r.related.empty()) r.out.related = words_json(r.related);
  return std::move(r.out);
}

std::string single_spaced(std::string_view text) {
  std::string out;
  for (std::string_view word : shell::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace dictdata
