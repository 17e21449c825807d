// dictd articles in the layout of the 1913 Webster's dictionary and its successors:
//
//   Apple \Ap"ple\ ([a^]p"p'l), n. [OE. appel, eppel, AS. [ae]ppel,     headword \syllables\ (respelling),
//      [ae]pl; akin to Fries. & D. appel, ...]                          part of speech [etymology]
//      1. The fleshy pome or fruit of a rosaceous tree ({Pyrus           senses by their own numbers,
//         malus}) cultivated in numberless varieties in the              wrapped at 70 columns
//         temperate zones.
//         [1913 Webster]                                                 the source of the paragraph
//
//      Note: The European crab apple is supposed to be the ...           a usage note
//      Syn: aberrance, aberration, deviance                              synonyms
//      {Apple blight}, an aphid which injures apple trees.              a phrase and its meaning
//
// Letters outside ASCII are written as codes in brackets ("[ae]" for æ, "[=a]" for ā); {x} marks
// a word that has an article of its own.

#include <algorithm>
#include <array>
#include <utility>

#include "dictdata/dictd.h"
#include "dictdata/dictdata.h"
#include "shell/unicode.h"

namespace dictdata {

namespace {

// Codes that stand for a whole character.
constexpr std::array<std::pair<std::string_view, std::string_view>, 62> kNamedLetters{{
    {"ae", "æ"},      {"AE", "Æ"},      {"oe", "œ"},    {"OE", "Œ"},       {"=ae", "ǣ"},    {"aum", "ä"},
    {"imac", "ī"},    {"eth", "ð"},     {"thorn", "þ"}, {"yogh", "ȝ"},     {"ng", "ŋ"},     {"th", "th"},
    {"add", "a̤"},     {"udd", "ṳ"},     {"asl", "ā̆"},   {"dsdot", "ḍ"},    {"zdot", "ż"},   {"=oo", "o͞o"},
    {"deg", "°"},     {"sect", "§"},    {"root", "√"},  {"cuberoot", "∛"}, {"pounds", "£"}, {"times", "×"},
    {"middot", "·"},  {"para", "¶"},    {"nbsp", " "},  {"ldqo", "“"},     {"rdqo", "”"},   {"rarr", "→"},
    {"sharp", "♯"},   {"flat", "♭"},    {"prime", "′"}, {"bprime", "″"},   {"hand", "☞"},   {"alpha", "α"},
    {"beta", "β"},    {"gamma", "γ"},   {"delta", "δ"}, {"epsilon", "ε"},  {"zeta", "ζ"},   {"eta", "η"},
    {"theta", "θ"},   {"iota", "ι"},    {"kappa", "κ"}, {"lambda", "λ"},   {"mu", "μ"},     {"nu", "ν"},
    {"xi", "ξ"},      {"omicron", "ο"}, {"pi", "π"},    {"rho", "ρ"},      {"sigma", "σ"},  {"tau", "τ"},
    {"upsilon", "υ"}, {"phi", "φ"},     {"chi", "χ"},   {"psi", "ψ"},      {"omega", "ω"},  {"crescent", "☾"},
    {"min", "′"},     {"sec", "″"},
}};

// A mark before (or, for the breve, after) one letter: "[=a]" ā, "[a^]" ă, "['e]" é.
std::optional<std::string_view> combining_mark(char mark, bool before, char letter) {
  if (!before) return mark == '^' ? std::optional<std::string_view>("\u0306") : std::nullopt;
  switch (mark) {
    case '=':
      return "\u0304";  // macron: long sound
    case '^':
      return "\u0302";  // circumflex
    case '\'':
      return "\u0301";  // acute
    case '`':
      return "\u0300";  // grave
    case '"':
      return "\u0308";  // diaeresis
    case '~':
      return "\u0303";  // tilde
    case ',':
      return "\u0327";  // cedilla
    case '*':
      return "\u030A";  // ring
    case '-':
      return "\u0331";  // line below: a half-long vowel
    case '.': {
      // A dot above a vowel (the obscure "ȧ" of the respellings), below a consonant (Sanskrit ṛ, ṇ).
      bool vowel = std::string_view("aeiouyAEIOUY").find(letter) != std::string_view::npos;
      return vowel ? "\u0307" : "\u0323";
    }
    default:
      return std::nullopt;
  }
}

// The character a bracketed code stands for, or none when the brackets hold ordinary text.
std::optional<std::string> decode_letter_code(std::string_view code) {
  for (const auto& [name, letter] : kNamedLetters)
    if (name == code) return std::string(letter);
  if (code.size() != 2) return std::nullopt;
  if (shell::is_ascii_letter(code[1])) {
    if (auto mark = combining_mark(code[0], true, code[1])) return std::string(1, code[1]) + std::string(*mark);
  }
  if (shell::is_ascii_letter(code[0])) {
    if (auto mark = combining_mark(code[1], false, code[0])) return std::string(1, code[0]) + std::string(*mark);
  }
  return std::nullopt;
}

// Letter codes read, braces of cross references dropped, white space runs one space.
std::string readable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t p = 0; p < text.size();) {
    char c = text[p];
    if (c == '[') {
      size_t close = text.find(']', p + 1);
      if (close != std::string_view::npos && close - p <= 9) {
        if (auto letter = decode_letter_code(text.substr(p + 1, close - p - 1))) {
          out += *letter;
          p = close + 1;
          continue;
        }
      }
    }
    if (c == '{' || c == '}') {
      ++p;
      continue;
    }
    if (shell::is_ascii_white_space(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      ++p;
      continue;
    }
    out += c;
    ++p;
  }
  return shell::composed(shell::trim_white_space(out));
}

// "[1913 Webster]", "[PJC]", "[WordNet 1.5 +PJC]": the source of a paragraph, written after it.
bool is_source_note(std::string_view inside) {
  for (std::string_view source : {"Webster", "WordNet", "Century Dict", "PJC"})
    if (inside.find(source) != std::string_view::npos) return true;
  bool initials = inside.size() >= 2 && inside.size() <= 4 &&
                  std::all_of(inside.begin(), inside.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return initials && !decode_letter_code(inside);
}

// The line without its source notes; usually one stands on a line of its own, sometimes the next
// paragraph goes on after it.
std::string without_source_notes(std::string_view line) {
  std::string out;
  size_t p = 0;
  for (size_t open = line.find('['); open != std::string_view::npos; open = line.find('[', open + 1)) {
    size_t close = line.find(']', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view inside = line.substr(open + 1, close - open - 1);
    if (inside.find('[') != std::string_view::npos || !is_source_note(inside)) continue;
    out += line.substr(p, open - p);
    p = close + 1;
    open = close;
  }
  out += line.substr(p);
  return std::string(shell::trim_white_space(out));
}

bool starts_block(std::string_view trimmed) {
  return sense_number_length(trimmed) > 0 || trimmed.starts_with("Note:") || trimmed.starts_with("Syn:");
}

// Whether a number alone on its line ends the line before it rather than opening a sense: the
// chapter and verse of a citation wrapped under it ("--Matt. xxiv." above "41."), or the last
// word of a sentence wrapped before the source note that closes it ("B.C." above "48." above
// "[1913 Webster]"). A sense number has its sense's text after it.
bool wrapped_number(std::string_view before, std::string_view trimmed, std::string_view after) {
  if (trimmed.empty() || sense_number_length(trimmed) != trimmed.size()) return false;
  return before.find("--") != std::string_view::npos ||
         (!shell::trim_white_space(after).empty() && without_source_notes(after).empty());
}

// Whether a line opening on a number carries on the sentence of the line before it, which stops
// in the middle: a page, a year, a day or a root's number wrapped to the start of a line ("6th ed,
// Macmillan 1957, p" above "572. (So, inter alia, ..."; "Atomic weight" above "75. Symbol As.").
// A sense opens where the line before ends its sentence or is a source note; a first sense may
// follow a head line ending in a comma ("Lockup \Lock"up`\," above "1. n. A place ...").
bool number_inside_sentence(std::string_view before, std::string_view trimmed) {
  if (sense_number_length(trimmed) == 0 || trimmed.substr(0, trimmed.find('.')) == "1") return false;
  const std::string text = without_source_notes(before);
  if (text.empty()) return false;
  const char last = text.back();
  return last == ',' || (last >= '0' && last <= '9') || shell::is_ascii_letter(last);
}

// The article's paragraphs, each joined from its wrapped lines; a numbered sense, a note or a
// synonym line starts a paragraph of its own. Source lines are left out.
std::vector<std::string> paragraphs(const std::vector<std::string_view>& lines) {
  std::vector<std::string> out;
  bool open = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (shell::trim_white_space(line).empty()) {
      open = false;
      continue;
    }
    std::string trimmed = without_source_notes(line);
    if (trimmed.empty()) continue;
    const bool wrapped = open && (wrapped_number(lines[i - 1], trimmed, i + 1 < lines.size() ? lines[i + 1] : "") ||
                                  number_inside_sentence(lines[i - 1], trimmed));
    if (!open || (starts_block(trimmed) && !wrapped)) out.emplace_back();
    else out.back() += ' ';
    out.back() += trimmed;
    open = true;
  }
  return out;
}

// The end of the bracket group opening at `open` (nested groups such as "[ae]" included), or npos.
size_t group_end(std::string_view text, size_t open, char opening, char closing) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == opening) ++depth;
    else if (text[i] == closing && --depth == 0) return i + 1;
  }
  return std::string_view::npos;
}

// The first '[' that opens a group rather than a letter code ("(-s[imac]). [L. abacus]").
size_t etymology_start(std::string_view text) {
  for (size_t open = text.find('['); open != std::string_view::npos; open = text.find('[', open + 1)) {
    size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) return std::string_view::npos;
    if (!decode_letter_code(text.substr(open + 1, close - open - 1))) return open;
  }
  return std::string_view::npos;
}

// "; pl. {Abaci} (-s[imac]). ": the inflections after a part of speech run to the etymology, or to
// the full stop after their last form.
// The full stop after a capitalised form of three letters or more ("; sing. Apache. (Ethnol.)
// A group of ..."): the inflections end there when no brace or bracket ends them.
size_t capitalised_form_end(std::string_view rest) {
  for (size_t dot = rest.find(". "); dot != std::string_view::npos; dot = rest.find(". ", dot + 1)) {
    size_t start = dot;
    while (start > 0 && shell::is_ascii_letter(rest[start - 1])) --start;
    if (dot - start >= 3 && rest[start] >= 'A' && rest[start] <= 'Z') return dot;
  }
  return std::string_view::npos;
}

size_t inflections_length(std::string_view rest) {
  size_t etymology = etymology_start(rest);
  size_t end = std::min({rest.find("}.", 0), rest.find(").", 0), etymology, capitalised_form_end(rest)});
  if (end == std::string_view::npos) return rest.size();
  return end == etymology ? end : end + 2;
}

struct PartOfSpeech {
  std::string_view abbreviation;
  std::string_view name;
};
constexpr std::array<PartOfSpeech, 16> kPartsOfSpeech{{
    {"n.", "noun"},
    {"v. t.", "verb (transitive)"},
    {"v. i.", "verb (intransitive)"},
    {"v. t. & i.", "verb (transitive, intransitive)"},
    {"v.", "verb"},
    {"a.", "adjective"},
    {"adj.", "adjective"},
    {"adv.", "adverb"},
    {"prep.", "preposition"},
    {"conj.", "conjunction"},
    {"interj.", "interjection"},
    {"pron.", "pronoun"},
    {"p. p.", "past participle"},
    {"p. a.", "participial adjective"},
    {"p. pr.", "present participle"},
    {"pl.", "plural"},
}};

// The words the dictionary abbreviates in its grammar ("n.", "v. t.", "imp. & p. p.", "a.
// superl."). A word of the definition that follows ("bleeping, adj. damned.") is none of them.
bool is_grammar_abbreviation(std::string_view word) {
  static constexpr std::array<std::string_view, 38> kWords{
      "n",    "a",      "v",      "t",      "i",    "adv",    "adj",  "pl",    "prop", "p",    "obs", "prep", "interj",
      "pron", "conj",   "imp",    "sing",   "pr",   "prenom", "suff", "vb",    "pref", "pred", "fem", "masc", "m",
      "f",    "compar", "impers", "superl", "poss", "indef",  "abbr", "contr", "inf",  "pers", "def", "art"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

// "n.", "v. i.", "imp. & p. p.": grammar abbreviations at the start of `text`; the length taken.
size_t abbreviations_length(std::string_view text) {
  size_t taken = 0;
  size_t p = 0;
  while (p < text.size()) {
    size_t word = p;
    while (word < text.size() && text[word] >= 'a' && text[word] <= 'z') ++word;
    bool abbreviation = word < text.size() && text[word] == '.' && is_grammar_abbreviation(text.substr(p, word - p));
    bool ampersand = text[p] == '&' && taken > 0;
    if (!abbreviation && !ampersand) break;
    p = abbreviation ? word + 1 : p + 1;
    if (abbreviation) taken = p;
    while (p < text.size() && text[p] == ' ') ++p;
  }
  return taken;
}

std::string part_of_speech_name(std::string_view abbreviation) {
  for (const PartOfSpeech& part : kPartsOfSpeech)
    if (part.abbreviation == abbreviation) return std::string(part.name);
  return std::string(abbreviation);
}

// Whether a bracket group of the head is a note on the word rather than its etymology: its
// inflections ("[imp. & p. p. {Sheared}; ...]", "[Compar. {Gladder}; ...]"), or a sentence about
// its forms or use, a sentence that opens on two plain words ("[Written also {omikron}.]", "[The
// regular comparative of this word, littler ...]"). An etymology opens on the language it cites,
// an abbreviation with a full stop ("[OE. litel ...]", "[Cf. F. ...]"), on a word of the
// dictionary in braces ("[From {Spice}.]", "[See {Stint}.]"), or is no sentence ("[Etymology
// uncertain.]", "[Imitative.]").
// `inside` is the group's text as the source writes it, braces kept.
bool is_head_note(std::string_view inside) {
  if (abbreviations_length(inside) > 0) return true;
  // A capitalised first abbreviation is grammar only before a form in braces: "F." is French,
  // "Pref." the prefix an etymology starts from.
  const std::string lower = shell::ascii_lower_case(inside.substr(0, 1)).append(inside.substr(1));
  if (size_t length = abbreviations_length(lower);
      length > 0 && shell::trim_white_space(inside.substr(length)).starts_with('{'))
    return true;
  size_t p = 0;
  for (int word = 0; word < 2; ++word) {
    size_t end = p;
    while (end < inside.size() && shell::is_ascii_letter(inside[end])) ++end;
    if (end == p || end == inside.size() || inside[end] != ' ') return false;
    p = end + 1;
  }
  return true;
}

// The headword paragraph: "Apple \Ap"ple\ ([a^]p"p'l), n. [etymology] definition...". Fills the
// headwords, pronunciation, part of speech and etymology, and adds the notes in brackets before
// the definition to `notes`, and the word it names as the one this is a form of to `form_of`;
// answers the definition text that follows, if any.
std::string read_head(std::string_view head, ArticleFields& out, std::vector<std::string>& notes,
                      std::string& form_of) {
  size_t p = 0;
  std::optional<std::string> respelling, syllables;
  while (true) {
    size_t open = head.find(" \\", p);
    if (open == std::string_view::npos) break;
    size_t close = head.find('\\', open + 2);
    if (close == std::string_view::npos) break;
    std::string word = readable(head.substr(p, open - p));
    if (!word.empty()) add_unique(out.headwords, word);
    if (!syllables) syllables = readable(head.substr(open + 2, close - open - 2));
    p = close + 1;
    while (p < head.size() && head[p] == ' ') ++p;
    if (p < head.size() && head[p] == '(') {
      size_t end = group_end(head, p, '(', ')');
      if (end == std::string_view::npos) break;
      if (!respelling) respelling = readable(head.substr(p + 1, end - p - 2));
      p = end;
    }
    // Another spelling follows ("Aberrance \...\, Aberrancy \...\, n."), or the head goes on.
    size_t next = head.find(" \\", p);
    size_t stop = head.find_first_of(".[;", p);
    if (next == std::string_view::npos || (stop != std::string_view::npos && stop < next)) break;
    while (p < head.size() && (head[p] == ',' || head[p] == ' ')) ++p;
  }
  if (respelling && !respelling->empty()) out.ipa = std::move(*respelling);
  else if (syllables && !syllables->empty()) out.ipa = std::move(*syllables);

  std::string_view rest = shell::trim_white_space(head.substr(std::min(p, head.size())));
  while (rest.starts_with(',')) rest = shell::trim_white_space(rest.substr(1));
  if (size_t length = abbreviations_length(rest)) {
    out.pos = part_of_speech_name(shell::trim_white_space(rest.substr(0, length)));
    rest = shell::trim_white_space(rest.substr(length));
  }
  // Inflections ("; pl. {Abaci}") are no meaning. A word named as the one this is a form of ("Lives
  // \Lives\, n.; pl. of {Life}.", "Better \Bet"ter\, a.; compar. of Good.") is: it is the
  // only meaning where the article gives no other, else a note on the first sense.
  if (rest.starts_with(';')) {
    const size_t length = inflections_length(rest);
    const std::string_view group = shell::trim_white_space(rest.substr(1, length - 1));
    const size_t grammar = abbreviations_length(group);
    if (grammar > 0 && shell::trim_white_space(group.substr(grammar)).starts_with("of ")) form_of = readable(group);
    rest = shell::trim_white_space(rest.substr(length));
  }
  // Bracket groups before the definition: the etymology, and notes, sometimes before it
  // ("[usage note] [OE. litel ...]"). The first group that is no note is the etymology.
  while (etymology_start(rest) == 0) {
    size_t end = group_end(rest, 0, '[', ']');
    if (end == std::string_view::npos) break;
    std::string_view group = shell::trim_white_space(rest.substr(1, end - 2));
    std::string inside = readable(group);
    rest = shell::trim_white_space(rest.substr(end));
    if (inside.empty()) continue;
    if (!out.etymology && !is_head_note(group)) out.etymology = std::move(inside);
    else notes.push_back(std::move(inside));
  }
  if (!form_of.empty()) notes.insert(notes.begin(), form_of);
  return readable(rest);
}

void add_synonyms(std::string_view list, const ArticleFields& out, std::vector<std::string>& related) {
  for (size_t start = 0; start <= list.size();) {
    size_t end = std::min(list.find_first_of(",;", start), list.size());
    std::string word = readable(list.substr(start, end - start));
    while (!word.empty() && (word.back() == '.' || word.back() == ' ')) word.pop_back();
    bool own = std::any_of(out.headwords.begin(), out.headwords.end(),
                           [&](const std::string& h) { return headword_key(h) == headword_key(word); });
    if (!word.empty() && !own && std::count(word.begin(), word.end(), ' ') < 4) add_unique(related, word);
    start = end + 1;
  }
}

bool is_webster_layout(std::string_view head_line) {
  size_t open = head_line.find(" \\");
  return open != std::string_view::npos && open > 0 && head_line.find('\\', open + 2) != std::string_view::npos;
}

// Whether `gloss` opens with the phrase whose key is `key` ("Abyssal zone (Phys. Geog.), one of ...").
bool opens_with_phrase(const std::string& gloss, const std::string& key) {
  const std::string own = headword_key(gloss.substr(0, std::min(gloss.size(), key.size() + 40)));
  return own.starts_with(key) && (own.size() == key.size() || own[key.size()] == ' ');
}

bool names_word(std::string_view text, const std::string& key) {
  const std::string words = ' ' + headword_key(text) + ' ';
  return words.find(' ' + key + ' ') != std::string::npos;
}

// Whether a paragraph names the phrase, in its text or in its notes: those of the head ("[Written
// also {aether}.]", "[imp. & p. p. {Abandoned}; p. pr. & vb. n. {Abandoning}.]") go with the first
// sense, a "Note:" ("known as {African bdellium}") with the sense it follows.
bool names_phrase(const Sense& sense, const std::string& key) {
  return names_word(sense.glosses.front(), key) ||
         std::any_of(sense.tags.begin(), sense.tags.end(),
                     [&](const std::string& tag) { return names_word(tag, key); });
}

}  // namespace

std::optional<ArticleFields> read_webster_article(std::string_view article, std::string_view sub_entry) {
  std::string_view text = shell::trim_white_space(article);
  std::vector<std::string_view> lines = shell::split_lines(text);
  if (text.empty() || !is_webster_layout(lines.front())) return std::nullopt;
  std::vector<std::string> blocks = paragraphs(lines);
  ArticleFields out;
  std::vector<Sense> senses;
  std::vector<std::string> related;
  Sense pending{{}, std::nullopt};  // notes met before the first sense
  std::string form_of;
  auto current = [&]() -> Sense& { return senses.empty() ? pending : senses.back(); };
  for (size_t b = 0; b < blocks.size(); ++b) {
    std::string_view block = blocks[b];
    if (b == 0) {
      std::string definition = read_head(block, out, pending.tags, form_of);
      if (!definition.empty()) senses.push_back({{std::move(definition)}, std::nullopt});
    } else if (size_t number = sense_number_length(block)) {
      senses.push_back({{readable(block.substr(number))}, std::nullopt});
    } else if (block.starts_with("Note:")) {
      std::string note = readable(block.substr(5));
      if (!note.empty()) add_unique(current().tags, note);
    } else if (block.starts_with("Syn:")) {
      add_synonyms(block.substr(4), out, related);
    } else if (block.starts_with('{') || senses.empty()) {
      // A phrase with its meaning ("{Apple of the eye}, the pupil.") reads as a sense of its own.
      senses.push_back({{readable(block)}, std::nullopt});
    } else {
      // A paragraph that continues the sense before it: its sub-senses "(a)", "(b)", quotations.
      senses.back().glosses.back() += ' ' + readable(block);
    }
  }
  std::erase_if(senses, [](const Sense& sense) { return sense.glosses.front().empty(); });
  if (senses.empty() && !form_of.empty()) {
    senses.push_back({{std::move(form_of)}, std::nullopt});
    std::erase(pending.tags, senses.front().glosses.front());
  }
  if (!senses.empty())
    for (std::string& tag : pending.tags) add_unique(senses.front().tags, tag);
  // The index lists a phrase explained inside another word's article ("Abyssal zone" in "Zone",
  // "white owl" in "Snowy"): the entry is the phrase's, its line first; the pronunciation and part of speech are the
  // other word's, which becomes a related word. The etymology stays: the article's text is all kept.
  const std::string key = headword_key(sub_entry);
  const bool own = std::any_of(out.headwords.begin(), out.headwords.end(),
                               [&](const std::string& h) { return headword_key(h) == key; });
  auto phrase = std::find_if(senses.begin(), senses.end(),
                             [&](const Sense& s) { return opens_with_phrase(s.glosses.front(), key); });
  // Else the first paragraph that names it ("{Snowy owl} (Zool.), a large white owl").
  if (phrase == senses.end() && !own && !key.empty()) {
    phrase = std::find_if(senses.begin(), senses.end(), [&](const Sense& s) { return names_phrase(s, key); });
    // So is a form its etymology names ("imp. wiste" in "Wit"): the article is the headword's.
    if (phrase == senses.end() && out.etymology && key.find(' ') == std::string::npos && !out.headwords.empty() &&
        names_word(*out.etymology, key))
      out.only_names_index_word = true;
    // A phrase named so is what that paragraph explains. A single word is one named among others
    // ("{I}, {thou}, {he}, {she}, {it}" in "Personal"), or only used in a sentence: the article
    // is not the word's, it stays the headword's and is found under the word after the word's own.
    if (phrase != senses.end() && key.find(' ') == std::string::npos && !out.headwords.empty()) {
      out.only_names_index_word = true;
      phrase = senses.end();
    }
  }
  if (!key.empty() && !own && phrase != senses.end() && !out.headwords.empty()) {
    std::rotate(senses.begin(), phrase, phrase + 1);
    related.insert(related.begin(), out.headwords.front());
    out.headwords = {std::string(sub_entry)};
    out.pos.reset();
    out.ipa.reset();
  }
  out.senses = senses_json(senses);
  if (!related.empty()) out.related = words_json(related);
  return out;
}

}  // namespace dictdata
