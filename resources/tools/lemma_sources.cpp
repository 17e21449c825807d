#include "lemma_sources.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <tuple>

#include "shell/unicode.h"

extern char** environ;

namespace lemma_sources {
namespace {

int rank(std::string_view form, const Analysis& a) {
  if (a.word_class == WordClass::kProperName) return 11;
  if (a.word_class == WordClass::kAuxiliary) return 0;
  if (a.word_class == WordClass::kComparison) return 1;
  if (a.word_class == WordClass::kParticiple) return 2;
  if (a.lemma == form) return 3;
  if (a.word_class == WordClass::kOrdinal) return 1;
  switch (a.word_class) {
    case WordClass::kNoun:
      return 4;
    case WordClass::kAdjective:
      return 5;
    case WordClass::kVerb:
      return 6;
    case WordClass::kPassive:
      return 7;
    case WordClass::kNounInOtherCase:
      return 8;
    case WordClass::kWithClitic:
      return 10;
    default:
      return 9;
  }
}

// Apertium's part-of-speech tags (the first tag after the lemma) as word classes.
WordClass word_class_of_tags(std::string_view tag, std::string_view all_tags) {
  static const std::map<std::string_view, WordClass> kClasses = {
      {"vbser", WordClass::kAuxiliary}, {"vbhaver", WordClass::kAuxiliary},
      {"vaux", WordClass::kAuxiliary},  {"vbmod", WordClass::kAuxiliary},
      {"n", WordClass::kNoun},          {"np", WordClass::kProperName},
      {"acr", WordClass::kProperName},  {"abbr", WordClass::kProperName},
      {"adj", WordClass::kAdjective},   {"vblex", WordClass::kVerb},
      {"vbdo", WordClass::kVerb},       {"v", WordClass::kVerb},
  };
  const auto has = [&](std::string_view t) { return all_tags.find(t) != std::string_view::npos; };
  if ((tag == "adj" || tag == "adv") && (has("<comp>") || has("<sup>"))) return WordClass::kComparison;
  if (tag == "det" && has("<ord>")) return WordClass::kOrdinal;
  if (tag == "vbavea") return WordClass::kAuxiliary;  // Romanian "avea", the auxiliary of the past tense
  const auto it = kClasses.find(tag);
  const WordClass word_class = it == kClasses.end() ? WordClass::kOther : it->second;
  if (word_class == WordClass::kNoun && !has("<nom>")) {
    // Romanian has one case for the genitive and the dative, "<dg>".
    for (std::string_view oblique : {"<gen>", "<dat>", "<acc>", "<ins>", "<prp>", "<loc>", "<par>", "<dg>"})
      if (has(oblique)) return WordClass::kNounInOtherCase;
  }
  // An auxiliary's participle stays an auxiliary's form: French "pu" is "pouvoir" before "paître".
  if (word_class != WordClass::kAuxiliary && tag.starts_with("vb") && has("<pp>")) return WordClass::kParticiple;
  if (word_class == WordClass::kVerb && has("<pass>")) return WordClass::kPassive;
  return word_class;
}

// Apertium numbers homographs with superscript digits ("есть¹" eat, "есть²" be); the lemma a
// learner looks up has none.
std::string without_homograph_number(std::string lemma) {
  for (;;) {
    const auto drop = [&](std::string_view tail) {
      if (!lemma.ends_with(tail)) return false;
      lemma.resize(lemma.size() - tail.size());
      return true;
    };
    bool dropped = drop("\xC2\xB9") || drop("\xC2\xB2") || drop("\xC2\xB3");
    for (char last = '\xB0'; !dropped && last <= '\xB9'; ++last) dropped = drop(std::string("\xE2\x81") + last);
    if (!dropped) return lemma;
  }
}

// A surface symbol a word is made of: a letter, or an apostrophe or hyphen inside a word.
bool is_word_symbol(std::string_view s) {
  if (s == "-" || s == "'" || s == "\xE2\x80\x99") return true;
  size_t at = 0;
  const std::optional<char32_t> cp = shell::decode_code_point(s, at);
  return cp && at == s.size() && shell::is_alphanumeric(*cp) && !(*cp >= '0' && *cp <= '9');
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t next = text.find(separator, at);
    parts.push_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return parts;
    at = next + separator.size();
  }
}

bool is_german_word(std::string_view w) {
  if (w.empty()) return false;
  for (size_t i = 0; i < w.size();) {
    const size_t from = i;
    if (!shell::decode_code_point(w, i) || !is_word_symbol(w.substr(from, i - from))) return false;
  }
  return true;
}

// One alternative of a dictionary line ("Häuser {pl}", "ich/er/sie ging [ugs.]"): its first tag
// and its words without the tags and remarks in brackets.
struct Phrase {
  std::string tag;
  std::vector<std::string> words;
};

Phrase read_phrase(std::string_view text) {
  Phrase phrase;
  std::string plain;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' && depth == 0 && phrase.tag.empty()) {
      const size_t end = text.find('}', i);
      if (end == std::string_view::npos) break;
      phrase.tag = std::string(text.substr(i + 1, end - i - 1));
      i = end;
      continue;
    }
    if (c == '{' || c == '[' || c == '(') ++depth;
    else if ((c == '}' || c == ']' || c == ')') && depth > 0) --depth;
    else if (depth == 0) plain += c;
  }
  // "etw.", "jdn.", "jdm." stand for the objects a verb takes and are no part of it, nor is an
  // abbreviation between slashes ("Zimmer {n} /Zi./").
  for (std::string_view w : split(plain, " "))
    if (!w.empty() && !w.ends_with('.') && !w.starts_with('/')) phrase.words.emplace_back(w);
  return phrase;
}

bool is_pronoun_list(std::string_view text) {
  static const std::vector<std::string_view> kPronouns = {"ich", "du", "er", "sie", "es", "wir", "ihr", "man"};
  for (std::string_view p : split(text, "/"))
    if (std::find(kPronouns.begin(), kPronouns.end(), p) == kPronouns.end()) return false;
  return true;
}

bool ends_with(std::string_view s, std::string_view end) { return s.size() >= end.size() && s.ends_with(end); }

void add_with_endings(const std::string& stem, const std::string& lemma, WordClass word_class, Analyses& out) {
  for (const char* ending : {"", "e", "en", "er", "es", "em"}) out.add(stem + ending, {lemma, word_class});
}

// The person forms a past or subjunctive stem gives: ging → gingst, gingen, gingt; hatte →
// hattest, hatten, hattet; hielt → hieltest, hielten, hieltet.
void add_past_persons(const std::string& form, const std::string& lemma, Analyses& out) {
  const bool e = ends_with(form, "e"), dental = ends_with(form, "t") || ends_with(form, "d");
  for (const char* ending : {e ? "st" : dental ? "est" : "st", e ? "n" : "en", e ? "t" : dental ? "et" : "t"})
    out.add(form + ending, {lemma, WordClass::kVerb});
}

// The second person beside a third person with a changed vowel: läuft → läufst, spricht →
// sprichst, hält (halten) → hältst, lädt → lädst. Stems in s, ß, z or x take no second s.
void add_second_person(const std::string& third, const std::string& lemma, Analyses& out) {
  if (!ends_with(third, "t")) return;
  const std::string infinitive_stem = lemma.substr(0, lemma.size() - (ends_with(lemma, "en") ? 2 : 1));
  if (ends_with(infinitive_stem, "t")) {
    if (!ends_with(third, "tet")) out.add(third + "st", {lemma, WordClass::kVerb});
    return;
  }
  const std::string stem = third.substr(0, third.size() - 1);
  for (const char* hissing : {"s", "ß", "z", "x"})
    if (ends_with(stem, hissing)) return;
  out.add(stem + "st", {lemma, WordClass::kVerb});
}

void add_verb_forms(const std::string& lemma, const Phrase& phrase, Analyses& out) {
  if (phrase.words.size() == 1) {  // a participle: gehend, gegangen
    // A word with a tag of its own is another entry the line puts beside the verb ("um sich
    // greifen {vi} | um sich greifend; blühend {adj}").
    const std::string& w = phrase.words[0];
    if (!phrase.tag.empty() || w != shell::lower_case(w)) return;
    add_with_endings(w, lemma, WordClass::kVerb, out);
    return;
  }
  if (phrase.words.size() != 2 || !is_pronoun_list(phrase.words[0])) return;
  const std::string form = shell::lower_case(phrase.words[1]);
  out.add(form, {lemma, WordClass::kVerb});
  const std::vector<std::string_view> persons = split(phrase.words[0], "/");
  const auto has = [&](std::string_view p) { return std::find(persons.begin(), persons.end(), p) != persons.end(); };
  if (has("ich") && has("er")) add_past_persons(form, lemma, out);  // ich/er/sie ging, ginge
  else if (has("er") && !has("ich")) add_second_person(form, lemma, out);
}

void add_adjective_forms(const std::string& lemma, const Phrase& phrase, Analyses& out) {
  if (phrase.words.size() == 1) {  // the comparative: älter
    // A comparative ends in -er and is written small. A part with a tag of its own, or any other
    // word, is another entry the line puts beside the adjective ("blutgetränkt {adj} | blutig
    // {adj}", "vorherig {adj} | vor (einem Ereignis)", "namentlich {adj} | Name {m}").
    const std::string& w = phrase.words[0];
    if (!phrase.tag.empty() || w != shell::lower_case(w) || !ends_with(w, "er")) return;
    add_with_endings(w, lemma, WordClass::kComparison, out);
    return;
  }
  if (phrase.words.size() == 2 && phrase.words[0] == "am" && ends_with(phrase.words[1], "en")) {
    const std::string superlative = shell::lower_case(phrase.words[1]);
    add_with_endings(superlative.substr(0, superlative.size() - 2), lemma, WordClass::kComparison, out);
  }
}

// The endings of an adjective's positive: neu → neue, neuen, neuer, neues, neuem; leise → leisen.
void add_positive_forms(const std::string& lemma, Analyses& out) {
  out.add(lemma, {lemma, WordClass::kAdjective});
  const std::string stem = ends_with(lemma, "e") ? lemma.substr(0, lemma.size() - 1) : lemma;
  for (const char* ending : {"e", "en", "er", "es", "em"}) out.add(stem + ending, {lemma, WordClass::kAdjective});
}

// Every word of a line's German side counts once as used by it, lower-cased: how many lines use a
// word tells a common word from a rare one of the same spelling.
void count_mentions(std::string_view german, Analyses& out) {
  std::vector<std::string> seen;
  for (size_t i = 0; i < german.size();) {
    const auto is_letter = [](char c) {
      return static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    if (!is_letter(german[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < german.size() && is_letter(german[end])) ++end;
    std::string word = shell::lower_case(german.substr(i, end - i));
    i = end;
    if (std::find(seen.begin(), seen.end(), word) == seen.end()) seen.push_back(std::move(word));
  }
  for (const std::string& word : seen) out.mention(word);
}

bool is_verb_tag(std::string_view tag) { return tag == "vi" || tag == "vt" || tag == "vr" || tag == "v"; }
bool is_gender_tag(std::string_view tag) {
  return !tag.empty() &&
         std::all_of(tag.begin(), tag.end(), [](char c) { return c == 'm' || c == 'f' || c == 'n' || c == ','; });
}

// A word that stands for a verb's object, or the preposition before one, in a dictionary's head
// phrase: "jdm./einer", "Sache", "mit". "etw." and "jdn." alone read_phrase has already left out.
bool is_object_placeholder(const std::string& word) {
  static constexpr std::string_view kWords[] = {"sich", "einer", "einem", "einen", "eine",  "Sache",   "an",  "auf",
                                                "aus",  "bei",   "durch", "für",   "gegen", "in",      "mit", "nach",
                                                "über", "um",    "unter", "von",   "vor",   "zwischen"};
  for (std::string_view piece : split(word, "/"))
    if (!piece.ends_with('.') && std::find(std::begin(kWords), std::end(kWords), piece) == std::end(kWords))
      return false;
  return true;
}

// An infinitive of the kind a verb's entry names: "vergleichen", "ändern", "lächeln".
bool is_infinitive(const std::string& word) {
  return word == shell::lower_case(word) && (word.ends_with("en") || word.ends_with("rn") || word.ends_with("ln"));
}

// The word a head phrase names: "gehen {vi}" → gehen, "sich freuen {vr}" → freuen.
// "Apfel" and "Äpfel" start with the same letter.
char first_letter_without_umlaut(std::string_view word) {
  for (const auto& [umlaut, plain] : {std::pair{"ä", 'a'}, std::pair{"ö", 'o'}, std::pair{"ü", 'u'}})
    if (word.starts_with(umlaut)) return plain;
  return word.empty() ? '\0' : word[0];
}

std::optional<std::string> head_word(const Phrase& head) {
  std::vector<std::string> words = head.words;
  if (words.size() == 2 && words[0] == "sich") words.erase(words.begin());
  if (words.size() != 1 || !is_german_word(words[0])) return std::nullopt;
  return shell::lower_case(words[0]);
}

// The verb a line's head names. A verb named with the objects it takes ("jdn./etw. mit jdm./einer
// Sache vergleichen {vt}", "sich vor jdm. ekeln {vr}") ends in its infinitive, where it is the
// line's only head: beside others the parts that follow may belong to another ("über jdn. kommen;
// jdn. überkommen | … | jdn. beschleichen"). Only the placeholders of objects and the prepositions
// they take may stand before it: any other word makes an idiom or a clause ("Sorge tragen", "etw.
// tun wollen", "etw. zu tun"), whose last verb is not the head.
std::optional<std::string> verb_head_word(const Phrase& head, size_t heads) {
  if (auto word = head_word(head)) return word;
  const std::vector<std::string>& words = head.words;
  if (heads != 1 || words.size() < 2 || !is_infinitive(words.back()) ||
      !std::all_of(words.begin(), words.end() - 1, is_object_placeholder))
    return std::nullopt;
  return head_word(Phrase{head.tag, {words.back()}});
}

// Whether a grammar may leave the form `lemma` in place of its first choice, of rank
// `best_rank`: the form has a reading of it from a comparative's to another verb's passive, and as
// many analysers give it as give any of its lemmas. A reading that is the form itself stays behind
// a comparative's or a participle's (Italian "fatto" is "fare" however a grammar reads it alone).
bool grammar_may_take(std::string_view form, const std::vector<Analysis>& analyses, const AnalyserOrder& order,
                      int best_rank, const std::string& lemma) {
  const auto given_by = [&](const std::string& l) {
    const auto it = order.analysers_of_lemma.find(l);
    return it == order.analysers_of_lemma.end() ? size_t{0} : it->second;
  };
  size_t most_given = 0;
  for (const auto& [l, count] : order.analysers_of_lemma) most_given = std::max(most_given, count);
  const bool reachable = std::any_of(analyses.begin(), analyses.end(), [&](const Analysis& a) {
    const int r = rank(form, a);
    return a.lemma == lemma && r >= 1 && r <= 7 && (r != 3 || best_rank >= 3);
  });
  return reachable && given_by(lemma) >= most_given;
}

// The lemma most of the grammars left, the first one's on a tie, among those grammar_may_take
// allows; none where no lemma left is such.
const std::string* grammar_lemma(std::string_view form, const std::vector<Analysis>& analyses,
                                 const AnalyserOrder& order, int best_rank) {
  const std::string* chosen = nullptr;
  long long chosen_votes = 0;
  for (const std::string& lemma : order.grammar_lemmas) {
    const long long votes = std::count(order.grammar_lemmas.begin(), order.grammar_lemmas.end(), lemma);
    if (chosen && votes <= chosen_votes) continue;
    if (!grammar_may_take(form, analyses, order, best_rank, lemma)) continue;
    chosen = &lemma;
    chosen_votes = votes;
  }
  return chosen;
}

// A verb in -s is a word of its own (Swedish "finnas", to exist, Danish "synes", to think): a form
// that has readings of it is not read as the passive of the verb without the -s ("finns" is
// "finnas" before "finna"). Answers the readings left, in `kept` where any is dropped.
const std::vector<Analysis>& without_passives_of_s_verbs(const std::vector<Analysis>& analyses,
                                                         std::vector<Analysis>& kept) {
  const auto is_verb = [](const Analysis& a) {
    return a.word_class == WordClass::kVerb || a.word_class == WordClass::kPassive;
  };
  const auto has_s_verb = [&](const Analysis& a) {
    return is_verb(a) && std::any_of(analyses.begin(), analyses.end(), [&](const Analysis& b) {
             return is_verb(b) && b.lemma.size() == a.lemma.size() + 1 && b.lemma.back() == 's' &&
                    b.lemma.starts_with(a.lemma);
           });
  };
  if (std::none_of(analyses.begin(), analyses.end(), has_s_verb)) return analyses;
  kept.clear();
  for (const Analysis& a : analyses)
    if (!has_s_verb(a)) kept.push_back(a);
  return kept;
}

// The analysis choose_lemma takes before the grammars have their say; none where there is none.
const Analysis* first_choice(std::string_view form, const std::vector<Analysis>& analyses,
                             const FormCounts& forms_of_lemma, const FormCounts& mentions,
                             const AnalyserOrder* analyser_order, const Words& words, const NamedStems& named_stems) {
  const auto count_of = [](const FormCounts& counts, const std::string& lemma) {
    const auto it = counts.find(lemma);
    return it == counts.end() ? 0 : static_cast<long long>(it->second);
  };
  const bool by_order = mentions.empty() && analyser_order && !analyser_order->readings.empty();
  // Most spelling dictionaries name no stems: their packs' millions of forms make no key to look up.
  const std::string* named_stem = nullptr;
  if (!named_stems.empty())
    if (const auto named = named_stems.find(std::string(form)); named != named_stems.end()) named_stem = &named->second;
  // Where the analysers first list a reading of the rank: one they never give goes last. The
  // form itself, a word of its own, also takes the place of a reading of its class that it would
  // be an inflection of: French "fils" (son) is a noun as early as the plural of "fil".
  const auto place_of = [&](const Analysis& a) {
    const auto& readings = analyser_order->readings;
    const int r = rank(form, a);
    const auto it = std::find_if(readings.begin(), readings.end(), [&](const Analysis& b) {
      return rank(form, b) == r ||
             (r == 3 && b.word_class == a.word_class && b.lemma != form && form.starts_with(b.lemma));
    });
    return static_cast<long long>(it - readings.begin());
  };
  // A participle's lemma that fewer analysers give than another lemma of the form goes after the
  // plain readings, where the builder asks for it.
  const auto outvoted_participle = [&](const Analysis& a) {
    if (!analyser_order || !analyser_order->participles_by_analysers || rank(form, a) != 2) return false;
    const FormCounts& given = analyser_order->analysers_of_lemma;
    const long long most = std::max_element(given.begin(), given.end(), [](const auto& x, const auto& y) {
                             return x.second < y.second;
                           })->second;
    return given.size() > 1 && count_of(given, a.lemma) < most;
  };
  // An ordinal goes before the plain readings (Polish "trzecie" is "trzeci" before the verb
  // "trzeć" the analyser lists first), but not before the form itself, a word of its own (the
  // cardinal "trzydzieści" is also read as a rare plural of "trzydziesty"), nor before an
  // adjective's reading, which names the ordinal as dictionaries list it (Spanish "primera" is
  // the adjective "primero"; its ordinal reading gives "primer", the short form before a noun).
  const bool ordinal_stays_behind = std::any_of(analyses.begin(), analyses.end(), [&](const Analysis& a) {
    return a.lemma == form || a.word_class == WordClass::kAdjective;
  });
  const auto order = [&](const Analysis& a) {
    int r = outvoted_participle(a) ? 8 : rank(form, a);
    if (a.word_class == WordClass::kOrdinal && r == 1 && ordinal_stays_behind) r = 9;
    // The plain readings, from the form itself to another verb's passive, are one rank where the
    // sources count uses or the analysers' order is known. The form itself, a word of its own,
    // counts four times: the readings a dictionary's lines give are not all sound, and only a far
    // more common word takes its place.
    const bool plain = r >= 3 && r <= 7;
    const bool by_use = !mentions.empty() && plain;
    long long first = 0, second = 0;
    int itself = 0, unlisted = 0;
    if (by_use) {
      first = -count_of(mentions, a.lemma) * (a.lemma == form ? 4 : 1);
    } else if (plain && by_order) {
      first = place_of(a);
      second = -count_of(analyser_order->analysers_of_lemma, a.lemma);
      // In one place, the form itself, then a lemma the spelling dictionary holds as a word (French
      // "vieille" is "vieux" before "vieil", the form "vieux" takes before a vowel).
      itself = a.lemma == form ? 0 : 1;
      unlisted = words.empty() || words.count(a.lemma) ? 0 : 1;
    }
    if (plain && (by_use || by_order)) r = 3;
    // The stem the spelling dictionary names for the form, after the form itself in one place,
    // and first where nothing else is known of a rank's readings (two participles).
    const int unnamed = named_stem && *named_stem == a.lemma ? 0 : 1;
    // Earlier places, more uses, more analysers and more forms first: the counts go in negated.
    return std::tuple(r, first, second, itself, unnamed, unlisted, -count_of(forms_of_lemma, a.lemma),
                      std::string_view(a.lemma));
  };
  const Analysis* best = nullptr;
  for (const Analysis& a : analyses) {
    if (!best || order(a) < order(*best)) best = &a;
  }
  return best;
}

// Whether the form has a participle's reading and a plain reading (the form itself to another
// verb's passive) of another lemma.
bool has_participle_beside_another_lemma(std::string_view form, const std::vector<Analysis>& analyses) {
  return std::any_of(analyses.begin(), analyses.end(), [&](const Analysis& participle) {
    return rank(form, participle) == 2 && std::any_of(analyses.begin(), analyses.end(), [&](const Analysis& a) {
             const int r = rank(form, a);
             return r >= 3 && r <= 7 && a.lemma != participle.lemma;
           });
  });
}

}  // namespace

std::string choose_lemma(std::string_view form, const std::vector<Analysis>& all_analyses,
                         const FormCounts& forms_of_lemma, const FormCounts& mentions,
                         const AnalyserOrder* analyser_order, const Words& words, const NamedStems& named_stems) {
  std::vector<Analysis> kept;
  const std::vector<Analysis>& analyses = without_passives_of_s_verbs(all_analyses, kept);
  const Analysis* best = first_choice(form, analyses, forms_of_lemma, mentions, analyser_order, words, named_stems);
  if (!best) return std::string(form);
  if (mentions.empty() && analyser_order && rank(form, *best) > 0)
    if (const std::string* left = grammar_lemma(form, analyses, *analyser_order, rank(form, *best))) return *left;
  return best->lemma;
}

void Analyses::add(const std::string& form, Analysis analysis) {
  if (form.empty() || analysis.lemma.empty()) return;
  std::vector<Analysis>& known = by_form_[form];
  if (std::find(known.begin(), known.end(), analysis) == known.end()) known.push_back(std::move(analysis));
}

const std::vector<Analysis>* Analyses::find(const std::string& form) const {
  const auto it = by_form_.find(form);
  return it == by_form_.end() ? nullptr : &it->second;
}

FormCounts Analyses::forms_of_lemmas() const {
  FormCounts counts;
  for (const auto& [form, analyses] : by_form_) {
    for (size_t i = 0; i < analyses.size(); ++i) {
      const std::string& lemma = analyses[i].lemma;
      // A lemma counts once per form, whatever classes the form has under it.
      const auto same = [&](const Analysis& earlier) { return earlier.lemma == lemma; };
      if (std::none_of(analyses.begin(), analyses.begin() + std::ptrdiff_t(i), same)) ++counts[lemma];
    }
  }
  return counts;
}

std::vector<std::string> Analyses::forms_to_order() const {
  std::vector<std::string> forms;
  if (!mentions_.empty()) return forms;
  for (const auto& [form, analyses] : by_form_) {
    if (participles_by_analysers_ && has_participle_beside_another_lemma(form, analyses)) {
      forms.push_back(form);
      continue;
    }
    const std::string* first = nullptr;
    for (const Analysis& a : analyses) {
      const int r = rank(form, a);
      if (r < 3 || r > 7) continue;
      if (!first) first = &a.lemma;
      else if (*first != a.lemma) {
        forms.push_back(form);
        break;
      }
    }
  }
  std::sort(forms.begin(), forms.end());
  return forms;
}

std::vector<std::string> Analyses::forms_for_grammars() const {
  std::vector<std::string> forms;
  if (!mentions_.empty()) return forms;
  static const AnalyserOrder kNoOrder;
  const FormCounts counts = forms_of_lemmas();
  for (const auto& [form, all_analyses] : by_form_) {
    std::vector<Analysis> kept;
    const std::vector<Analysis>& analyses = without_passives_of_s_verbs(all_analyses, kept);
    const std::string* first = nullptr;
    bool choice = false;
    for (const Analysis& a : analyses) {
      const int r = rank(form, a);
      if (r == 0) {  // an auxiliary's reading stays first whatever a grammar says
        choice = false;
        break;
      }
      if (r > 7) continue;
      if (!first) first = &a.lemma;
      else if (*first != a.lemma) choice = true;
    }
    if (!choice) continue;
    // Only where a grammar's lemma could be another than the first choice does it count.
    const AnalyserOrder* known = order(form);
    const AnalyserOrder& order_or_none = known ? *known : kNoOrder;
    const Analysis* best = first_choice(form, analyses, counts, mentions_, known, words_, named_stems_);
    const int best_rank = rank(form, *best);
    for (const Analysis& a : analyses) {
      if (a.lemma != best->lemma && grammar_may_take(form, analyses, order_or_none, best_rank, a.lemma)) {
        forms.push_back(form);
        break;
      }
    }
  }
  std::sort(forms.begin(), forms.end());
  return forms;
}

void Analyses::add_past(const std::string& form, const std::string& lemma) {
  if (form != lemma) past_.emplace(form, lemma);
}

void Analyses::add_past_tense(const std::string& form, const std::string& lemma) {
  std::vector<std::string>& forms = past_tenses_[lemma];
  if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
}

bool Analyses::has_past_made_on(const std::string& lemma, std::string_view start) const {
  const auto it = past_tenses_.find(lemma);
  if (it == past_tenses_.end()) return false;
  return std::all_of(it->second.begin(), it->second.end(),
                     [&](const std::string& past) { return past.size() > start.size() && past.starts_with(start); });
}

void Analyses::for_each_past(const std::function<void(const std::string&, const std::string&)>& take) const {
  for (const auto& [form, lemma] : past_) take(form, lemma);
}

std::vector<std::string> Analyses::drop_endings_without_their_stem() {
  std::unordered_set<std::string> own_forms;
  for (const auto& [form, analyses] : by_form_)
    for (const Analysis& a : analyses)
      if (a.lemma == form) own_forms.insert(form);
  const auto first_letter = [](std::string_view word) {
    size_t at = 0;
    shell::decode_code_point(word, at);
    return word.substr(0, at);
  };
  std::vector<std::string> dropped;
  for (auto it = by_form_.begin(); it != by_form_.end();) {
    const std::string& form = it->first;
    std::vector<Analysis>& analyses = it->second;
    const auto lost_stem = [&](const Analysis& a) {
      return !own_forms.count(a.lemma) && !form.starts_with(first_letter(a.lemma));
    };
    if (std::any_of(analyses.begin(), analyses.end(), lost_stem)) dropped.push_back(form);
    for (const Analysis& a : analyses)
      if (lost_stem(a)) dropped_.emplace(form, a.lemma);
    std::erase_if(analyses, lost_stem);
    it = analyses.empty() ? by_form_.erase(it) : std::next(it);
  }
  std::sort(dropped.begin(), dropped.end());
  return dropped;
}

std::vector<std::string> Analyses::drop_pronouns_spelt_like_articles() {
  std::vector<std::string> dropped;
  for (const std::string& form : clitic_pronouns_) {
    if (!definite_articles_.count(form) || own_lemma_besides_pronoun_.count(form)) continue;
    const auto it = by_form_.find(form);
    if (it == by_form_.end()) continue;
    std::erase_if(it->second, [&](const Analysis& a) { return a.lemma == form; });
    dropped_.emplace(form, form);
    dropped.push_back(form);
    if (it->second.empty()) by_form_.erase(it);
  }
  std::sort(dropped.begin(), dropped.end());
  return dropped;
}

void Analyses::add_grammar_lemma(const std::string& form, const std::string& lemma) {
  if (!dropped_.count({form, lemma})) order_[form].grammar_lemmas.push_back(lemma);
}

void Analyses::add_order(const std::string& form, const std::vector<Analysis>& readings) {
  AnalyserOrder& order = order_[form];
  order.participles_by_analysers = participles_by_analysers_;
  std::vector<const std::string*> lemmas;
  for (const Analysis& a : readings) {
    if (dropped_.count({form, a.lemma})) continue;
    if (std::find(order.readings.begin(), order.readings.end(), a) == order.readings.end()) order.readings.push_back(a);
    if (std::none_of(lemmas.begin(), lemmas.end(), [&](const std::string* l) { return *l == a.lemma; }))
      lemmas.push_back(&a.lemma);
  }
  for (const std::string* lemma : lemmas) ++order.analysers_of_lemma[*lemma];
}

const AnalyserOrder* Analyses::order(const std::string& form) const {
  const auto it = order_.find(form);
  return it == order_.end() ? nullptr : &it->second;
}

void Analyses::for_each_form(const std::function<void(const std::string&)>& take) const {
  for (const auto& entry : by_form_) take(entry.first);
}

void Analyses::for_each_choice(const std::function<void(const std::string&, const std::string&)>& take) const {
  const FormCounts counts = forms_of_lemmas();
  std::vector<const std::string*> forms;
  forms.reserve(by_form_.size());
  for (const auto& entry : by_form_) forms.push_back(&entry.first);
  std::sort(forms.begin(), forms.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (const std::string* form : forms)
    take(*form, choose_lemma(*form, by_form_.at(*form), counts, mentions_, order(*form), words_, named_stems_));
}

namespace {

// The last `count` letters of `s`, or all of it.
std::string_view last_letters(std::string_view s, size_t count) {
  size_t at = s.size();
  for (size_t seen = 0; at > 0 && seen < count;) {
    --at;
    if (!shell::is_utf8_continuation(s[at])) ++seen;
  }
  return s.substr(at);
}

// The start of each letter of `form` before `end`, the last first, up to `count` of them.
std::vector<size_t> letter_starts_before(std::string_view form, size_t end, size_t count) {
  std::vector<size_t> starts;
  for (size_t at = end; at > 0 && starts.size() < count;) {
    --at;
    if (!shell::is_utf8_continuation(form[at])) starts.push_back(at);
  }
  return starts;
}

}  // namespace

VerbAnalogies::VerbAnalogies(const Analyses& analyses) {
  // Each form ending with the lemma endings it takes: after the start a form shares with its
  // lemma, and with up to kContext letters of that start (Dutch "sliepen" is "slapen" where
  // "liepen" is "lopen"). A verb's form that is its own lemma counts for its endings as itself
  // (Dutch "ontwaken" is an infinitive as "maken" is, not a past as "braken" is of "breken").
  // Counted under "ending\0lemma ending", one key a pair.
  std::unordered_map<std::string, uint32_t> counts;
  std::string key;
  const auto count = [&](std::string_view ending, std::string_view lemma_ending) {
    key.assign(ending).push_back('\0');
    key.append(lemma_ending);
    ++counts[key];
  };
  std::set<std::string_view> lemmas;
  analyses.for_each_past([&](const std::string& form, const std::string& lemma) {
    lemmas.insert(lemma);
    const std::string_view whole(form);
    size_t shared = 0;
    while (shared < form.size() && shared < lemma.size() && form[shared] == lemma[shared]) ++shared;
    while (shared > 0 && shared < form.size() && shell::is_utf8_continuation(form[shared])) --shared;
    if (shared == 0 || shared == lemma.size()) return;
    std::vector<size_t> starts = letter_starts_before(form, shared, kContext);
    starts.insert(starts.begin(), shared);
    for (const size_t start : starts) {
      if (start == 0 || shell::code_point_count(whole.substr(start)) < kLetters) continue;
      count(whole.substr(start), std::string_view(lemma).substr(start));
    }
  });
  // The verbs' own lemmas, each once: its endings of kLetters to kLetters + kContext letters,
  // after a start of one or more, as themselves.
  for (const std::string_view lemma : lemmas) {
    const std::vector<size_t> starts = letter_starts_before(lemma, lemma.size(), kLetters + kContext);
    for (size_t i = kLetters - 1; i < starts.size() && starts[i] > 0; ++i)
      count(lemma.substr(starts[i]), lemma.substr(starts[i]));
  }
  // Of each ending's pairs, the one most forms show, then the first in byte order; fewer than
  // kForms forms are no pair.
  std::unordered_map<std::string_view, std::pair<uint32_t, std::string_view>> best;
  for (const auto& [pair, forms] : counts) {
    if (forms < kForms) continue;
    const size_t zero = pair.find('\0');
    const std::string_view ending = std::string_view(pair).substr(0, zero);
    const std::string_view lemma_ending = std::string_view(pair).substr(zero + 1);
    auto [it, added] = best.try_emplace(ending, forms, lemma_ending);
    if (!added && (forms > it->second.first || (forms == it->second.first && lemma_ending < it->second.second)))
      it->second = {forms, lemma_ending};
  }
  for (const auto& [ending, pair] : best) {
    lemma_endings_.emplace(std::string(ending), std::string(pair.second));
    longest_ = std::max(longest_, ending.size());
    tails_.emplace(last_letters(ending, kLetters));
  }
  // An ending that more of the known forms ending in it read as no verb at all is no verb's
  // (Norwegian "krigsmann" is no verb form because "-mann" ends a few).
  std::unordered_map<std::string_view, std::pair<size_t, size_t>> verbs_and_others;
  for (const auto& [ending, lemma_ending] : lemma_endings_) verbs_and_others.emplace(ending, std::pair{0, 0});
  analyses.for_each_form([&](const std::string& form) {
    if (!may_match(form)) return;
    const std::vector<Analysis>& readings = *analyses.find(form);
    const bool verb = std::any_of(readings.begin(), readings.end(), [](const Analysis& a) {
      return a.word_class == WordClass::kVerb || a.word_class == WordClass::kParticiple ||
             a.word_class == WordClass::kPassive;
    });
    for (size_t start = std::max<size_t>(1, form.size() - std::min(form.size(), longest_)); start < form.size();
         ++start) {
      if (shell::is_utf8_continuation(form[start])) continue;
      const auto it = verbs_and_others.find(std::string_view(form).substr(start));
      if (it != verbs_and_others.end()) ++(verb ? it->second.first : it->second.second);
    }
  });
  std::vector<std::string> no_verbs;
  for (const auto& [ending, counts_of_ending] : verbs_and_others)
    if (counts_of_ending.second >= counts_of_ending.first) no_verbs.emplace_back(ending);
  for (const std::string& ending : no_verbs) lemma_endings_.erase(ending);
}

bool VerbAnalogies::may_match(std::string_view form) const {
  return !tails_.empty() && tails_.count(std::string(last_letters(form, kLetters)));
}

std::optional<std::string> VerbAnalogies::lemma(std::string_view form,
                                                const std::function<bool(const std::string&)>& is_word) const {
  if (!may_match(form)) return std::nullopt;
  for (size_t start = std::max<size_t>(1, form.size() - std::min(form.size(), longest_)); start < form.size();
       ++start) {
    if (shell::is_utf8_continuation(form[start])) continue;
    const std::string_view ending = form.substr(start);
    if (shell::code_point_count(ending) < kLetters) break;
    const auto it = lemma_endings_.find(std::string(ending));
    if (it == lemma_endings_.end()) continue;
    std::string lemma = std::string(form.substr(0, start)) + it->second;
    if (lemma != form && is_word(lemma)) return lemma;
    return std::nullopt;
  }
  return std::nullopt;
}

uint32_t AttReader::symbol(std::string_view text) {
  if (text == "\xCE\xB5") return 0;  // ε
  const auto [it, added] = symbol_numbers_.try_emplace(std::string(text), uint32_t(symbols_.size()));
  if (added) symbols_.emplace_back(text);
  return it->second;
}

void AttReader::line(std::string_view text) {
  if (text == "--") {
    expand_section();
    return;
  }
  const std::vector<std::string_view> fields = split(text, "\t");
  const auto state = [](std::string_view s) {
    uint32_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') throw std::runtime_error("lt-print: a state that is no number");
      n = n * 10 + uint32_t(c - '0');
    }
    return n;
  };
  const uint32_t from = state(fields[0]);
  if (from >= arcs_.size()) arcs_.resize(from + 1), final_.resize(from + 1);
  if (fields.size() <= 3) {  // a final state and its weight
    final_[from] = 1;
    return;
  }
  const uint32_t to = state(fields[1]);
  if (to >= arcs_.size()) arcs_.resize(to + 1), final_.resize(to + 1);
  arcs_[from].push_back({to, symbol(fields[2]), symbol(fields[3])});
}

void AttReader::finish() { expand_section(); }

namespace {

// Whether an analysis so far starts with a verb's ("decir<vblex><imp><p2><sg>+me<prn><enc>").
bool joins_verb(std::string_view analysis) {
  const size_t lt = analysis.find('<');
  return lt != std::string_view::npos && analysis.substr(lt).starts_with("<vb");
}

// Whether an analysis is a personal pronoun's subject or stressed form, one with a person
// ("elle<prn><tn><p3>…", Russian "она<prn><pers><p3>…<nom>", Swedish "det<prn><pers><subj><p3>…";
// not French "une<prn><tn>…", an indefinite pronoun): such a pronoun is a word of its own,
// which the analysers file under the masculine singular (French "elle" under "il", Portuguese "ela"
// under "ele", Swedish "det" under "han").
bool is_subject_pronoun(std::string_view tags) {
  const auto has = [&](std::string_view tag) { return tags.find(tag) != std::string_view::npos; };
  if (!tags.starts_with("<prn>") || !(has("<p1>") || has("<p2>") || has("<p3>"))) return false;
  return has("<tn>") || has("<subj>") || (has("<pers>") && has("<nom>"));
}

// A whole analysis ("lemma<tag>...", or words joined by "+"): a single word's, or a verb's whose
// later words are all enclitic pronouns ("decir<vblex><imp>+me<prn><enc>"), which is filed under
// the verb. A compound's first part ("<compound-only-L>") is no word of its own. Apertium writes
// one lemma, "prpers", for every personal pronoun ("hij", "mnie", Spanish "los" as a pronoun are
// all "prpers<prn>…"), which is no word: the pronoun's form (lower-cased `form`) is its lemma, a
// word of its own (Dutch "het" stays "het" beside the article's "de", "je" is not read as the
// possessive "jouw"). A letter is "<letter>alphabet" to the Scandinavian analysers: the letter is
// the lemma of itself ("s") and of its forms written with a hyphen or an apostrophe ("s-ene",
// "s'er"); a form written as one word is left to the other readings and sources (Norwegian "ås",
// a ridge, is also the letter "å" with "-s").
std::optional<Analysis> read_analysis(std::string_view analysis, std::string_view form) {
  const size_t join = analysis.find('+');
  if (join != std::string_view::npos) {
    for (std::string_view part : split(analysis.substr(join + 1), "+"))
      if (part.find("<enc>") == std::string_view::npos) return std::nullopt;
    analysis = analysis.substr(0, join);
  }
  const size_t lt = analysis.find('<');
  const std::string lemma = without_homograph_number(std::string(analysis.substr(0, lt)));
  const size_t tag_end = lt == std::string_view::npos ? lt : analysis.find('>', lt);
  const std::string_view tag =
      tag_end == std::string_view::npos ? std::string_view() : analysis.substr(lt + 1, tag_end - lt - 1);
  const std::string_view tags = lt == std::string_view::npos ? std::string_view() : analysis.substr(lt);
  if (lemma.empty() || lemma.find_first_of("# ") != std::string::npos ||
      tags.find("compound-only") != std::string_view::npos)
    return std::nullopt;
  if (join != std::string_view::npos && !tag.starts_with("vb")) return std::nullopt;
  // A separable verb's first person singular written as one word ("dat ik invoer") is met only in
  // a subordinate clause; the word is far more often the noun made from the verb ("invoer",
  // "uitvoer", "opmaak"), which the analyser lacks and hunspell lists.
  const auto tagged = [&](std::string_view t) { return tags.find(t) != std::string_view::npos; };
  if (tagged("<sep>") && tagged("<pres>") && tagged("<p1>") && tagged("<sg>")) return std::nullopt;
  const WordClass word_class = join != std::string_view::npos ? WordClass::kWithClitic : word_class_of_tags(tag, tags);
  if (lemma == "prpers" || is_subject_pronoun(tags)) return Analysis{shell::lower_case(form), word_class};
  constexpr std::string_view kLetterName = "alphabet";
  if (lemma.size() > kLetterName.size() && lemma.ends_with(kLetterName)) {
    const std::string letter = lemma.substr(0, lemma.size() - kLetterName.size());
    if (shell::code_point_count(letter) != 1) return Analysis{shell::lower_case(lemma), word_class};
    const std::string lower_letter = shell::lower_case(letter);
    const std::string_view rest = std::string_view(form).substr(std::min(form.size(), lower_letter.size()));
    const bool letter_alone_or_joined =
        form.starts_with(lower_letter) && (rest.empty() || rest.starts_with('-') || rest.starts_with('\'') ||
                                           rest.starts_with("\u2019") || rest.starts_with("\u02BC"));
    if (!letter_alone_or_joined) return std::nullopt;
    return Analysis{lower_letter, word_class};
  }
  return Analysis{shell::lower_case(lemma), word_class};
}

}  // namespace

void AttReader::add_analysis(const std::string& surface, std::string_view analysis) {
  const std::string form = shell::lower_case(surface);
  std::optional<Analysis> a = read_analysis(analysis, form);
  if (!a) return;
  const size_t lt = analysis.find('<');
  const std::string_view tags = lt == std::string_view::npos ? std::string_view() : analysis.substr(lt);
  if (tags.starts_with("<det><def>")) out_.note_definite_article(form);
  if (a->lemma == form) {
    if (tags.starts_with("<prn><pro>")) out_.note_clitic_pronoun(form);
    else out_.note_own_lemma_besides_pronoun(form);
  }
  if (a->word_class == WordClass::kVerb) {
    const bool past = analysis.find("<past>") != std::string_view::npos;
    if (past) out_.add_past(form, a->lemma);
    if (past || analysis.find("<pret>") != std::string_view::npos) out_.add_past_tense(form, a->lemma);
  }
  out_.add(form, std::move(*a));
}

// Walks every path from state 0 depth first. A path ends where its surface takes a symbol that is
// no letter (the number and punctuation sections), where it comes back to a state it passed (a
// loop), or past a length no word has.
void AttReader::expand_section() {
  constexpr size_t kMaxSymbols = 96;
  struct Step {
    uint32_t state;
    size_t next_arc;
    size_t surface_size;
    size_t analysis_size;
  };
  if (arcs_.empty()) return;
  std::vector<char> on_path(arcs_.size());
  std::vector<Step> path{{0, 0, 0, 0}};
  std::string surface, analysis;
  on_path[0] = 1;
  while (!path.empty()) {
    Step& step = path.back();
    if (step.next_arc == 0 && final_[step.state] && !surface.empty()) {
      add_analysis(surface, analysis);
      if (progress_ && ++expanded_ % 100000 == 0) progress_(expanded_);
    }
    if (step.next_arc == arcs_[step.state].size() || path.size() > kMaxSymbols) {
      on_path[step.state] = 0;
      path.pop_back();
      if (!path.empty()) {
        surface.resize(path.back().surface_size);
        analysis.resize(path.back().analysis_size);
      }
      continue;
    }
    const Arc arc = arcs_[step.state][step.next_arc++];
    const std::string& in = symbols_[arc.in];
    const std::string& out = symbols_[arc.out];
    if (on_path[arc.to] || (arc.in != 0 && !is_word_symbol(in))) continue;
    // Only a verb takes clitic pronouns: a join after anything else is not followed (the paths
    // of Spanish "del" = de + el, and of every compound, are many).
    if (out == "+" && !joins_verb(analysis)) continue;
    step.surface_size = surface.size();
    step.analysis_size = analysis.size();
    surface += in;
    analysis += out;
    on_path[arc.to] = 1;
    path.push_back({arc.to, 0, surface.size(), analysis.size()});
  }
  arcs_.clear();
  final_.clear();
}

int for_each_output_line(const std::string& program, const std::vector<std::string>& args,
                         const std::function<void(std::string_view)>& take) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + program);
  }
  const auto take_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) take(line);
  };
  std::string pending;
  char buffer[65536];
  ssize_t n;
  int status = 0;
  try {
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
      pending.append(buffer, size_t(n));
      size_t start = 0;
      for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
        take_line(std::string_view(pending).substr(start, nl - start));
      pending.erase(0, start);
    }
  } catch (...) {
    close(out[0]);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    throw;
  }
  close(out[0]);
  waitpid(pid, &status, 0);
  take_line(pending);  // a last line without its newline
  return status;
}

void add_apertium_analyser(const std::string& bin, Analyses& out, const Progress& progress) {
  AttReader reader(out, progress);
  const int status = for_each_output_line("lt-print", {bin}, [&](std::string_view line) { reader.line(line); });
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("lt-print cannot read " + bin);
  reader.finish();
}

namespace {

// One analysed word as lt-proc and cg-proc write it between "^" and "$" ("form/lemma<tags>/…"):
// its form, lower-cased, and the readings that are single words, with which of them are a verb's
// imperatives. None where it is no analysed word: an unknown one ("form/*form"), or one holding a
// character of the format, which lt-proc escapes with a backslash.
struct AnalysedWord {
  std::string form;
  std::vector<Analysis> readings;
  std::vector<char> imperative;
  std::vector<char> infinitive;         // a verb's infinitive
  std::vector<char> articled_singular;  // a noun's or adjective's singular with the article joined
};

std::optional<AnalysedWord> read_analysed_word(std::string_view unit) {
  if (unit.find('\\') != std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> parts = split(unit, "/");
  if (parts.size() < 2 || parts[0].empty() || parts[1].starts_with('*') ||
      std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.find_first_of("^$") != p.npos; }))
    return std::nullopt;
  AnalysedWord word{shell::lower_case(parts[0]), {}, {}, {}, {}};
  for (size_t i = 1; i < parts.size(); ++i)
    if (std::optional<Analysis> a = read_analysis(parts[i], word.form)) {
      const auto tagged = [&](std::string_view tag) { return parts[i].find(tag) != std::string_view::npos; };
      const bool noun_or_adjective = a->word_class == WordClass::kNoun || a->word_class == WordClass::kAdjective;
      word.imperative.push_back(tagged("<imp>"));
      word.infinitive.push_back(a->word_class == WordClass::kVerb && tagged("<inf>"));
      word.articled_singular.push_back(noun_or_adjective && tagged("<sg>") && tagged("<def>"));
      word.readings.push_back(std::move(*a));
    }
  return word;
}

// The analysers list a verb's imperative before every other reading of its spelling (Danish and
// Norwegian "fil" is "file<vblex><imp>" before the noun "fil", "tegn" "tegne" before the noun,
// "linjer" "linjere" before the plural of "linje", "en" "ene" before the article). Where the verb
// is weak, every past tense of it made on the imperative ("filte", "tegnet", "enede"), it is
// mostly a verb made from the noun or adjective it is spelt like, and rarer than that word in
// running text: so its imperative goes after the other readings. A strong verb keeps the
// imperative's place (Norwegian "vær", "være" before the noun "vær", as "var" is no past made on
// "vær", though "værte" of the weak "være", to scent, is), and so does
// a verb the spelling is another form of (Swedish "träna" is the infinitive as well, before the
// plural of "trä").
void put_weak_imperatives_last(AnalysedWord& word, const Analyses& analyses) {
  const auto goes_last = [&](size_t i) {
    if (!word.imperative[i]) return false;
    for (size_t j = 0; j < word.readings.size(); ++j)
      if (!word.imperative[j] && word.readings[j].lemma == word.readings[i].lemma) return false;
    return analyses.has_past_made_on(word.readings[i].lemma, word.form);
  };
  std::vector<Analysis> ordered, imperatives;
  for (size_t i = 0; i < word.readings.size(); ++i)
    (goes_last(i) ? imperatives : ordered).push_back(std::move(word.readings[i]));
  ordered.insert(ordered.end(), imperatives.begin(), imperatives.end());
  word.readings = std::move(ordered);
}

// Romanian spells a first-conjugation verb's infinitive like the articled singular of the noun or
// adjective in -ă (or -ie) it goes with: "comanda" is to command and the command, "eticheta",
// "lista", "copia" the same, "completa" to complete and the complete one. The analyser lists the
// verb first, but a bare infinitive is met only after "a" or a verb such as "poate", while the
// articled noun is met everywhere ("rulați comanda", "în lista"): so where the spelling has an
// articled singular's reading of another lemma, the readings of the verb whose infinitive it is go
// after the others. Where the spelling is no infinitive ("numere", "lucra"), the order stays.
void put_infinitives_after_articled_singulars(AnalysedWord& word) {
  const size_t n = word.readings.size();
  const auto has_reading = [&](const std::vector<char>& flags, const auto& of) {
    for (size_t i = 0; i < n; ++i)
      if (flags[i] && of(word.readings[i])) return true;
    return false;
  };
  const auto goes_last = [&](size_t i) {
    const std::string& lemma = word.readings[i].lemma;
    return has_reading(word.infinitive, [&](const Analysis& a) { return a.lemma == lemma; }) &&
           has_reading(word.articled_singular, [&](const Analysis& a) { return a.lemma != lemma; });
  };
  std::vector<size_t> order;
  for (size_t i = 0; i < n; ++i)
    if (!goes_last(i)) order.push_back(i);
  for (size_t i = 0; i < n; ++i)
    if (goes_last(i)) order.push_back(i);
  AnalysedWord ordered{word.form, {}, {}, {}, {}};
  for (const size_t i : order) {
    ordered.readings.push_back(word.readings[i]);
    ordered.imperative.push_back(word.imperative[i]);
    ordered.infinitive.push_back(word.infinitive[i]);
    ordered.articled_singular.push_back(word.articled_singular[i]);
  }
  word = std::move(ordered);
}

// A file of forms, one a line with `line_end` after each, that a program reads; removed when it
// goes out of scope, whether the program ran or threw.
class ScratchFile {
 public:
  ScratchFile(std::string path, const std::vector<std::string>& forms, std::string_view line_end)
      : path_(std::move(path)) {
    std::ofstream file(path_, std::ios::binary | std::ios::trunc);
    for (const std::string& form : forms) file << form << line_end << '\n';
    if (!file.flush()) {
      std::remove(path_.c_str());
      throw std::runtime_error("cannot write " + path_);
    }
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

bool add_order_line(std::string_view line, Analyses& out) {
  // One word and nothing around it.
  if (line.size() < 4 || line.front() != '^' || line.back() != '$') return false;
  std::optional<AnalysedWord> word = read_analysed_word(line.substr(1, line.size() - 2));
  if (!word) return false;
  if (out.infinitives_after_articled_singulars()) put_infinitives_after_articled_singulars(*word);
  put_weak_imperatives_last(*word, out);
  out.add_order(word->form, word->readings);
  return true;
}

void add_apertium_order(const std::string& bin, const std::vector<std::string>& forms, const std::string& scratch_file,
                        Analyses& out) {
  if (forms.empty()) return;
  const ScratchFile input(scratch_file, forms, "");
  const int status =
      for_each_output_line("lt-proc", {bin, input.path()}, [&](std::string_view line) { add_order_line(line, out); });
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("lt-proc cannot read " + bin);
}

namespace {

// A shell word as a mode file writes it: its single-quoted parts joined ('/usr/share/x.bin').
std::vector<std::string> shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      const size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) throw std::runtime_error("a mode file's quote is not closed");
      word.append(text.substr(i + 1, end - i - 1));
      in_word = true;
      i = end;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// `word` in single quotes for bash.
std::string shell_quoted(std::string_view word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error) && !error;
}

}  // namespace

Stages disambiguation_stages_of_mode(std::string_view mode, const std::string& bin) {
  Stages stages;
  // The statistical tagger that follows the grammars is left out: it chooses between tags by how
  // often they follow one another in text, and a form alone in a sentence tells it nothing, so a
  // noun would win over every verb form.
  for (std::string_view step : split(mode, "|")) {
    std::vector<std::string> words;
    // The mode's own placeholders ($1, $2) stand for options a caller may add; none is added here.
    for (std::string& w : shell_words(step))
      if (!w.starts_with('$')) words.push_back(std::move(w));
    if (words.empty()) break;
    if (stages.empty()) {
      if (words[0] != "lt-proc" || words.size() < 2 || !same_file(words.back(), bin)) return {};
    } else if (words[0] != "cg-proc") {
      break;
    }
    stages.push_back(std::move(words));
  }
  if (stages.size() < 2) return {};
  return stages;
}

Stages disambiguation_stages(const std::string& bin) {
  constexpr std::string_view kSuffix = ".automorf.bin";
  const std::filesystem::path path(bin);
  const std::string name = path.filename().string();
  if (!name.ends_with(kSuffix)) return {};
  const std::filesystem::path mode =
      path.parent_path().parent_path() / "modes" / (name.substr(0, name.size() - kSuffix.size()) + ".mode");
  std::ifstream in(mode, std::ios::binary);
  if (!in) return {};
  constexpr size_t kMaxModeBytes = 64 * 1024;  // a mode file is one line of a few hundred bytes
  std::string text(kMaxModeBytes + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  if (text.size() > kMaxModeBytes) throw std::runtime_error(mode.string() + " is larger than a mode file is");
  return disambiguation_stages_of_mode(text.substr(0, text.find('\n')), bin);
}

std::optional<GrammarWord> read_grammar_line(std::string_view line) {
  // The units "^…$" of the line, and nothing but blanks between them.
  std::vector<std::string_view> units;
  for (size_t at = 0; at < line.size();) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    const size_t end = line.find('$', at);
    if (line[at] != '^' || end == std::string_view::npos) return std::nullopt;
    units.push_back(line.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  if (units.size() != 2 || !units[1].starts_with("./")) return std::nullopt;
  std::optional<AnalysedWord> word = read_analysed_word(units[0]);
  if (!word || word->form == "." || word->readings.empty()) return std::nullopt;
  for (const Analysis& a : word->readings)
    if (a.lemma != word->readings[0].lemma) return std::nullopt;
  return GrammarWord{std::move(word->form), std::move(word->readings[0].lemma)};
}

std::vector<GrammarWord> run_apertium_grammars(const Stages& stages, const std::vector<std::string>& forms,
                                               const std::string& scratch_file) {
  std::vector<GrammarWord> words;
  if (forms.empty() || stages.empty()) return words;
  const ScratchFile input(scratch_file, forms, " .");
  std::string pipeline;
  for (size_t i = 0; i < stages.size(); ++i) {
    if (i > 0) pipeline += " | ";
    for (const std::string& word : stages[i]) pipeline += shell_quoted(word) + " ";
    if (i == 0) pipeline += "< " + shell_quoted(input.path());
  }
  // A form takes a pick only from a line that holds it alone, found by its surface form: a line the
  // disambiguation splits or joins is left out, and the lines after it still find their forms.
  std::unordered_map<std::string_view, bool> picked;
  for (const std::string& form : forms) picked.emplace(form, false);
  const int status = for_each_output_line("bash", {"-o", "pipefail", "-c", pipeline}, [&](std::string_view line) {
    std::optional<GrammarWord> word = read_grammar_line(line);
    if (!word) return;
    const auto it = picked.find(word->form);
    if (it == picked.end() || it->second) return;
    it->second = true;
    words.push_back(std::move(*word));
  });
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the analyser's constraint grammars cannot run: " + pipeline);
  return words;
}

void add_german_inflection_line(std::string_view line, Analyses& out) {
  if (line.empty() || line[0] == '#') return;
  const std::string_view german = line.substr(0, line.find(" :: "));
  std::vector<std::vector<Phrase>> parts;
  for (std::string_view part : split(german, " | ")) {
    std::vector<Phrase> alternatives;
    for (std::string_view alternative : split(part, "; ")) alternatives.push_back(read_phrase(alternative));
    // A tag after the last of several alternatives holds for those before it ("groß; hochgewachsen {adj}").
    for (size_t k = alternatives.size(); k-- > 1;)
      if (alternatives[k - 1].tag.empty()) alternatives[k - 1].tag = alternatives[k].tag;
    parts.push_back(std::move(alternatives));
  }
  // The alternative of `of` that one of `count` alternatives belongs to: the one in its place, the
  // only one, or the first when the later part names a single form ("Wort {n} | Worte; Wörter",
  // "groß; hochgewachsen {adj} | größer").
  const auto owner = [](const std::vector<Phrase>& of, size_t count, size_t k) -> const Phrase* {
    if (of.size() == count) return &of[k];
    if (of.size() == 1) return &of[0];
    return count == 1 ? &of[0] : nullptr;
  };
  count_mentions(german, out);
  const std::vector<Phrase>& heads = parts[0];
  for (const Phrase& head : heads) {
    if (head.tag != "adj") continue;
    if (const std::optional<std::string> lemma = head_word(head)) add_positive_forms(*lemma, out);
  }
  for (size_t j = 1; j < parts.size(); ++j) {
    for (size_t k = 0; k < parts[j].size(); ++k) {
      const Phrase& phrase = parts[j][k];
      if (phrase.tag == "pl") {
        // The plural that follows a noun: the part before it holds the singulars in the same places.
        if (phrase.words.size() != 1 || !is_german_word(phrase.words[0])) continue;
        const std::string plural = shell::lower_case(phrase.words[0]);
        const auto starts_alike = [&](const std::optional<std::string>& singular) {
          return singular && !singular->empty() && !plural.empty() &&
                 first_letter_without_umlaut(*singular) == first_letter_without_umlaut(plural);
        };
        const Phrase* of = owner(parts[j - 1], parts[j].size(), k);
        if (!of || !is_gender_tag(of->tag)) continue;
        std::optional<std::string> singular = head_word(*of);
        if (!singular) continue;
        // A plural starts as its singular does. Where the one in its place does not, the line gives
        // the plurals in another order ("Zustand {m}; Status {m} | Status {pl}; Zustände {pl}"): the
        // one noun of the part before that starts alike is its singular, or none is.
        if (!starts_alike(singular)) {
          singular.reset();
          for (const Phrase& other : parts[j - 1]) {
            if (!is_gender_tag(other.tag) || !starts_alike(head_word(other))) continue;
            if (singular) {
              singular.reset();
              break;
            }
            singular = head_word(other);
          }
          if (!singular) continue;
        }
        out.add(*singular, {*singular, WordClass::kNoun});
        out.add(plural, {*singular, WordClass::kNoun});
        if (!ends_with(plural, "n") && !ends_with(plural, "s")) out.add(plural + "n", {*singular, WordClass::kNoun});
        continue;
      }
      const Phrase* head = owner(heads, parts[j].size(), k);
      if (head && is_verb_tag(head->tag)) {
        const std::optional<std::string> lemma = verb_head_word(*head, heads.size());
        if (!lemma) continue;
        out.add(*lemma, {*lemma, WordClass::kVerb});
        add_verb_forms(*lemma, phrase, out);
        continue;
      }
      const std::optional<std::string> lemma = head ? head_word(*head) : std::nullopt;
      if (!lemma) continue;
      if (head->tag == "adj" && j <= 2) {
        out.add(*lemma, {*lemma, WordClass::kAdjective});
        add_adjective_forms(*lemma, phrase, out);
      }
    }
  }
}

void add_german_inflections(const std::string& path, Analyses& out) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  for (std::string line; std::getline(in, line);) add_german_inflection_line(line, out);
}

}  // namespace lemma_sources
