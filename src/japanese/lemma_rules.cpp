// lookup_lemma: corrections, then the rules that run before the pack (the suffixes of pt, es, fr,
// it and de, English's contractions and possessives, German's "'s" and Czech's "-li", Italian's
// words written as one with an elided word before them, French nouns in -é after l' and d',
// Portuguese nouns made on a verb, Romanian pronouns joined with a hyphen and the feminines of
// adjectives the Romanian pack keeps as words of their own, the Czech past forms,
// Russian and Ukrainian comparatives the pack keeps as words of their own, a Russian adjective's
// neuter it files under another word, and the Ukrainian perfective's imperative),
// then the pack, then the rules that run only after the pack has failed: English's -ly, German,
// Dutch and Nordic compounds, the French words written as one with an elided word before them or
// clitic pronouns after them, an Italian or French word after an elided article, a French,
// Spanish or Portuguese word joined to a prefix with a hyphen, a Romance word run onto a number
// with a hyphen, Portuguese or Spanish written without its accents, a Polish letter joined to a
// noun with a hyphen, and a Russian or Ukrainian pair of declined nouns joined with a hyphen, or a
// declined word after a prefix or a word in Latin letters and a hyphen. A Romanian lemma then
// loses an article joined to it with a hyphen, and a Portuguese one keeps the prefix des-. A form
// written with a typographic apostrophe that finds nothing is looked up again with the plain one,
// a Romanian form written with the cedilla letters ş and ţ again with the comma-below ș and ț, a
// Greek form without an accent with one, a Ukrainian, Russian, Polish or Greek form as a prefix
// before a form the pack knows, and a form not in composed normal form again in that form.
//
// Lengths and positions count bytes. Every suffix cut off starts with a letter's first byte (an
// ASCII letter, or the "í" of Portuguese superlatives) or is whole Greek letters, so a prefix cut
// before one ends on a character boundary.

#include <algorithm>
#include <iterator>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "japanese/lemma_table.h"
#include "shell/unicode.h"

namespace japanese {
namespace {

// A vowel of the plain Latin letters (the marked ones take two bytes in UTF-8).
bool is_plain_vowel(char c) { return std::string_view("aeiouy").find(c) != std::string_view::npos; }

// Danish, Norwegian and Swedish, which share their compounds' links and suffixes.
bool is_nordic(const std::string& lang) { return lang == "da" || lang == "nb" || lang == "sv"; }

// French, Spanish, Italian, Portuguese and Romanian.
bool is_romance(const std::string& lang) {
  return lang == "fr" || lang == "es" || lang == "it" || lang == "pt" || lang == "ro";
}

// The languages that write a compound as one word: German, Dutch and the Nordic three.
bool writes_compounds(const std::string& lang) { return lang == "de" || lang == "nl" || is_nordic(lang); }

bool ends_with(std::string_view w, std::string_view suffix) {
  return w.size() >= suffix.size() && w.substr(w.size() - suffix.size()) == suffix;
}

std::optional<std::string> found_lemma(const LemmaTable& table, std::string_view form) {
  auto bytes = table.pack_lemma(form);
  if (!bytes || !shell::is_valid_utf8(*bytes)) return std::nullopt;
  return std::string(*bytes);
}

bool own_lemma(const LemmaTable& table, std::string_view form) {
  auto lemma = found_lemma(table, form);
  return lemma && *lemma == form;
}

// The candidate when the pack lists it as its own lemma.
std::optional<std::string> if_own(const LemmaTable& table, std::string candidate) {
  if (own_lemma(table, candidate)) return candidate;
  return std::nullopt;
}

// Portuguese and Spanish -mente: the bare stem, then the -o form of an -amente adverb.
std::optional<std::string> mente_stem_first(const LemmaTable& table, std::string_view w) {
  const size_t n = w.size();
  if (auto s = if_own(table, std::string(w.substr(0, n - 5)))) return s;
  if (w[n - 6] == 'a') return if_own(table, fmt::format("{}o", w.substr(0, n - 6)));
  return std::nullopt;
}

std::optional<std::string> lookup_unstripped(const LemmaTable& table, std::string_view w);
const std::string* correction_of(const LemmaTable& table, std::string_view w);
std::optional<std::string> after_elision(const LemmaTable& table, std::string_view w);
std::optional<std::string> greek_with_accent(const LemmaTable& table, std::string_view w);

// The Greek vowels without and with their accent, the same letter at the same place.
constexpr std::u32string_view kGreekPlain = U"αεηιουωϊϋ", kGreekAccented = U"άέήίόύώΐΰ";

// A word as its letters, to place an accent on one of them, and back.
std::u32string letters_of(std::string_view w) {
  std::u32string letters;
  for (size_t i = 0; i < w.size();) letters.push_back(shell::next_code_point(w, i));
  return letters;
}

std::string utf8_of(std::u32string_view letters) {
  std::string utf8;
  for (const char32_t c : letters) shell::append_code_point(utf8, c);
  return utf8;
}

// Whether the pack leads a Portuguese word's plural to it ("rápidos", "fáceis", "felizes",
// "azuis"): an adjective has one, the odd word a list holds for a Latin stem ("amico", "dulce")
// does not.
bool has_portuguese_plural(const LemmaTable& table, std::string_view word) {
  const auto leads_here = [&](const std::string& plural) { return found_lemma(table, plural) == word; };
  const std::string_view less_one = word.substr(0, word.size() - 1);
  if (word.ends_with('z') || word.ends_with('r') || word.ends_with('s')) return leads_here(fmt::format("{}es", word));
  if (word.ends_with("il"))
    return leads_here(fmt::format("{}eis", word.substr(0, word.size() - 2))) ||
           leads_here(fmt::format("{}s", less_one));
  if (word.ends_with('l')) return leads_here(fmt::format("{}is", less_one));
  if (word.ends_with('m')) return leads_here(fmt::format("{}ns", less_one));
  return leads_here(fmt::format("{}s", word));
}

// Portuguese absolute superlatives ("facílimo", "utilíssimo", "rapidíssimas") that the pack keeps
// as words of their own (its other lemmas for them are mostly right: "lindíssimo", "lindo"): the
// adjective, the ending the suffix took put back (-o, -z for a stem in -c, -e, none after an l;
// -il before -ílimo), often with an accent on its stem ("fácil", "útil", "rápido"), where the
// pack holds it as its own lemma with a plural.
std::optional<std::string> portuguese_superlative(const LemmaTable& table, std::string_view w) {
  std::string_view stem = w;
  if (stem.ends_with('s')) stem.remove_suffix(1);
  if (!stem.ends_with('o') && !stem.ends_with('a')) return std::nullopt;
  stem.remove_suffix(1);
  std::vector<std::string> bases;
  if (ends_with(stem, "\u00EDssim")) {
    stem.remove_suffix(std::string_view("\u00EDssim").size());
    bases = {fmt::format("{}o", stem), fmt::format("{}e", stem)};
    if (stem.ends_with('c')) bases.insert(bases.begin() + 1, fmt::format("{}z", stem.substr(0, stem.size() - 1)));
    if (stem.ends_with('l')) bases.emplace_back(stem);  // "azul", "útil"
  } else if (ends_with(stem, "\u00EDlim")) {
    stem.remove_suffix(std::string_view("\u00EDlim").size());
    bases = {fmt::format("{}il", stem)};
  }
  if (stem.size() < 2 || found_lemma(table, w).value_or(std::string(w)) != w) return std::nullopt;
  static constexpr std::pair<char, std::string_view> kAcute[] = {
      {'a', "\u00E1"}, {'e', "\u00E9"}, {'i', "\u00ED"}, {'o', "\u00F3"}, {'u', "\u00FA"}};
  const auto adjective = [&](const std::string& spelling) {
    return own_lemma(table, spelling) && has_portuguese_plural(table, spelling);
  };
  for (const std::string& base : bases) {
    if (adjective(base)) return base;
    for (size_t at = 0; at < base.size(); ++at)
      for (const auto& [plain, accented] : kAcute)
        if (base[at] == plain) {
          std::string spelling = base;
          spelling.replace(at, 1, accented);
          if (adjective(spelling)) return spelling;
        }
  }
  return std::nullopt;
}

// The lemma of the word a clitic was written onto, else that word as it stands: the clitic is
// never part of a word, so the word is the better answer even where the pack lacks it.
std::optional<std::string> word_before_clitic(const LemmaTable& table, std::string_view word) {
  return lookup_unstripped(table, word).value_or(std::string(word));
}

// English past forms the pack keeps as a word of their own ("used", "placed", "defined", "rolled",
// "prohibited": its builder keeps those WordNet also lists as adjectives, which is most of them):
// the verb, where the pack leads the -ing form made on the same stem to it ("placing",
// "rolling", "stopping", "carrying"); "rated" is no form of "rat", whose -ing form doubles its t.
// An adjective with forms the pack files under it ("tiredly", "tireder", "sophisticatedly",
// "learnedly") stays.
std::optional<std::string> english_past_of_verb(const LemmaTable& table, std::string_view w) {
  constexpr size_t kShortest = 4;  // bytes: "used"
  if (w.size() < kShortest || !ends_with(w, "ed") || !own_lemma(table, w)) return std::nullopt;
  // A word of four letters in -eed ("need", "feed", "seed") is no past of a two-letter verb in -ee.
  if (w.size() == kShortest && ends_with(w, "eed")) return std::nullopt;
  for (const std::string_view ending : {"ly", "er", "est", "ness"})
    if (found_lemma(table, fmt::format("{}{}", w, ending)) == w) return std::nullopt;
  const std::string_view stem = w.substr(0, w.size() - 2);
  std::vector<std::pair<std::string, std::string>> verbs = {{fmt::format("{}e", stem), fmt::format("{}ing", stem)},
                                                            {std::string(stem), fmt::format("{}ing", stem)}};
  if (stem.size() >= 2 && stem.back() == stem[stem.size() - 2])
    verbs.emplace_back(std::string(stem.substr(0, stem.size() - 1)), fmt::format("{}ing", stem));
  if (ends_with(stem, "i")) {
    const std::string_view before_i = stem.substr(0, stem.size() - 1);
    verbs.emplace_back(fmt::format("{}y", before_i), fmt::format("{}ying", before_i));
  }
  for (auto& [verb, ing] : verbs)
    if (own_lemma(table, verb) && found_lemma(table, ing) == verb) return std::move(verb);
  return std::nullopt;
}

// English plurals the pack keeps as a word of their own ("products", "rules", "months",
// "capabilities": hunspell's list holds some as entries): the noun, where the pack holds it with
// its possessive ("product's"). A word in -s whose own possessive the pack files under it is a
// singular or a name ("news's", "species's", "Fields's", "James's") and stays; a plural ends in
// neither -ss, -us nor -is ("less", "thus", "bias"). A noun of three letters is too often a short
// word's chance ending ("'twas" is no plural of "twa") and is left out.
std::optional<std::string> english_plural_of_noun(const LemmaTable& table, std::string_view w) {
  constexpr size_t kShortestNoun = 4;  // bytes: "path"
  if (!ends_with(w, "s") || ends_with(w, "ss") || ends_with(w, "us") || ends_with(w, "is") || !own_lemma(table, w) ||
      found_lemma(table, fmt::format("{}'s", w)) == w)
    return std::nullopt;
  // "capabilities" of "capability", "genes" of "gene", "boxes" of "box" (-es after a hissing
  // sound only: "states" is no plural of "stat"): the first that is a noun.
  std::vector<std::string> nouns;
  if (ends_with(w, "ies")) nouns.push_back(fmt::format("{}y", w.substr(0, w.size() - 3)));
  nouns.emplace_back(w.substr(0, w.size() - 1));
  if (ends_with(w, "ses") || ends_with(w, "xes") || ends_with(w, "zes") || ends_with(w, "ches") || ends_with(w, "shes"))
    nouns.emplace_back(w.substr(0, w.size() - 2));
  for (std::string& noun : nouns)
    if (noun.size() >= kShortestNoun && own_lemma(table, noun) && found_lemma(table, fmt::format("{}'s", noun)) == noun)
      return std::move(noun);
  return std::nullopt;
}

// English writes "not" and the possessive onto the word before them: "didn't", "isn't",
// "children's", "dogs'". hunspell's list holds the contractions as words of their own, so this
// runs before the pack. Four contractions change their verb.
std::optional<std::string> english_before_pack(const LemmaTable& table, std::string_view w) {
  const size_t n = w.size();
  if (n >= 5 && ends_with(w, "n't")) {
    static const std::pair<std::string_view, std::string_view> kChanged[] = {
        {"won't", "will"}, {"can't", "can"}, {"shan't", "shall"}, {"ain't", "be"}};
    for (const auto& [form, lemma] : kChanged)
      if (w == form) return std::string(lemma);
    return lookup_unstripped(table, w.substr(0, n - 3));
  }
  if (n >= 3 && ends_with(w, "'s")) return lookup_unstripped(table, w.substr(0, n - 2));
  if (n >= 3 && ends_with(w, "s'")) return lookup_unstripped(table, w.substr(0, n - 1));
  if (auto verb = english_past_of_verb(table, w)) return verb;
  return english_plural_of_noun(table, w);
}

// German written before 1996 put ß after a short vowel at the end of a word or before a consonant
// ("muß", "läßt", "wußten", "Schluß"), where it is written ss since; between vowels both wrote ss
// ("müssen"), and ß after a long vowel stays ("Maße"). A form the pack lacks or keeps as its own
// headword, whose spelling with ss it leads to another word: that word ("muß" → "müssen",
// "häßliche" → "hässlich"); "daß", whose ss spelling is its own headword, stays.
std::optional<std::string> german_old_spelling(const LemmaTable& table, std::string_view w) {
  static constexpr std::string_view kSharpS = "\xC3\x9F";
  const auto vowel_at = [&](size_t at) {
    if (at >= w.size()) return false;
    if (is_plain_vowel(w[at])) return true;
    const std::string_view rest = w.substr(at);
    return rest.starts_with("\xC3\xA4") || rest.starts_with("\xC3\xB6") || rest.starts_with("\xC3\xBC");
  };
  std::string modern;
  for (size_t at = 0; at < w.size(); ++at) {
    if (w.substr(at).starts_with(kSharpS) && !vowel_at(at + kSharpS.size())) {
      modern += "ss";
      ++at;
      continue;
    }
    modern += w[at];
  }
  if (modern == w) return std::nullopt;
  if (const auto lemma = found_lemma(table, w); lemma && *lemma != w) return std::nullopt;
  const std::string* corrected = correction_of(table, modern);
  auto lemma = corrected ? std::optional<std::string>(*corrected) : found_lemma(table, modern);
  if (!lemma || *lemma == modern) return std::nullopt;
  return lemma;
}

// German drops the -e of a verb's form before "'s" ("hab's", "gesteh's", "wär's", "find's"): the
// verb of the form with it ("habe", "gestehe", "wäre"), where the pack lacks the shortened form and
// leads the full one to another word in -n. A shortened form that is a word of its own stays that
// word: "weil's" is "weil es", not a form of "weilen".
std::optional<std::string> german_word_before_es(const LemmaTable& table, std::string_view word) {
  constexpr size_t kShortestVerb = 4;  // bytes: "sein"
  if (!table.is_key(word)) {
    const std::string full = fmt::format("{}e", word);
    auto verb = found_lemma(table, full);
    if (verb && *verb != full && verb->size() >= kShortestVerb && ends_with(*verb, "n")) return verb;
  }
  return word_before_clitic(table, word);
}

// A German verb with a separable part puts "zu" between that part and the verb ("einzuhängen",
// "sicherzustellen", "zuzugreifen"): hunspell keeps such a form as a word of its own, and the
// dictionaries head the verb without it. Its lemma is the verb with the part, where the pack holds
// that and the verb after "zu" as their own lemmas ("-gen" of "bevorzugen" is none). "hinzu",
// "dazu" and "herzu" end in a "zu" of their own: "hinzufügen" is a verb, not "hin" + "fügen".
std::optional<std::string> german_zu_infinitive(const LemmaTable& table, std::string_view w) {
  constexpr size_t kShortestPart = 2, kShortestVerb = 4;  // bytes: "an", "tun" is too short to tell
  if (!ends_with(w, "n")) return std::nullopt;
  for (size_t at = w.find("zu", kShortestPart); at != std::string_view::npos; at = w.find("zu", at + 1)) {
    const std::string_view part = w.substr(0, at), verb = w.substr(at + 2);
    if (ends_with(part, "hin") || ends_with(part, "da") || ends_with(part, "her")) continue;
    if (verb.size() < kShortestVerb || !ends_with(verb, "n") || !own_lemma(table, verb)) continue;
    if (auto whole = if_own(table, fmt::format("{}{}", part, verb))) return whole;
  }
  return std::nullopt;
}

// German participles the pack keeps as an adjective's headword of its own, with the forms they
// share with the verb's past ("aktiviert", "aktivierte"; "erlaubt", "gelöscht"): the verb, where
// the pack holds it as its own lemma and its present participle ("aktivierende") leads to it.
// These are the form in -iert of a verb in -ieren, its participle and its third person, and the
// participle of a weak verb with an inseparable prefix ("erlaubt", "verarbeitet", also the third
// person) or with ge- ("gelöscht", "geöffnet"); a stem in d or t takes -et ("versandt" is no form
// of "versanden"), a verb in -ern or -eln drops only its n ("verhindert", "entwickelt"). A prefix
// that some verbs separate counts where the participle has no "ge" after it ("unterdrückt",
// "übersetzt"). An adjective of its own has a comparative the pack leads to it
// ("kompliziertere", "entferntere", "geeignetere"), which a participle lacks, and stays.
std::optional<std::string> german_participle_verb(const LemmaTable& table, std::string_view w) {
  static constexpr std::string_view kInseparable[] = {"be", "ent", "er", "ver", "zer", "emp", "miss"};
  // Prefixes that some verbs separate: the participle of those has "ge" after the prefix.
  static constexpr std::string_view kEitherWay[] = {"unter", "über", "hinter", "wider", "durch", "voll", "um"};
  constexpr size_t kShortest = 6, kShortestWithGe = 7;  // letters: "erhöht", "geprüft"
  const auto lemma = found_lemma(table, w);
  if (!lemma || !ends_with(*lemma, "t") || shell::code_point_count(*lemma) < kShortest || !own_lemma(table, *lemma) ||
      correction_of(table, *lemma) || found_lemma(table, fmt::format("{}ere", *lemma)) == lemma)
    return std::nullopt;
  const auto verb_if_held = [&](std::string verb) -> std::optional<std::string> {
    if (!own_lemma(table, verb) || found_lemma(table, fmt::format("{}de", verb)) != verb) return std::nullopt;
    return verb;
  };
  const std::string_view participle = *lemma;
  if (ends_with(participle, "iert"))
    return verb_if_held(fmt::format("{}en", participle.substr(0, participle.size() - 1)));
  std::string_view stem = participle;
  const auto starts_participle = [&](std::string_view prefix) { return participle.starts_with(prefix); };
  const bool either_way = std::any_of(std::begin(kEitherWay), std::end(kEitherWay), starts_participle);
  // A noun made on such a verb ("Überfahrt") has no adjective's -em form.
  if (either_way && !found_lemma(table, fmt::format("{}em", participle))) return std::nullopt;
  if (!either_way && std::none_of(std::begin(kInseparable), std::end(kInseparable), starts_participle)) {
    if (!participle.starts_with("ge") || shell::code_point_count(participle) < kShortestWithGe) return std::nullopt;
    stem = participle.substr(2);
  }
  if (ends_with(stem, "et")) {
    if (auto verb = verb_if_held(fmt::format("{}en", stem.substr(0, stem.size() - 2)))) return verb;
  }
  const std::string_view bare = stem.substr(0, stem.size() - 1);
  if (bare.empty() || bare.back() == 'd' || bare.back() == 't') return std::nullopt;
  if (auto verb = verb_if_held(fmt::format("{}en", bare))) return verb;
  if (!ends_with(bare, "er") && !ends_with(bare, "el")) return std::nullopt;
  return verb_if_held(fmt::format("{}n", bare));
}

// German participles the pack keeps as a headword of their own although it leads their inflected
// form to the verb ("gesetzt", "gesetzte" → "setzen"; "festgelegt"; "geschlossen", "abgeschlossen";
// "verschoben"): that verb. The pack's reading of the inflected form is the signal a string rule
// lacks for a strong verb's changed stem, and it tells the adjectives apart: "bekannte",
// "verlegene", "gelegene" lead to themselves. The participle is "ge" after a separable part of the
// verb, with the weak stem and -t or -et ("angehängt", "gesammelt"), or with -en ("ausgegeben");
// or a strong participle with an inseparable prefix, which stays where it has a comparative of its
// own. A form that is a verb's infinitive too ("gefallen") stays.
std::optional<std::string> german_participle_by_inflection(const LemmaTable& table, std::string_view w) {
  static constexpr std::string_view kInseparable[] = {"be", "ent", "er", "ver", "zer", "emp", "miss"};
  constexpr size_t kShortest = 6, kShortestAfterGe = 3;  // letters: "gelöst"; bytes: "ge" + "lös" + "t"
  // A verb of the pack: its present participle ("setzende") leads to it.
  const auto is_german_verb = [&](const std::string& lemma) {
    return found_lemma(table, fmt::format("{}de", lemma)) == lemma;
  };
  const auto lemma = found_lemma(table, w);
  if (!lemma || shell::code_point_count(*lemma) < kShortest || !own_lemma(table, *lemma) ||
      correction_of(table, *lemma) || is_german_verb(*lemma))
    return std::nullopt;
  auto verb = found_lemma(table, fmt::format("{}e", *lemma));
  if (!verb || *verb == *lemma || !own_lemma(table, *verb) || !is_german_verb(*verb)) return std::nullopt;
  const std::string_view participle = *lemma;
  for (size_t ge = participle.find("ge"); ge != std::string_view::npos; ge = participle.find("ge", ge + 1)) {
    const std::string_view part = participle.substr(0, ge), rest = participle.substr(ge + 2);
    if (rest.size() < kShortestAfterGe || !verb->starts_with(part)) continue;
    if (ends_with(rest, "en")) return verb;
    if (!ends_with(rest, "t")) continue;
    const std::string_view stem = rest.substr(0, rest.size() - (ends_with(rest, "et") ? 2 : 1));
    if (*verb == fmt::format("{}{}en", part, stem) || *verb == fmt::format("{}{}n", part, stem)) return verb;
  }
  const auto prefix = std::find_if(std::begin(kInseparable), std::end(kInseparable),
                                   [&](std::string_view p) { return participle.starts_with(p); });
  if (prefix == std::end(kInseparable) || !ends_with(participle, "en") || !verb->starts_with(*prefix) ||
      found_lemma(table, fmt::format("{}ere", participle)) == participle)
    return std::nullopt;
  return verb;
}

// German's separable particles, longest first, so that "hinaus" is tried before "hin".
constexpr std::string_view kSeparableParticles[] = {
    "zusammen", "herunter", "hinunter", "zurecht", "zurück", "heraus", "herein", "hinaus", "hinein",
    "wieder",   "weiter",   "bereit",   "vorbei",  "voran",  "durch",  "statt",  "fest",   "fort",
    "frei",     "heim",     "hoch",     "nach",    "auf",    "aus",    "bei",    "dar",    "ein",
    "her",      "hin",      "los",      "mit",     "vor",    "weg",    "ab",     "an",     "zu"};

// The first vowel of a German word, 0 where it has none.
char32_t first_german_vowel(std::string_view w) {
  for (size_t i = 0; i < w.size();) {
    const char32_t c = shell::next_code_point(w, i);
    if (std::u32string_view(U"aeiouäöü").find(c) != std::u32string_view::npos) return c;
  }
  return 0;
}

// The verb whose strong present in -t `form` is ("gibt", "trägt", "rät", "kommt"), where the pack
// leads it to that verb. Its first vowel is the infinitive's umlaut, or i, ie for e ("trägt",
// "stößt", "läuft"; "gibt", "sieht"), which a past ("gabt", "fielt") does not make; or the same
// vowel, where the pack also leads its du-form ("kommst", "hältst") to the verb: a weak verb's form
// ("holt"), which may be an adjective, stays.
std::optional<std::string> verb_of_strong_present(const LemmaTable& table, std::string_view form) {
  auto verb = found_lemma(table, form);
  if (!verb || *verb == form || !ends_with(*verb, "n")) return std::nullopt;
  const std::string_view stem = std::string_view(*verb).substr(0, verb->size() - (ends_with(*verb, "en") ? 2 : 1));
  if (form == fmt::format("{}t", stem) || form == fmt::format("{}et", stem)) return std::nullopt;
  const char32_t was = first_german_vowel(*verb), is = first_german_vowel(form);
  if ((was == U'a' && is == U'ä') || (was == U'o' && is == U'ö') || (was == U'u' && is == U'ü') ||
      (was == U'e' && is == U'i'))
    return verb;
  if (is != was) return std::nullopt;
  const std::string du =
      ends_with(form, "st") ? std::string(form) : fmt::format("{}st", form.substr(0, form.size() - 1));
  if (found_lemma(table, du) == verb || found_lemma(table, fmt::format("{}st", form)) == verb) return verb;
  return std::nullopt;
}

// The verb a prefix of `prefixes` makes of the verb `verb_of` finds for the rest of `w`, where the
// pack holds it as a headword ("ausgibt": "ausgeben" of "geben"); the rest keeps at least
// `shortest_rest` bytes.
template <class VerbOf>
std::optional<std::string> german_prefixed_verb(const LemmaTable& table, std::string_view w,
                                                std::span<const std::string_view> prefixes, size_t shortest_rest,
                                                const VerbOf& verb_of) {
  for (const std::string_view prefix : prefixes) {
    if (!w.starts_with(prefix) || w.size() < prefix.size() + shortest_rest) continue;
    if (auto verb = verb_of(w.substr(prefix.size())))
      if (auto prefixed = if_own(table, fmt::format("{}{}", prefix, *verb))) return prefixed;
  }
  return std::nullopt;
}

// A separable verb's present joins its particle in a subordinate clause ("wenn das Programm nichts
// ausgibt", "wenn Mutt Ihnen vorschlägt"), and hunspell's list holds many of those of strong verbs
// as words of their own ("ausgibt", "anfängt"), or lacks them ("zurückgibt"). The verb with its
// particle, where the pack leads the form without it to a strong verb ("gibt" to "geben") and holds
// that verb with the particle as a headword ("ausgeben"). A noun ending like a verb's past ("Zutat"
// on "tat") and a weak verb's form ("wiederholt") stay.
std::optional<std::string> german_separable_present(const LemmaTable& table, std::string_view w) {
  constexpr size_t kShortestRest = 3;  // bytes: "hat"
  if (!ends_with(w, "t")) return std::nullopt;
  if (auto lemma = found_lemma(table, w); lemma && *lemma != w) return std::nullopt;
  return german_prefixed_verb(table, w, kSeparableParticles, kShortestRest,
                              [&](std::string_view rest) -> std::optional<std::string> {
                                if (rest.starts_with("ge") || rest.starts_with("zu")) return std::nullopt;
                                return verb_of_strong_present(table, rest);
                              });
}

// Czech nouns in -ost are made on adjectives ("společnost", "možnost", "místnost"), and the
// Czech pack files such a noun and all its forms under the adjective ("společný"), whose entry is
// another word: the noun is the lemma where the pack files it under the same word as the form.
std::optional<std::string> czech_noun_in_ost(const LemmaTable& table, std::string_view w) {
  static constexpr std::string_view kEndings[] = {"ostech", "ostmi", "ostem", "ostí", "osti", "ost"};
  for (const std::string_view ending : kEndings) {
    if (!ends_with(w, ending)) continue;
    std::string noun = fmt::format("{}ost", w.substr(0, w.size() - ending.size()));
    const auto of_noun = found_lemma(table, noun);
    if (!of_noun || *of_noun == noun || found_lemma(table, w) != of_noun) return std::nullopt;
    return noun;
  }
  return std::nullopt;
}

// The Czech pack keeps the past forms of "vést" and of the verbs made on it as a word of their
// own ("vedl", "dovedl", "provedla" led to "provedl"), and the past of a prefixed verb whose bare
// past it leads to the verb ("vyrostl", where "rostl" is "růst"): the verb, where the pack holds
// it. A noun in -l ("předěl", "odstřel") declines, which a past form does not.
std::optional<std::string> czech_past_kept(const LemmaTable& table, std::string_view w) {
  static constexpr std::string_view kPrefixes[] = {"vy",       "roz", "vz", "p\u0159e", "p\u0159ed", "na",  "za",
                                                   "p\u0159i", "od",  "do", "pro",      "po",        "pod", "nad",
                                                   "ob",       "u",   "s",  "z",        "v",         "o"};
  constexpr size_t kShortestRest = 4;  // bytes: a past of one syllable, "rostl", "nesl"
  const auto past = found_lemma(table, w);
  if (!past || !ends_with(*past, "l") || !own_lemma(table, *past)) return std::nullopt;
  // "vedl" is past only (the pack also gives it a noun's endings, "vedlu", "vedlem", that no text has).
  if (ends_with(*past, "vedl")) return if_own(table, fmt::format("{}v\u00E9st", past->substr(0, past->size() - 4)));
  for (const std::string_view ending : {"u", "e", "em"})
    if (found_lemma(table, fmt::format("{}{}", *past, ending)) == past) return std::nullopt;
  for (const std::string_view prefix : kPrefixes) {
    if (!past->starts_with(prefix) || past->size() < prefix.size() + kShortestRest) continue;
    const std::string_view rest = std::string_view(*past).substr(prefix.size());
    const std::string* corrected = correction_of(table, rest);
    const auto verb = corrected ? std::optional(*corrected) : found_lemma(table, rest);
    if (!verb || *verb == rest || !(ends_with(*verb, "t") || ends_with(*verb, "ci"))) continue;
    if (auto prefixed = if_own(table, fmt::format("{}{}", prefix, *verb))) return prefixed;
  }
  return std::nullopt;
}

// Russian's spelling dictionary holds some comparatives as words of their own ("мягче", "проще",
// "злее", to which it leads "злей"), and the pack keeps them, while it leads the others to their
// adjective ("сильнее", "легче"): the adjective, made back from the comparative's ending, where the
// pack holds it as an adjective (its genitive in -ого or -его led to it) and only one such is
// made. -ее follows a hard stem (the neuter of a soft one ends so: "горючее"); -че is made on -к-,
// -ще on -ст- or -ск-, -же on -г-, -д- or -зк-, -ше on -х-. A noun in -ище declines ("жилища"),
// which a comparative does not, and a form in -е whose -а is a noun of its own is that noun's
// ("на кофейной гуще", of "гуща"). Not "уже" (already), "ниже" or "ближе", adverbs and prepositions
// of their own ("см. ниже"), nor по- before a comparative ("посильнее" is "сильный"'s, not
// "посильный"'s).
std::optional<std::string> russian_comparative_kept(const LemmaTable& table, std::string_view w) {
  struct Ending {
    std::string_view ending;
    std::vector<std::string_view> stem_ends;
    bool soft;
  };
  static const Ending kEndings[] = {{"ее", {""}, false},
                                    {"че", {"к"}, true},
                                    {"ще", {"ст", "ск"}, true},
                                    {"же", {"г", "д", "зк"}, true},
                                    {"ше", {"х"}, true}};
  static constexpr std::string_view kAdverbs[] = {"уже", "ниже", "ближе"};
  const auto kept = found_lemma(table, w);
  if (!kept || !own_lemma(table, *kept) ||
      std::find(std::begin(kAdverbs), std::end(kAdverbs), *kept) != std::end(kAdverbs))
    return std::nullopt;
  const std::string_view comparative = *kept;
  const std::string_view po = "по";
  if (comparative.starts_with(po) && table.is_key(comparative.substr(po.size()))) return std::nullopt;
  const std::string_view last = "е";
  const std::string in_a = fmt::format("{}а", comparative.substr(0, comparative.size() - last.size()));
  const auto of_in_a = found_lemma(table, in_a);
  if (of_in_a == kept || of_in_a == in_a) return std::nullopt;
  std::optional<std::string> adjective;
  for (const Ending& e : kEndings) {
    if (!ends_with(comparative, e.ending)) continue;
    const std::string_view stem = comparative.substr(0, comparative.size() - e.ending.size());
    for (const std::string_view stem_end : e.stem_ends) {
      for (const std::string_view adjective_end : {"ый", "ой", "ий"}) {
        if (!e.soft && adjective_end == "ий") continue;
        const std::string base = fmt::format("{}{}", stem, stem_end);
        const std::string candidate = fmt::format("{}{}", base, adjective_end);
        if (candidate == adjective || !own_lemma(table, candidate)) continue;
        if (found_lemma(table, fmt::format("{}ого", base)) != candidate &&
            found_lemma(table, fmt::format("{}его", base)) != candidate)
          continue;
        if (adjective) return std::nullopt;  // two adjectives: the spelling cannot tell
        adjective = candidate;
      }
    }
  }
  return adjective;
}

// A Russian adjective's neuter in -ое or -ее that the pack files under another word it is also a
// form of ("самое", also an old accusative of "сам", under "сам"): the adjective, where the pack
// leads the feminine in -ая or -яя to it. A neuter the pack keeps as a noun of its own
// ("животное", "будущее") stays.
std::optional<std::string> russian_neuter_of_adjective(const LemmaTable& table, std::string_view w) {
  static constexpr std::pair<std::string_view, std::string_view> kNeuterAndFeminine[] = {{"ое", "ая"}, {"ее", "яя"}};
  const auto kept = found_lemma(table, w);
  if (!kept || *kept == w) return std::nullopt;
  for (const auto& [neuter, feminine] : kNeuterAndFeminine) {
    if (!ends_with(w, neuter)) continue;
    auto adjective = found_lemma(table, fmt::format("{}{}", w.substr(0, w.size() - neuter.size()), feminine));
    if (!adjective || *adjective == *kept ||
        !(ends_with(*adjective, "ый") || ends_with(*adjective, "ий") || ends_with(*adjective, "ой")))
      return std::nullopt;
    return adjective;
  }
  return std::nullopt;
}

// Ukrainian's spelling dictionary holds most comparatives in -іший and superlatives in най-...-іший
// as adjectives of their own ("докладніший", "найзручніший", with "докладніші" and "докладніше"
// led to them), while the pack leads those the analyser knows to the positive ("новіший" to
// "новий"): the adjective in -ий, where the pack holds it.
std::optional<std::string> ukrainian_comparative_kept(const LemmaTable& table, std::string_view w) {
  const std::string_view ending = "іший", superlative = "най";
  const auto kept = found_lemma(table, w);
  if (!kept || !ends_with(*kept, ending) || !own_lemma(table, *kept)) return std::nullopt;
  std::string_view stem = std::string_view(*kept).substr(0, kept->size() - ending.size());
  if (stem.starts_with(superlative)) stem.remove_prefix(superlative.size());
  return if_own(table, fmt::format("{}ий", stem));
}

// A Ukrainian perfective in -дати makes its imperative in -дай ("передайте", "додай"), the
// imperfective in -давати in -давай ("передавайте"); the analyser reads the short one as both,
// and the pack files it under the imperfective: the perfective, where the pack holds it.
std::optional<std::string> ukrainian_perfective_imperative(const LemmaTable& table, std::string_view w) {
  static constexpr std::string_view kEndings[] = {"дай", "дайте", "даймо"};
  const std::string_view imperfective = "давати";
  if (std::none_of(std::begin(kEndings), std::end(kEndings), [&](std::string_view end) { return ends_with(w, end); }))
    return std::nullopt;
  const auto verb = found_lemma(table, w);
  if (!verb || !ends_with(*verb, imperfective)) return std::nullopt;
  return if_own(table, fmt::format("{}дати", verb->substr(0, verb->size() - imperfective.size())));
}

// After the article l' or the preposition d', a form in -é or -ée is a noun ("l'entrée", "l'été",
// "d'entrée"): no verb's form but its participle ends so, and a participle does not follow
// either of them. The pack reads the form as the participle and leads it to the verb ("entrer",
// "être"); the noun is the form itself.
std::optional<std::string> french_noun_after_article(const LemmaTable& table, std::string_view w) {
  if (!w.starts_with("l'") && !w.starts_with("d'")) return std::nullopt;
  const std::string_view word = w.substr(2);
  if (!ends_with(word, "\u00E9") && !ends_with(word, "\u00E9e")) return std::nullopt;
  if (!table.is_key(word)) return std::nullopt;
  return std::string(word);
}

// The Greek word without its accents (the dialytika kept), for greek_with_accent to place again.
std::string without_greek_accents(std::string_view w) {
  std::string out;
  for (size_t i = 0; i < w.size();) {
    const char32_t c = shell::next_code_point(w, i);
    const size_t at = kGreekAccented.find(c);
    shell::append_code_point(out, at == std::u32string_view::npos ? c : kGreekPlain[at]);
  }
  return out;
}

// Greek forms the list holds but its paradigms left as their own lemma, where the lemma they
// belong to is a word of its own in the pack:
// - the learned genitive in -εως of a noun in -η, whose accent moves ("συγκρούσεως",
//   σύγκρουση; "λέξεως", λέξη);
// - the genitive in -σης, -ξης or -ψης of a noun in -ση, -ξη or -ψη ("καταχώρησης", καταχώρηση),
//   not a masculine in -ης ("εξυπηρετητής", a name "Δημήτρης").
// An adjective's feminine kept as its own lemma ("προσβάσιμη") is left to the corrections: as
// many such forms are nouns of their own ("καμπύλη", curve; "μεταβλητή", variable).
std::optional<std::string> greek_kept_form(const LemmaTable& table, std::string_view w) {
  if (!own_lemma(table, w)) return std::nullopt;
  const auto cut = [&](std::string_view end) { return w.substr(0, w.size() - end.size()); };
  if (ends_with(w, "εως")) {
    auto noun = greek_with_accent(table, without_greek_accents(fmt::format("{}η", cut("εως"))));
    if (noun && *noun != w) return noun;
    return std::nullopt;
  }
  if (ends_with(w, "σης") || ends_with(w, "ξης") || ends_with(w, "ψης")) return if_own(table, std::string(cut("ς")));
  return std::nullopt;
}

// The plural of a Greek noun in -ση, -ξη or -ψη ends in -σεις, -ξεις or -ψεις ("διορθώσεις",
// "εξαρτήσεις", "διατάξεις"), spelt as the second person of its verb's subjunctive ("να
// διορθώσεις"), and the pack files the form under the verb. Running text uses the plural far more
// often (of 62 such tokens in Greek messages and manual pages, 58 are nouns): the noun, the accent
// placed where the pack holds it as its own lemma. A verb with no such noun ("δώσεις", "ορίσεις")
// keeps its reading.
std::optional<std::string> greek_plural_in_eis(const LemmaTable& table, std::string_view w) {
  static constexpr std::string_view kEndings[] = {"σεις", "ξεις", "ψεις"};
  static constexpr std::string_view kPlural = "εις";
  if (std::none_of(std::begin(kEndings), std::end(kEndings), [&](std::string_view end) { return ends_with(w, end); }))
    return std::nullopt;
  const auto verb = found_lemma(table, w);
  if (!verb || !(ends_with(*verb, "ω") || ends_with(*verb, "ώ"))) return std::nullopt;
  const std::u32string letters =
      letters_of(without_greek_accents(fmt::format("{}η", w.substr(0, w.size() - kPlural.size()))));
  std::optional<std::string> noun;
  for (size_t i = 0; i < letters.size(); ++i) {
    const size_t vowel = kGreekPlain.find(letters[i]);
    if (vowel == std::u32string_view::npos) continue;
    std::u32string spelling = letters;
    spelling[i] = kGreekAccented[vowel];
    std::string utf8 = utf8_of(spelling);
    if (!own_lemma(table, utf8)) continue;
    if (noun) return std::nullopt;  // two nouns: the spelling cannot tell
    noun = std::move(utf8);
  }
  return noun;
}

// Portuguese nouns made on a verb ("inicialização", "mapeamentos"), which the pack files under
// that verb: the noun in the singular, where the pack holds it. A form in -mento that is also the
// verb's first person ("experimento" of "experimentar") stays the verb's.
std::optional<std::string> portuguese_verbal_noun(const LemmaTable& table, std::string_view w) {
  static constexpr std::pair<std::string_view, std::string_view> kEndings[] = {
      {"\u00E7\u00F5es", "\u00E7\u00E3o"}, {"\u00E7\u00E3o", "\u00E7\u00E3o"}, {"mentos", "mento"}, {"mento", "mento"}};
  const auto ending = std::find_if(std::begin(kEndings), std::end(kEndings), [&](const auto& e) {
    return w.size() >= e.first.size() + 3 && ends_with(w, e.first);
  });
  if (ending == std::end(kEndings)) return std::nullopt;
  const auto verb = found_lemma(table, w);
  if (!verb || !verb->ends_with('r')) return std::nullopt;
  std::string noun = fmt::format("{}{}", w.substr(0, w.size() - ending->first.size()), ending->second);
  if (noun == *verb || !table.is_key(noun)) return std::nullopt;
  if (noun.ends_with("mento") && fmt::format("{}o", std::string_view(*verb).substr(0, verb->size() - 2)) == noun)
    return std::nullopt;
  return noun;
}

// Romanian writes an unstressed pronoun onto the word before it with a hyphen ("să-l",
// "traverseaz-o", "dă-mi"): the lemma is that word's, where the pack holds the word and has no
// reading of the whole.
std::optional<std::string> romanian_before_pronoun(const LemmaTable& table, std::string_view w) {
  static constexpr std::string_view kPronouns[] = {"l",       "o",       "i",       "le", "li",      "mi", "\u021Bi",
                                                   "\u0163i", "\u0219i", "\u015Fi", "ne", "v\u0103", "se", "te"};
  const size_t hyphen = w.rfind('-');
  if (hyphen == std::string_view::npos || hyphen == 0) return std::nullopt;
  // "într-o", "dintr-un": a preposition before an article, not a word before a pronoun.
  static constexpr std::string_view kPrepositions[] = {"\u00EEntr", "dintr", "printr"};
  const std::string_view head = w.substr(0, hyphen), tail = w.substr(hyphen + 1);
  if (std::find(std::begin(kPronouns), std::end(kPronouns), tail) == std::end(kPronouns) ||
      std::find(std::begin(kPrepositions), std::end(kPrepositions), shell::lower_case(head)) != std::end(kPrepositions))
    return std::nullopt;
  // The pack's own reading of the whole form goes first ("anulându-le" is "anula").
  if (const auto whole = found_lemma(table, w); whole && *whole != w) return std::nullopt;
  return found_lemma(table, head);
}

// French lists the SI units with each prefix ("dev", "ns", "khz", "µs"), under the bare unit
// ("ev", "s", "hz"): a form the pack leads to itself less its first letter is such a symbol. The
// bare unit opens no entry a reader of the text wants (an "s" for "ns"), nor, where the text is
// code ("/dev", "fs"), does any other: the symbol stays as written.
std::optional<std::string> french_prefixed_unit(const LemmaTable& table, std::string_view w) {
  if (w.find_first_of("-'") != std::string_view::npos) return std::nullopt;
  size_t second = 0;
  shell::next_code_point(w, second);
  if (second >= w.size() || found_lemma(table, w) != w.substr(second)) return std::nullopt;
  return std::string(w);
}

// The Romanian list keeps many an adjective's or participle's feminine as a word of its own
// ("neacceptată", "partajată", "recursivă") beside the masculine, the lemma. The masculine, where
// the pack holds it as its own lemma and leads the feminine plural in -e to it ("neacceptate"),
// which it does not for a noun ("bară", "problemă": "bare", "probleme"). Not a word in -ică, the
// noun of a science or an art ("gramatică", "euristică").
std::optional<std::string> romanian_feminine_kept(const LemmaTable& table, std::string_view w) {
  constexpr std::string_view kFeminine = "\xC4\x83";  // ă
  if (!ends_with(w, kFeminine) || ends_with(w, "ic\xC4\x83") || !own_lemma(table, w)) return std::nullopt;
  std::string masculine(w.substr(0, w.size() - kFeminine.size()));
  if (!own_lemma(table, masculine) || found_lemma(table, fmt::format("{}e", masculine)) != masculine)
    return std::nullopt;
  return masculine;
}

std::optional<std::string> before_pack(const LemmaTable& table, std::string_view w) {
  const std::string& lang = table.lang();
  const size_t n = w.size();
  if (lang == "en") return english_before_pack(table, w);
  if (lang == "cs") {
    // Czech writes the "if" of a condition onto its verb with a hyphen: "má-li", "bude-li".
    if (n >= 4 && ends_with(w, "-li")) return word_before_clitic(table, w.substr(0, n - 3));
    if (auto noun = czech_noun_in_ost(table, w)) return noun;
    return czech_past_kept(table, w);
  }
  if (lang == "ru") {
    if (auto adjective = russian_neuter_of_adjective(table, w)) return adjective;
    return russian_comparative_kept(table, w);
  }
  if (lang == "uk") {
    if (auto verb = ukrainian_perfective_imperative(table, w)) return verb;
    return ukrainian_comparative_kept(table, w);
  }
  if (lang == "el") {
    if (auto noun = greek_kept_form(table, w)) return noun;
    return greek_plural_in_eis(table, w);
  }
  if (lang == "pt") {
    if (n >= 7 && ends_with(w, "mente")) return mente_stem_first(table, w);
    if (auto noun = portuguese_verbal_noun(table, w)) return noun;
    return portuguese_superlative(table, w);
  }
  if (lang == "ro") {
    if (auto masculine = romanian_feminine_kept(table, w)) return masculine;
    return romanian_before_pronoun(table, w);
  }
  if (lang == "es") {
    if (n >= 7 && ends_with(w, "mente")) return mente_stem_first(table, w);
    if (n < 5) return std::nullopt;
    if (ends_with(w, "ito")) return if_own(table, fmt::format("{}o", w.substr(0, n - 3)));
    if (ends_with(w, "ita")) return if_own(table, fmt::format("{}a", w.substr(0, n - 3)));
    return std::nullopt;
  }
  if (lang == "fr") {
    if (auto noun = french_noun_after_article(table, w)) return noun;
    if (auto unit = french_prefixed_unit(table, w)) return unit;
    // A noun in -ment ("moment", "document", "téléchargement") has a plural that the pack leads
    // to it; an adverb has none. The noun is the pack's to answer, not an adverb's stem ("mo",
    // "docu", "télécharger").
    if (n >= 5 && ends_with(w, "ment") && found_lemma(table, fmt::format("{}s", w)) == w) return std::nullopt;
    if (n >= 7) {
      if (ends_with(w, "amment")) {
        if (auto c = if_own(table, fmt::format("{}ant", w.substr(0, n - 6)))) return c;
      } else if (ends_with(w, "emment")) {
        if (auto c = if_own(table, fmt::format("{}ent", w.substr(0, n - 6)))) return c;
      }
    }
    if (n >= 5 && ends_with(w, "ment")) {
      const std::string_view s = w.substr(0, n - 4);
      if (s.size() >= 2 && s.back() == 'e') {
        if (auto t = if_own(table, std::string(w.substr(0, n - 5)))) return t;
      }
      return found_lemma(table, s);  // the stem's lemma, whether or not it is the stem
    }
    return std::nullopt;
  }
  if (lang == "it") {
    // Italian's list holds many elided forms as words of their own ("c'è", "dov'è", "anch'io"),
    // which would answer with themselves: the word after the elision goes first where the pack
    // knows it.
    if (auto lemma = after_elision(table, w)) return lemma;
    if (n < 7 || !ends_with(w, "mente")) return std::nullopt;
    const std::string_view s = w.substr(0, n - 5);
    // An -amente adverb is made on an adjective's feminine: its -o form is the adjective's
    // headword, also where that is a participle the pack leads to its verb ("corretto",
    // "correggere").
    if (w[n - 6] == 'a') {
      std::string adjective = fmt::format("{}o", w.substr(0, n - 6));
      if (table.is_key(adjective)) return adjective;
    }
    // An adjective in -le or -re drops its "e" before -mente ("realmente", "regolarmente"): the
    // stem alone is the adjective's truncated form ("real", "natural", "maggior"), which the pack
    // keeps as a word of its own, so the whole adjective goes first.
    if (auto adjective = if_own(table, fmt::format("{}e", s))) return adjective;
    return found_lemma(table, s);
  }
  if (lang == "de") {
    // "geht's", "gibt's", "über's": "es" or "das" written onto the word before it; after a
    // name, the genitive ("Murphy's"). Either way the word is what stands before it.
    if (n >= 3 && ends_with(w, "'s")) return german_word_before_es(table, w.substr(0, n - 2));
    if (n >= 9 && ends_with(w, "erweise")) return if_own(table, std::string(w.substr(0, n - 7)));
    if (auto modern = german_old_spelling(table, w)) return modern;
    if (auto verb = german_participle_verb(table, w)) return verb;
    if (auto verb = german_participle_by_inflection(table, w)) return verb;
    if (auto verb = german_separable_present(table, w)) return verb;
    return german_zu_infinitive(table, w);
  }
  return std::nullopt;
}

// English adverbs the pack lacks: any key of the pack is accepted as the base.
std::optional<std::string> english_after_pack(const LemmaTable& table, std::string_view w) {
  const size_t n = w.size();
  if (n < 4 || !ends_with(w, "ly")) return std::nullopt;
  const std::string_view s = w.substr(0, n - 2);
  if (table.is_key(s)) return std::string(s);
  if (n == 4) return std::nullopt;
  if (ends_with(w, "ily")) {
    std::string c = fmt::format("{}y", w.substr(0, n - 3));
    if (table.is_key(c)) return c;
    return std::nullopt;
  }
  if (ends_with(w, "bly")) {
    std::string c = fmt::format("{}ble", w.substr(0, n - 3));
    if (table.is_key(c)) return c;
  }
  return std::nullopt;
}

// Whether a word opens with a vowel or a mute h, the only sounds before which French and Italian
// drop a vowel ("l'homme", "j'y", "presqu'île", "dell'anno"). An English "doesn't" or "I'm" in
// French text holds no elision: read as one, it gave "doesn't" the lemma of a "t".
bool opens_with_vowel(std::string_view word) {
  const std::string letters = shell::bare_letters(word);
  if (letters.starts_with("\u0153") || letters.starts_with("\u00E6")) return true;  // "l'œil"
  return !letters.empty() && std::string_view("aeiouyh").find(letters.front()) != std::string_view::npos;
}

// French and Italian write an article, pronoun or short word that loses its vowel as one with
// the word after it ("l'homme", "j'ai", "qu'il", "c'è", "dell'anno", "dov'è"): the lemma is that
// word's. The elided word is a few letters at most ("jusqu'", "quell'", "nessun'"); a longer
// part before the apostrophe is no elision.
std::optional<std::string_view> word_after_elision(std::string_view w) {
  constexpr size_t kLongestElided = 7;  // bytes: "lorsqu", "puisqu"
  const size_t apostrophe = w.find('\'');
  if (apostrophe == std::string_view::npos || apostrophe == 0 || apostrophe > kLongestElided ||
      !opens_with_vowel(w.substr(apostrophe + 1)))
    return std::nullopt;
  for (const char c : w.substr(0, apostrophe))
    if (c == '-') return std::nullopt;
  return w.substr(apostrophe + 1);
}

std::optional<std::string> after_elision(const LemmaTable& table, std::string_view w) {
  const auto word = word_after_elision(w);
  if (!word) return std::nullopt;
  return lookup_unstripped(table, *word);
}

// The word after one of `articles` (elided articles, and prepositions joined to one): the word as
// written, which a dictionary may hold, not the two as one. Only after those, not after a name's
// apostrophe ("B'Elanna").
std::optional<std::string> word_after_article(std::string_view w, std::span<const std::string_view> articles) {
  const auto word = word_after_elision(w);
  if (!word) return std::nullopt;
  const std::string_view front = w.substr(0, w.size() - word->size());
  if (std::find(articles.begin(), articles.end(), front) == articles.end()) return std::nullopt;
  return std::string(*word);
}

// An Italian word the pack lacks after an elided article or an article joined to a preposition
// ("dell'array", "l'host", "un'API").
std::optional<std::string> italian_after_article(std::string_view w) {
  static constexpr std::string_view kArticles[] = {"l'",    "un'",   "dell'", "all'",   "dall'",
                                                   "nell'", "sull'", "coll'", "quest'", "quell'"};
  return word_after_article(w, kArticles);
}

// A French word the pack lacks after the elided article or preposition ("l'inode", "d’inœud",
// "d'ioctl").
std::optional<std::string> french_after_article(std::string_view w) {
  static constexpr std::string_view kArticles[] = {"l'", "d'"};
  return word_after_article(w, kArticles);
}

// Whether `plural` is the plural of `lemma` as French, Spanish and Portuguese make it: "-s",
// "-es", French "-x".
bool is_plural_of(const LemmaTable& table, std::string_view plural, std::string_view lemma) {
  if (plural == fmt::format("{}s", lemma) || plural == fmt::format("{}es", lemma)) return true;
  return table.lang() == "fr" && plural == fmt::format("{}x", lemma);
}

// The masculine singular of the adjective or past participle whose feminine or plural `word` is
// ("signés", "analysée", "gerados", "cargada", "recursivas"), where the pack leads `word` to
// `lemma`: the adjective is the lemma itself; a verb's participle is the spelling with its
// ending (-é, -i, -u; -ado, -ido) that the pack leads to the same verb. A verb's other forms
// ("ejecuta", whose "ejecuto" is the verb's too) are not participles.
std::optional<std::string> masculine_singular(const LemmaTable& table, std::string_view word,
                                              const std::string& lemma) {
  const bool french = table.lang() == "fr";
  std::vector<std::string> spellings;
  if (french) {
    for (std::string_view end : {"es", "e", "s"})
      if (word.size() > end.size() && ends_with(word, end))
        spellings.emplace_back(word.substr(0, word.size() - end.size()));
  } else {
    for (std::string_view end : {"os", "as", "a"})
      if (word.size() > end.size() && ends_with(word, end))
        spellings.push_back(fmt::format("{}o", word.substr(0, word.size() - end.size())));
  }
  static constexpr std::string_view kFrenchInfinitives[] = {"er", "ir", "re"};
  static constexpr std::string_view kFrenchParticiples[] = {"\u00E9", "i", "u"};
  static constexpr std::string_view kIberianParticiples[] = {"ado", "ido", "\u00EDdo"};
  const auto ends_in = [](std::string_view w, std::span<const std::string_view> ends) {
    return std::any_of(ends.begin(), ends.end(), [&](std::string_view end) { return ends_with(w, end); });
  };
  const bool verb = french ? ends_in(lemma, kFrenchInfinitives) : lemma.ends_with('r');
  for (const std::string& spelling : spellings) {
    if (!verb && spelling == lemma) return spelling;
    if (verb && ends_in(spelling, french ? std::span(kFrenchParticiples) : std::span(kIberianParticiples)) &&
        found_lemma(table, spelling) == lemma)
      return spelling;
  }
  return std::nullopt;
}

// French, Spanish and Portuguese join a prefix to a noun or adjective with a hyphen
// ("sous-chaînes", "contre-obliques", "pseudo-aleatorios", "não-diretórios", "auto-signés"), which
// the lists lack; the dictionaries head such a word in the singular, an adjective made of a
// participle ("auto-signé", "auto-gerado") in the masculine. A form the pack lacks: the prefix
// with the singular of the word after it, where the pack leads that plural to its singular, or
// with the masculine singular of a feminine or plural adjective or participle. Not the two
// written as one: that spelling is often another word ("précompte", a deduction, for
// "pré-compte"). Not Italian, whose plural of an invariable compound ("multi-lingue") the pack
// leads to another word's singular ("lingua").
std::optional<std::string> after_prefix(const LemmaTable& table, std::string_view w) {
  static constexpr std::string_view kPrefixes[] = {
      "anti",       "auto",  "bi",       "contra", "contre",    "demi",     "extra",     "hiper", "hyper",
      "inter",      "kilo",  "macro",    "mega",   "m\u00E9ga", "meta",     "m\u00E9ta", "micro", "mini",
      "mono",       "multi", "n\u00E3o", "non",    "pre",       "pr\u00E9", "pseudo",    "re",    "retro",
      "r\u00E9tro", "semi",  "sous",     "sub",    "super",     "ultra",    "vice"};
  const size_t hyphen = w.find('-');
  if (hyphen == std::string_view::npos || w.find('-', hyphen + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view prefix = w.substr(0, hyphen), word = w.substr(hyphen + 1);
  if (std::find(std::begin(kPrefixes), std::end(kPrefixes), prefix) == std::end(kPrefixes)) return std::nullopt;
  const auto lemma = lookup_unstripped(table, word);
  if (!lemma) return std::nullopt;
  if (is_plural_of(table, word, *lemma)) return fmt::format("{}-{}", prefix, *lemma);
  if (auto singular = masculine_singular(table, word, *lemma)) return fmt::format("{}-{}", prefix, *singular);
  return std::nullopt;
}

// Portuguese and Spanish written without their accents (older fortunes, a few manual pages:
// "nao", "televisao", "concluido", "unico", "esperanca"; "opcion", "pelicula"), which the pack
// lacks: the lemma of the spelling with them, where the spellings the pack knows agree on one. An
// ending that always carries its mark goes back as a whole (-ão, -ões, -ção, -ível, -ência, -ém,
// -ído after a vowel; Spanish -ción); Portuguese -cao may be -ção or -cão, and the two must
// agree. Elsewhere one mark goes on a vowel with two or more vowels after it, the stress of a word
// both languages always mark ("único", "péssimas", "película"), or a Portuguese cedilla on a c
// before a, o or u ("esperança"). A mark nearer the end is not tried: English words in the manual
// pages would find one ("have" havê, "code" codé, "index" índex). Nor, in Spanish, an imperative
// with a pronoun after it, which English verbs in -ate, -ase and -ame find ("create" créate), as
// do names ("Portela" pórtela); a gerund with one ("insertandolo") is found.
std::optional<std::string> without_accents(const LemmaTable& table, std::string_view w) {
  using Spellings = std::span<const std::pair<std::string_view, std::string_view>>;
  static constexpr std::pair<std::string_view, std::string_view> kPortugueseEndings[] = {
      {"ao", "\u00E3o"},        {"aos", "\u00E3os"},        {"aes", "\u00E3es"},     {"oes", "\u00F5es"},
      {"cao", "\u00E7\u00E3o"}, {"coes", "\u00E7\u00F5es"}, {"ivel", "\u00EDvel"},   {"iveis", "\u00EDveis"},
      {"avel", "\u00E1vel"},    {"aveis", "\u00E1veis"},    {"ovel", "\u00F3vel"},   {"oveis", "\u00F3veis"},
      {"encia", "\u00EAncia"},  {"encias", "\u00EAncias"},  {"ancia", "\u00E2ncia"}, {"ancias", "\u00E2ncias"},
      {"em", "\u00E9m"},        {"ido", "\u00EDdo"},        {"ida", "\u00EDda"},     {"idos", "\u00EDdos"},
      {"idas", "\u00EDdas"}};
  static constexpr std::pair<std::string_view, std::string_view> kSpanishEndings[] = {{"cion", "ci\u00F3n"}};
  static constexpr std::pair<std::string_view, std::string_view> kPortugueseMarks[] = {
      {"a", "\u00E1"}, {"a", "\u00E2"}, {"e", "\u00E9"}, {"e", "\u00EA"}, {"i", "\u00ED"},
      {"o", "\u00F3"}, {"o", "\u00F4"}, {"u", "\u00FA"}, {"c", "\u00E7"}};
  static constexpr std::pair<std::string_view, std::string_view> kSpanishMarks[] = {
      {"a", "\u00E1"}, {"e", "\u00E9"}, {"i", "\u00ED"}, {"o", "\u00F3"}, {"u", "\u00FA"}};
  const bool spanish = table.lang() == "es";
  const Spellings endings = spanish ? Spellings(kSpanishEndings) : Spellings(kPortugueseEndings);
  const Spellings marks = spanish ? Spellings(kSpanishMarks) : Spellings(kPortugueseMarks);
  if (w.find_first_of("-'") != std::string_view::npos) return std::nullopt;
  static constexpr std::string_view kPronouns[] = {"te", "se", "me", "le", "la", "lo", "les", "las", "los", "nos"};
  const bool pronoun_after = std::any_of(std::begin(kPronouns), std::end(kPronouns), [&](std::string_view pronoun) {
    return ends_with(w, pronoun) && !ends_with(w.substr(0, w.size() - pronoun.size()), "ndo");
  });
  std::optional<std::string> found;
  bool agree = true;
  const auto try_spelling = [&](const std::string& spelling) {
    auto lemma = found_lemma(table, spelling);
    if (!lemma || (spanish && pronoun_after && lemma->ends_with('r'))) return;
    if (found && *found != *lemma) agree = false;
    found = std::move(lemma);
  };
  for (const auto& [plain, marked] : endings) {
    if (w.size() <= plain.size() || !ends_with(w, plain)) continue;
    const std::string_view stem = w.substr(0, w.size() - plain.size());
    if (plain.starts_with("id") && !is_plain_vowel(stem.back())) continue;  // "partido" is no "partído"
    try_spelling(fmt::format("{}{}", stem, marked));
  }
  if (!found) {
    for (size_t at = 0; at < w.size(); ++at) {
      const char c = w[at];
      const size_t vowels_after = std::count_if(w.begin() + at + 1, w.end(), is_plain_vowel);
      if (c == 'c' ? at + 1 >= w.size() || std::string_view("aou").find(w[at + 1]) == std::string_view::npos
                   : !is_plain_vowel(c) || c == 'y' || vowels_after < 2)
        continue;
      for (const auto& [letter, marked] : marks)
        if (letter[0] == c) try_spelling(fmt::format("{}{}{}", w.substr(0, at), marked, w.substr(at + 1)));
    }
  }
  if (!agree) return std::nullopt;
  return found;
}

// French joins the pronouns that follow an imperative or an inverted verb with hyphens
// ("faisiez-vous", "dis-moi", "va-t-il", "donne-le-moi", "allez-vous-en"): the lemma is the
// verb's.
std::optional<std::string> before_clitics(const LemmaTable& table, std::string_view w) {
  static const std::string_view kClitics[] = {"je",    "tu",  "il",  "elle", "on",   "nous", "vous", "ils",
                                              "elles", "moi", "toi", "lui",  "leur", "le",   "la",   "les",
                                              "y",     "en",  "ce",  "t",    "m'en", "t'en", "m'y",  "t'y"};
  std::string_view verb = w;
  for (;;) {
    const size_t hyphen = verb.rfind('-');
    if (hyphen == std::string_view::npos || hyphen == 0) break;
    const std::string_view clitic = verb.substr(hyphen + 1);
    if (std::find(std::begin(kClitics), std::end(kClitics), clitic) == std::end(kClitics)) break;
    verb = verb.substr(0, hyphen);
  }
  if (verb.size() == w.size()) return std::nullopt;
  return lookup_unstripped(table, verb);
}

// Whether a correction reads `word` as the imperative of a Danish or Norwegian verb whose
// infinitive adds an "e" ("vis" → "vise", "kopier" → "kopiere").
bool is_imperative_reading(std::string_view word, std::string_view corrected) {
  return corrected.size() == word.size() + 1 && corrected.starts_with(word) && corrected.back() == 'e';
}

// Whether two words start with the same two letters, an umlaut taken as its plain vowel.
bool starts_alike(std::string_view a, std::string_view b) {
  const auto first_two = [](std::string_view w) {
    std::u32string letters;
    for (size_t i = 0; i < w.size() && letters.size() < 2;) {
      const char32_t c = shell::next_code_point(w, i);
      letters.push_back(c == U'ä' ? U'a' : c == U'ö' ? U'o' : c == U'ü' ? U'u' : c);
    }
    return letters;
  };
  return first_two(a) == first_two(b);
}

// German, Dutch, Danish, Norwegian and Swedish write a compound as one word, or with hyphens,
// and its lemma is that of its last part, the head, with the parts before it unchanged:
// "Blockgeräte" → "Blockgerät", "Auslagerungsspeichers" → "Auslagerungsspeicher",
// "E-Mail-Adressen" → "E-Mail-Adresse", "uitvoerbestanden" → "uitvoerbestand", Danish
// "maskinnavnet" → "maskinnavn". No list holds them all, so a form the pack lacks is split here:
// at its last hyphen, else before the longest tail the pack knows, where the front is a word too
// (as written, less a linking letter or two of its language, or a verb's stem: "Lese-") and
// neither part is too short to be one. A tail that is only a suffix ("-innen", "-schaft", Dutch
// "-baar", Danish "-heden") is no head, nor one whose lemma starts otherwise than it does, but for
// an umlaut ("-sanker" read as "sinken" in "Vertrauensanker"; "-häuser", "haus" is one). A head in
// -e that the pack reads as a verb's first person ("-suche", "suchen") is the noun, as written.
struct CompoundParts {
  std::span<const std::string_view> links;     // between front and head
  std::span<const std::string_view> suffixes;  // tails that are no head
  bool nordic = false;                         // Danish, Norwegian, Swedish: see nordic_head
  bool compound_front = false;                 // a front may be two words: see compound_head
};

// Whether the pack holds `lemma` as a verb: its present participle ("-nde") leads to it.
bool is_verb(const LemmaTable& table, std::string_view lemma) {
  const auto participle = found_lemma(table, fmt::format("{}nde", lemma));
  return participle && *participle == lemma;
}

// The head of a Danish, Norwegian or Swedish compound is a noun (or an adjective), never a verb's
// form, but the packs read many nouns as verbs: an agent noun in -er as the verb's present
// ("bruker" as "bruke", "fortolker" as "fortolke"), Swedish agent nouns in -are as comparatives
// ("visare" as "vis", wiser), plurals in -er as an -ere verb's imperative ("defiler" as
// "defilere", read in "kildefiler"). The head as the noun it is: the agent noun as written, no
// head at all where a verb's other form ends the word (a participle: "kommasepareret"). A part
// after a hyphen may be a verb's imperative ("Auto-skaler" of "skalere"): the hyphen sets it apart.
std::optional<std::string> nordic_head(const LemmaTable& table, std::string_view tail, std::string head,
                                       bool after_hyphen) {
  if (table.lang() == "sv" && ends_with(tail, "are") && head == tail.substr(0, tail.size() - 3))
    return std::string(tail);
  if (tail == head || !is_verb(table, head)) return head;
  // A Swedish plural in -or ("summor", "summorna") is a noun's in -a, never a verb's form.
  if (table.lang() == "sv" && ends_with(head, "a")) {
    const std::string_view stem = std::string_view(head).substr(0, head.size() - 1);
    if (tail == fmt::format("{}or", stem) || tail == fmt::format("{}orna", stem)) return head;
  }
  if (tail == fmt::format("{}r", head) || tail == fmt::format("{}re", head)) return std::string(tail);
  if (after_hyphen && head == fmt::format("{}e", tail)) return head;
  return std::nullopt;
}

// A German or Dutch part after a hyphen that the pack reads as a verb is mostly an adjective made
// on its participle ("Leerraum-getrennte", "LSB-aufgefüllt", "Socket-basierte",
// "niet-blokkerende"), whose verb is a fair lemma, or a noun the pack reads as a form in -en
// ("Diskussionsfäden"); the other forms of a verb are nouns, adjectives or English words the pack
// reads as a finite verb ("schwarz-weiß" as "wissen", "DHCP-Lease" as "leasen", "tab-stops" as
// "stoppen", "Computer-auswertbare" as "auswerten"): the part as written.
bool participle_or_noun_head(std::string_view tail, std::string_view head) {
  if (!ends_with(head, "en") || ends_with(tail, "n") || tail.starts_with(head)) return true;
  const std::string_view stem = head.substr(0, head.size() - 2);
  const size_t ge = tail.find("ge");
  return (ge != std::string_view::npos && ge + 4 < tail.size()) || tail.starts_with(fmt::format("{}t", stem)) ||
         tail.starts_with(fmt::format("{}end", stem));
}

std::optional<std::string> compound_head(const LemmaTable& table, std::string_view w, const CompoundParts& parts) {
  constexpr size_t kShortestFront = 3, kShortestTail = 4;  // letters
  if (const size_t hyphen = w.rfind('-'); hyphen != std::string_view::npos) {
    if (hyphen == 0 || hyphen + 1 == w.size()) return std::nullopt;
    // Danish and Norwegian write an ending after an abbreviation with a hyphen ("FIFO-er",
    // "NUL-ler"): a part that short is no word ("er" is a form of "være").
    if (parts.nordic && shell::code_point_count(w.substr(hyphen + 1)) < kShortestTail) return std::nullopt;
    const std::string_view tail = w.substr(hyphen + 1);
    auto head = lookup_unstripped(table, tail);
    // A correction's imperative is no head ("tar-formater" is formats): the pack's reading.
    if (head && is_imperative_reading(tail, *head) && correction_of(table, tail)) head = found_lemma(table, tail);
    if (parts.nordic && head) head = nordic_head(table, tail, std::move(*head), true);
    // A stammer ("w-w-wird") is the word after it.
    const size_t before = w.rfind('-', hyphen - 1);
    const size_t start = before == std::string_view::npos ? 0 : before + 1;
    const bool stammer = shell::code_point_count(w.substr(start, hyphen - start)) == 1;
    if (!parts.nordic && head && !stammer && !participle_or_noun_head(tail, *head)) head = std::string(tail);
    if (!head) return std::nullopt;
    return fmt::format("{}{}", w.substr(0, hyphen + 1), *head);
  }
  const auto is_written_word = [&](std::string_view front) {
    if (table.is_key(front)) return true;
    for (const std::string_view link : parts.links)
      if (ends_with(front, link) && shell::code_point_count(front) >= kShortestFront + link.size() &&
          table.is_key(front.substr(0, front.size() - link.size())))
        return true;
    return false;
  };
  // A front is also a word where the pack lists it as a compound's front ("vecko-" of "vecka",
  // "föräldra-": Swedish links with a vowel of its own), but not inside a front of two words,
  // where so short a part finds a head by chance.
  const auto is_word = [&](std::string_view front) {
    return is_written_word(front) || table.is_key(fmt::format("{}en", front)) ||
           table.is_key(fmt::format("{}n", front)) || table.is_key(fmt::format("{}-", front));
  };
  // A front that is a compound itself ("Abbildübertragungs-" in "Abbildübertragungsbefehle",
  // Danish "systemgruppe-" in "systemgruppedatabasen"): two words as written, the second as long
  // as a head.
  const auto is_front = [&](std::string_view front) {
    if (is_word(front)) return true;
    if (!parts.compound_front) return false;
    const size_t letters = shell::code_point_count(front);
    size_t first_letters = 0;
    for (size_t at = 0; at < front.size(); ++at) {
      if ((front[at] & 0xC0) == 0x80) continue;
      if (first_letters >= kShortestFront && letters - first_letters >= kShortestTail &&
          is_written_word(front.substr(0, at)) && is_written_word(front.substr(at)))
        return true;
      ++first_letters;
    }
    return false;
  };
  // Behind a front of two words, a short tail or a verb finds a head by chance too often
  // ("textformate" + "rare", "Milchreis" + "kauer" read as "kauern", "Nordnord" + "west" as
  // "wesen"): such a compound takes a noun's head of five letters or more, and a German or Dutch
  // head in -n only from a tail in -n.
  const size_t shortest_tail = parts.compound_front ? kShortestTail + 1 : kShortestTail;
  const auto verb_behind_compound_front = [&](std::string_view tail, const std::string& head) {
    return parts.compound_front &&
           (is_verb(table, head) || (!parts.nordic && ends_with(head, "n") && !ends_with(tail, "n")));
  };
  const size_t total = shell::code_point_count(w);
  size_t front_letters = 0;
  bool rejected_verb = false;
  for (size_t at = 0; at < w.size(); ++at) {
    if ((w[at] & 0xC0) == 0x80) continue;  // inside a letter
    if (front_letters >= kShortestFront && total - front_letters >= shortest_tail) {
      const std::string_view tail = w.substr(at);
      if (std::find(parts.suffixes.begin(), parts.suffixes.end(), tail) == parts.suffixes.end()) {
        // The head as the correction table reads it ("filer" is "fil"), but for an imperative's
        // correction: a head is a noun ("arkivkopier" are copies).
        const std::string* corrected = correction_of(table, tail);
        if (corrected && is_imperative_reading(tail, *corrected)) corrected = nullptr;
        auto head = corrected ? std::optional(*corrected) : found_lemma(table, tail);
        // An adjective's -t form ("-fuldt" of "fuld") heads few Nordic compounds and ends many
        // participles the pack lacks ("efterfuldt"): no head.
        const bool adjective_in_t = parts.nordic && head && tail == fmt::format("{}t", *head);
        if (parts.nordic && head && !corrected) {
          head = nordic_head(table, tail, std::move(*head), false);
          rejected_verb = rejected_verb || !head;
        }
        // Once a tail was a verb's form, a shorter one counts only behind a word that is its own lemma:
        // "kilde" + "filer" after "kil" + "defiler", not "autos" + "kaler" after "auto" + "skaler".
        const std::string_view front = w.substr(0, at);
        if (head && !adjective_in_t && starts_alike(tail, *head) && !verb_behind_compound_front(tail, *head) &&
            (rejected_verb ? own_lemma(table, front) : is_front(front))) {
          if (ends_with(tail, "e") && *head == fmt::format("{}n", tail)) head = std::string(tail);
          return fmt::format("{}{}", w.substr(0, at), *head);
        }
      }
    }
    ++front_letters;
  }
  return std::nullopt;
}

std::optional<std::string> compound_head(const LemmaTable& table, std::string_view w) {
  static constexpr std::string_view kGermanLinks[] = {"s", "es", "n", "en", "er", "e", "ens"};
  static constexpr std::string_view kGermanSuffixes[] = {"innen", "schaft", "schaften", "baar"};
  static constexpr std::string_view kNordicLinks[] = {"s", "e"};
  static constexpr std::string_view kNordicSuffixes[] = {"heden",  "heder", "heten",  "elsen", "else",  "skab",
                                                         "skaber", "skap",  "skaper", "ning",  "ninger"};
  const std::string& lang = table.lang();
  if (!writes_compounds(lang)) return std::nullopt;
  CompoundParts parts = is_nordic(lang) ? CompoundParts{kNordicLinks, kNordicSuffixes, true}
                                        : CompoundParts{kGermanLinks, kGermanSuffixes};
  // A front of two words only where no split finds a front of one, which is likelier the word.
  if (auto head = compound_head(table, w, parts)) return head;
  parts.compound_front = true;
  return compound_head(table, w, parts);
}

// The prefixes Ukrainian, Russian and Polish write onto a word, as one with it or before a hyphen.
constexpr std::string_view kUkrainianPrefixes[] = {"під",    "над",    "пере",  "мета",  "напів", "після",
                                                   "де",     "роз",    "мікро", "макро", "міні",  "мульти",
                                                   "багато", "псевдо", "супер", "гіпер", "авто"};
constexpr std::string_view kRussianPrefixes[] = {"под",   "над",    "пере",  "мета",  "полу", "после",
                                                 "де",    "раз",    "микро", "макро", "мини", "мульти",
                                                 "много", "псевдо", "супер", "гипер", "авто"};
constexpr std::string_view kPolishPrefixes[] = {"pod",   "nad",   "meta",  "mikro",  "makro", "mini", "multi",
                                                "wielo", "współ", "super", "pseudo", "hiper", "auto"};

// The prefixes of Ukrainian ("uk"), Polish ("pl") or else Russian.
std::span<const std::string_view> slavic_prefixes(std::string_view lang) {
  if (lang == "uk") return kUkrainianPrefixes;
  if (lang == "pl") return kPolishPrefixes;
  return kRussianPrefixes;
}

// Whether a Ukrainian or Russian lemma is an adjective's: it ends as the masculine nominative does.
bool is_slavic_adjective(std::string_view lemma) {
  static constexpr std::string_view kAdjectiveEndings[] = {"ий", "ій", "ый", "ой"};
  return std::any_of(std::begin(kAdjectiveEndings), std::end(kAdjectiveEndings),
                     [&](std::string_view end) { return ends_with(lemma, end); });
}

// Whether a Ukrainian or Russian lemma is a verb's infinitive: -ти, -чь, or -ть after a vowel
// (not the nouns in -сть, "часть"), with the reflexive -ся or -сь after it.
bool is_slavic_infinitive(std::string_view lemma) {
  for (std::string_view reflexive : {"ся", "сь"})
    if (ends_with(lemma, reflexive)) lemma.remove_suffix(reflexive.size());
  if (ends_with(lemma, "ти") || ends_with(lemma, "чь")) return true;
  if (!ends_with(lemma, "ть")) return false;
  const std::u32string letters = letters_of(lemma);
  return letters.size() >= 3 &&
         std::u32string_view(U"аеёиоуыэюяіїє").find(letters[letters.size() - 3]) != std::u32string_view::npos;
}

// The masculine nominative of a Russian or Ukrainian participle's form that the pack leads to its
// verb ("экспортируемая", "совпадающими", "підтримувані"): the form with the adjective's ending
// changed to the masculine's, where the pack leads that to the same verb.
std::optional<std::string> participle_masculine(const LemmaTable& table, std::string_view form,
                                                const std::string& verb) {
  static constexpr std::string_view kEndings[] = {"ыми", "ими", "ого", "его", "ому", "ему", "ая", "яя", "ое", "ее",
                                                  "ые",  "ие",  "ых",  "их",  "ым",  "им",  "ом", "ем", "ую", "юю",
                                                  "ой",  "ей",  "ої",  "ою",  "ій",  "а",   "і",  "у",  "е"};
  static constexpr std::string_view kMasculine[] = {"ый", "ий", "ой"};
  for (std::string_view ending : kEndings) {
    if (!ends_with(form, ending)) continue;
    const std::string_view stem = form.substr(0, form.size() - ending.size());
    for (std::string_view masculine : kMasculine) {
      std::string candidate = fmt::format("{}{}", stem, masculine);
      if (found_lemma(table, candidate) == verb) return candidate;
    }
  }
  return std::nullopt;
}

// Technical prose makes words with a prefix that no dictionary lists: Ukrainian "підоболонки"
// (subshells), "метасимволи", Russian "поднабором", Polish "podmodułu", "superbloków", Greek "εικονοστοιχεία" (pixels),
// "συμβολοσειράς" (string). A form the pack lacks that is a prefix of its language before a form
// the pack knows takes the prefix before that form's lemma, where the lemma starts as the form
// does (an ending changed, not a suppletive stem: "перешедших" is no "переидти"). A Greek front may
// also be a word's stem with the linking "ο" ("εικονο-", "χρονο-"); a Greek form without an
// accent is capitals written plain, which greek_with_accent reads. "не", "без" and "все" go before
// adjectives alone: before a verb's lemma they make no word ("недовірити" of "недовірені"). "не"
// before a participle's form makes the negated participle, where the pack knows the participle's
// masculine ("неэкспортируемая" → "неэкспортируемый").
std::optional<std::string> prefixed_word(const LemmaTable& table, std::string_view w) {
  static constexpr std::string_view kGreek[] = {"υπο",  "υπερ", "προ",   "απο",   "επανα", "επαν", "μετα",  "πολυ",
                                                "παρα", "επι",  "μικρο", "μακρο", "αυτο",  "κακο", "ψευδο", "μονο"};
  static constexpr std::string_view kBeforeAdjectives[] = {"не", "без", "все"};
  constexpr size_t kShortestTail = 5, kShortestStem = 4;  // letters
  const std::string& lang = table.lang();
  const bool greek = lang == "el";
  if (w.find_first_of("-'") != std::string_view::npos) return std::nullopt;
  if (greek) {
    if (letters_of(w).find_first_of(kGreekAccented) == std::u32string::npos) return std::nullopt;
  }
  const std::span<const std::string_view> prefixes =
      greek ? std::span<const std::string_view>(kGreek) : slavic_prefixes(lang);
  const auto is_prefix = [&](std::string_view front) {
    return std::find(prefixes.begin(), prefixes.end(), front) != prefixes.end() ||
           (greek && ends_with(front, "ο") && shell::code_point_count(front) >= kShortestStem);
  };
  const size_t total = shell::code_point_count(w);
  size_t front_letters = 0;
  for (size_t at = 0; at < w.size(); ++at) {
    if ((w[at] & 0xC0) == 0x80) continue;  // inside a letter
    if (front_letters >= 2 && total - front_letters >= kShortestTail) {
      const std::string_view front = w.substr(0, at), tail = w.substr(at);
      const bool before_adjective = !greek && std::find(std::begin(kBeforeAdjectives), std::end(kBeforeAdjectives),
                                                        front) != std::end(kBeforeAdjectives);
      if (before_adjective || is_prefix(front)) {
        const std::string* corrected = correction_of(table, tail);
        auto lemma = corrected ? std::optional(*corrected) : found_lemma(table, tail);
        const auto adjective = [&] { return is_slavic_adjective(*lemma); };
        // An adverb in -о ("неэротично") keeps its "не": the pack leads it to the adjective, whose
        // forms in -о end in -го.
        const bool adverb = ends_with(w, "о") && !ends_with(w, "го");
        if (lemma && starts_alike(tail, *lemma) && (!before_adjective || (adjective() && !adverb)))
          return fmt::format("{}{}", front, *lemma);
        if (lemma && front == "не" && is_slavic_infinitive(*lemma)) {
          if (auto participle = participle_masculine(table, tail, *lemma))
            return fmt::format("{}{}", front, *participle);
        }
      }
    }
    ++front_letters;
  }
  return std::nullopt;
}

// Polish chat is often typed without diacritics ("napisaly", "znalazlem", "dzialac"); the
// frequent words have their row in the corrections. A form the pack lacks: the lemma of the
// spellings with the marks put back, where all those the pack knows agree on one. English words in
// the manual pages find such spellings too ("are" arę, "manual" manuał, "machine" machinę, "below"
// belów), almost always by one mark at the end, which alone does not count: one of the spellings
// must put back two marks, or one inside a word of five letters or more, but the ó of a final -ów
// only where it makes the genitive plural of the lemma ("plików" of "plik", not "belów" of
// "bela"), or a final ć in a word of six letters or more (an infinitive, "zrobic"; "topic" is
// English).
// Polish writes no "ck" but in names and English ("block").
std::optional<std::string> polish_without_diacritics(const LemmaTable& table, std::string_view w) {
  static constexpr std::pair<char, std::string_view> kMarks[] = {{'a', "\u0105"}, {'c', "\u0107"}, {'e', "\u0119"},
                                                                 {'l', "\u0142"}, {'n', "\u0144"}, {'o', "\u00F3"},
                                                                 {'s', "\u015B"}, {'z', "\u017A"}, {'z', "\u017C"}};
  constexpr size_t kShortest = 4, kLongForInside = 5, kLongForInfinitive = 6, kMostSpellings = 4096;
  if (w.size() < kShortest || w.find("ck") != std::string_view::npos ||
      !std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return std::nullopt;
  std::vector<std::vector<std::string_view>> choices;  // per letter: itself, then its marked letters
  size_t spellings = 1;
  for (const char& c : w) {
    std::vector<std::string_view> letter{std::string_view(&c, 1)};
    for (const auto& [plain, marked] : kMarks)
      if (plain == c) letter.push_back(marked);
    spellings *= letter.size();
    if (spellings > kMostSpellings) return std::nullopt;
    choices.push_back(std::move(letter));
  }
  const size_t n = w.size();
  const auto telling = [&](const std::vector<size_t>& marked, std::string_view spelling, std::string_view lemma) {
    if (marked.size() >= 2) return true;
    const size_t at = marked.front();
    if (at + 1 == n) return w.back() == 'c' && n >= kLongForInfinitive;
    if (n < kLongForInside) return false;
    if (at + 2 != n || w[at] != 'o' || w.back() != 'w') return true;
    return spelling == fmt::format("{}\u00F3w", lemma);  // a noun's genitive plural, "plików" of "plik"
  };
  std::optional<std::string> found;
  bool agree = true, told = false;
  for (size_t k = 1; k < spellings && agree; ++k) {
    // The k-th spelling: each letter's choice is a digit of k in the mixed radix of the choices.
    std::string spelling;
    std::vector<size_t> marked;
    for (size_t i = 0, rest = k; i < n; ++i) {
      const size_t choice = rest % choices[i].size();
      rest /= choices[i].size();
      spelling += choices[i][choice];
      if (choice != 0) marked.push_back(i);
    }
    if (!table.is_key(spelling)) continue;
    auto lemma = lookup_unstripped(table, spelling);
    if (!lemma) continue;
    if (found && *found != *lemma) agree = false;
    told = told || telling(marked, spelling, *lemma);
    found = std::move(lemma);
  }
  if (!agree || !told) return std::nullopt;
  return found;
}

// Polish writes a letter before a noun with a hyphen ("i-węzeł", inode; "b-drzewo"; "t-shirt"),
// and declines the noun: "i-węzłów", "i-węzła". A form the pack lacks: the letter with the lemma
// the pack gives the noun. Not a short form after the letter, which is mostly an ordinal's ending
// ("n-tego", "i-tym") or a word the pack reads as another ("x-owych" as "ów").
std::optional<std::string> polish_letter_before_noun(const LemmaTable& table, std::string_view w) {
  constexpr size_t kShortestWord = 5, kShortestLemma = 3;  // letters
  const size_t hyphen = w.find('-');
  if (hyphen == std::string_view::npos || hyphen == 0 || shell::code_point_count(w.substr(0, hyphen)) != 1)
    return std::nullopt;
  const std::string_view word = w.substr(hyphen + 1);
  if (shell::code_point_count(word) < kShortestWord) return std::nullopt;
  const auto lemma = lookup_unstripped(table, word);
  if (!lemma || *lemma == word || shell::code_point_count(*lemma) < kShortestLemma) return std::nullopt;
  return fmt::format("{}{}", w.substr(0, hyphen + 1), *lemma);
}

// Russian and Ukrainian join two nouns that name one thing with a hyphen ("ввод-вывод",
// "процесс-потомок", "файл-замінник"), and both parts decline: "ввода-вывода",
// "файлами-замінниками". The pack holds few such pairs; the pair's lemma is its parts' lemmas,
// where the pack reads each part as an inflected form, both as nouns or both as adjectives. Not
// where a part is a verb's ("жила-была"), nor an adjective beside a noun, which is mostly a case
// the pack misreads (a noun's form it files under an adjective) or a numeral's case before an
// adjective ("трёх-байтовыми"); nor a front that ends in the -о that joins an adjective's stem to
// another ("белорусско-украинская"), nor a part too short to tell ("во-первых", "ей-богу"). A
// prefix before a hyphen ("псевдо-файлов", "мини-юбки", "супер-користувача") stays before the
// lemma of the word after it, and so does a front in Latin letters ("IP-адреса",
// "SQL-функции", "d-битное"): an abbreviation or a foreign word, which does not decline, so the
// word after it is the head. Not a verb's form after it, nor a short part after a single letter,
// which is mostly an ordinal's ending ("N-ному").
std::optional<std::string> slavic_hyphenated_pair(const LemmaTable& table, std::string_view w) {
  constexpr size_t kShortestPart = 4, kShortestAfterALetter = 5;  // letters
  const size_t hyphen = w.find('-');
  if (hyphen == std::string_view::npos || w.find('-', hyphen + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view front = w.substr(0, hyphen), back = w.substr(hyphen + 1);
  if (shell::code_point_count(back) < kShortestPart) return std::nullopt;
  const auto back_lemma = lookup_unstripped(table, back);
  if (!back_lemma || *back_lemma == back) return std::nullopt;
  const std::span<const std::string_view> prefixes = slavic_prefixes(table.lang());
  if (std::find(prefixes.begin(), prefixes.end(), front) != prefixes.end())
    return fmt::format("{}-{}", front, *back_lemma);
  if (!front.empty() && shell::is_ascii(front) && !shell::is_ascii(back)) {
    const bool ordinal_ending = front.size() == 1 && shell::code_point_count(back) < kShortestAfterALetter;
    if (ordinal_ending || is_slavic_infinitive(*back_lemma)) return std::nullopt;
    return fmt::format("{}-{}", front, *back_lemma);
  }
  if (shell::code_point_count(front) < kShortestPart || ends_with(front, "о")) return std::nullopt;
  const auto front_lemma = lookup_unstripped(table, front);
  if (!front_lemma || *front_lemma == front) return std::nullopt;
  if (is_slavic_infinitive(*front_lemma) || is_slavic_infinitive(*back_lemma) ||
      is_slavic_adjective(*front_lemma) != is_slavic_adjective(*back_lemma))
    return std::nullopt;
  return fmt::format("{}-{}", *front_lemma, *back_lemma);
}

// Greek elides a vowel, so the word before the apostrophe ends in a consonant other than the final
// sigma ("σ'", "απ'", "κατ'"); after a vowel or ς the apostrophe closes a quote.
bool ends_with_closing_quote(const std::string& lang, std::string_view w) {
  if (w.size() <= 2 || w.back() != '\'') return false;
  if (lang == "el") {
    const std::u32string letters = letters_of(w.substr(0, w.size() - 1));
    const char32_t last = letters.empty() ? U'\0' : letters.back();
    return last == U'ς' || kGreekPlain.find(last) != std::u32string_view::npos ||
           kGreekAccented.find(last) != std::u32string_view::npos;
  }
  return lang != "en" && lang != "fr" && lang != "it";
}

std::optional<std::string> after_pack(const LemmaTable& table, std::string_view w) {
  const std::string& lang = table.lang();
  // A word run onto a number or a code with a hyphen ("adresă-2", "lista-3", "botão-1") is cut
  // before what follows the hyphen: the word before it, where the pack knows that.
  if (is_romance(lang) && w.size() > 2 && w.back() == '-' && w[w.size() - 2] != '-')
    return lookup_unstripped(table, w.substr(0, w.size() - 1));
  // A closing quote, or the apostrophe of a genitive after s ("gebruikers'", "Hans'"), that the
  // text runs onto a word is no part of it ("falso'", "КОМАНДИ'", "Συντόμευση'"). Not in English,
  // whose rules read the genitive "dogs'", nor in French and Italian, which end an elided word with
  // the apostrophe ("jusqu'", "po'"), nor after a Greek elided word.
  if (ends_with_closing_quote(lang, w)) return word_before_clitic(table, w.substr(0, w.size() - 1));
  if (lang == "en") return english_after_pack(table, w);
  if (lang == "pl") {
    if (auto r = polish_letter_before_noun(table, w)) return r;
    return polish_without_diacritics(table, w);
  }
  if (lang == "ru" || lang == "uk") return slavic_hyphenated_pair(table, w);
  if (lang == "fr") {
    if (auto r = before_clitics(table, w)) return r;
    if (auto r = after_elision(table, w)) return r;
    if (auto r = after_prefix(table, w)) return r;
    return french_after_article(w);
  }
  if (lang == "it") return italian_after_article(w);
  if (lang == "es" || lang == "pt") {
    if (auto r = after_prefix(table, w)) return r;
    return without_accents(table, w);
  }
  // The front of a compound that shares its head with the next one ("hoofd- en kleine- letters",
  // "Benutzer- und Gruppennamen"): the word before the hyphen, where the pack knows that.
  if (writes_compounds(lang) && w.size() > 2 && w.back() == '-' && w[w.size() - 2] != '-')
    return lookup_unstripped(table, w.substr(0, w.size() - 1));
  return compound_head(table, w);
}

// Ukrainian data marks stress with U+0301 (CC 81); lemmas are shown without it.
std::string strip_combining_acute(const LemmaTable& table, std::string lemma) {
  if (table.lang() != "uk" || lemma.find("\xCC\x81") == std::string::npos) return lemma;
  std::string out;
  out.reserve(lemma.size());
  for (size_t i = 0; i < lemma.size(); ++i) {
    if (lemma[i] == '\xCC' && i + 1 < lemma.size() && lemma[i + 1] == '\x81') {
      ++i;
      continue;
    }
    out.push_back(lemma[i]);
  }
  return out;
}

const std::string* correction_of(const LemmaTable& table, std::string_view w) {
  const LemmaCorrections* corrections = table.corrections();
  if (!corrections || corrections->empty()) return nullptr;
  const auto it = corrections->find(std::string(w));
  return it == corrections->end() ? nullptr : &it->second;
}

// The past participle of an -eren verb, which the pack keeps as its own headword ("gearchiveerd",
// "gecodeerde" under "gecodeerd"): the verb, where the pack holds its infinitive and its third
// person. The diaeresis that parts "ge" from a vowel ("geïnstalleerd") is no part of the verb. A
// participle that has become an adjective of its own ("gedetailleerd", "gecompliceerd") the
// corrections keep as itself, its inflected forms too.
std::optional<std::string> dutch_eren_participle(const LemmaTable& table, const std::string& lemma) {
  if (!lemma.starts_with("ge") || !ends_with(lemma, "eerd") || lemma.size() < 9) return std::nullopt;
  if (correction_of(table, lemma)) return std::nullopt;
  std::string stem(lemma.substr(2, lemma.size() - 6));
  for (const auto& [marked, plain] :
       {std::pair{"\xC3\xAF", "i"}, std::pair{"\xC3\xAB", "e"}, std::pair{"\xC3\xBC", "u"}})
    if (stem.starts_with(marked)) stem.replace(0, 2, plain);
  if (!found_lemma(table, fmt::format("{}eert", stem))) return std::nullopt;
  return if_own(table, fmt::format("{}eren", stem));
}

// The Dutch pack files the present and past of many verbs under their stem, which it keeps as a
// headword of its own ("schakelt", "leverde", "vangt" under "schakel", "lever", "vang", which are
// nouns too): the infinitive, the stem with -en, its last consonant doubled after a short vowel
// ("tukt", "tukken"; "warde", "warren"), where the pack holds one of the two as its own lemma.
// Where it holds both ("lukt": "luken", "lukken"), the spelling cannot tell, and the stem stays.
std::optional<std::string> dutch_infinitive_of_stem(const LemmaTable& table, std::string_view w,
                                                    const std::string& stem) {
  static constexpr std::string_view kEndings[] = {"t", "de", "te", "den", "ten"};
  if (stem == w || !w.starts_with(stem) ||
      std::find(std::begin(kEndings), std::end(kEndings), w.substr(stem.size())) == std::end(kEndings) ||
      !own_lemma(table, stem))
    return std::nullopt;
  const size_t n = stem.size();
  std::optional<std::string> plain = if_own(table, fmt::format("{}en", stem)), doubled;
  if (n >= 3 && !is_plain_vowel(stem[n - 1]) && is_plain_vowel(stem[n - 2]) && !is_plain_vowel(stem[n - 3]))
    doubled = if_own(table, fmt::format("{}{}en", stem, stem[n - 1]));
  if (plain && doubled) return std::nullopt;
  return plain ? plain : doubled;
}

// The past participle of a weak verb with an inseparable prefix, which the pack keeps as its own
// headword ("vermeld", "hernoemd", "vergrendeld", "herstart"): the verb, the participle with -en
// (its stem ends in d or t) or with its -d or -t made -en, where the pack holds that verb as its own
// lemma and leads the verb's present participle ("vermeldend") to it. An adjective of its own has
// a comparative the pack leads to it ("bekender", "verkeerder"), which a participle lacks, and
// stays.
std::optional<std::string> dutch_weak_participle(const LemmaTable& table, std::string_view w) {
  static constexpr std::string_view kInseparable[] = {"be", "ver", "her", "ont", "er"};
  constexpr size_t kShortest = 6;  // bytes
  if (w.size() < kShortest || (w.back() != 'd' && w.back() != 't') ||
      std::none_of(std::begin(kInseparable), std::end(kInseparable),
                   [&](std::string_view p) { return w.starts_with(p); }))
    return std::nullopt;
  if (found_lemma(table, fmt::format("{}er", w)) == w) return std::nullopt;
  for (std::string verb : {fmt::format("{}en", w), fmt::format("{}en", w.substr(0, w.size() - 1))})
    if (own_lemma(table, verb) && found_lemma(table, fmt::format("{}d", verb)) == verb) return verb;
  return std::nullopt;
}

// The Dutch pack's readings of a verb that it files under the wrong headword: the forms of an
// -eren verb under its stem ("controleert", "controleerde" under "controleer", which no dictionary
// heads, not "controleren"), and an infinitive under the noun whose plural it is spelt like
// ("gebruiken" under "gebruik", "werken" under "werk"), where the pack leads the verb's third
// person to the infinitive ("gebruikt" → "gebruiken"): the infinitive, the form itself. The bare
// stem, the imperative the manual pages begin with ("controleer", "sorteer"), the pack keeps as its
// own headword where it files the third person under it too; a noun of that spelling ("keer",
// "beheer") has a verb whose third person the pack files under the infinitive, and stays.
std::optional<std::string> dutch_verb(const LemmaTable& table, std::string_view w, std::string lemma) {
  if (auto verb = dutch_eren_participle(table, lemma)) return verb;
  if (lemma == w) {
    if (auto verb = dutch_weak_participle(table, w)) return verb;
  }
  if ((ends_with(w, "eert") || ends_with(w, "eerde") || ends_with(w, "eerden")) && ends_with(lemma, "eer")) {
    if (auto infinitive = if_own(table, fmt::format("{}ren", std::string_view(lemma).substr(0, lemma.size() - 2))))
      return infinitive;
  }
  if (ends_with(w, "eer") && lemma == w && found_lemma(table, fmt::format("{}t", w)) == lemma) {
    if (auto infinitive = if_own(table, fmt::format("{}ren", w.substr(0, w.size() - 2)))) return infinitive;
  }
  if (ends_with(w, "en") && lemma != w) {
    const auto third_person = found_lemma(table, fmt::format("{}t", lemma));
    if (third_person && *third_person == w) return std::string(w);
  }
  if (auto infinitive = dutch_infinitive_of_stem(table, w, lemma)) return infinitive;
  return lemma;
}

// Romanian writes the definite article onto a loanword with a hyphen ("scanner-ul", "tab-ului"),
// and the list heads the word's forms, the bare word among them, with the articled form: the
// lemma is the word without it, where the pack holds that.
std::string without_hyphenated_article(const LemmaTable& table, std::string lemma) {
  if (table.lang() != "ro" || !ends_with(lemma, "-ul")) return lemma;
  std::string bare = lemma.substr(0, lemma.size() - 3);
  return table.is_key(bare) ? bare : lemma;
}

// Portuguese drops a verb's h after the prefix des- ("desabilitar" on "habilitar", "desonra" on
// "honra"), and the pack, finding the root, leads the form to it: the opposite word. The lemma
// keeps the prefix where the pack holds the word with it.
std::string with_prefix_kept(const LemmaTable& table, std::string_view w, std::string lemma) {
  if (table.lang() != "pt" || !w.starts_with("des") || !lemma.starts_with('h')) return lemma;
  std::string prefixed = fmt::format("des{}", std::string_view(lemma).substr(1));
  return table.is_key(prefixed) ? prefixed : lemma;
}

// A Portuguese plural in -s whose singular the corrections keep as its own lemma against the pack,
// which files both under another word ("resultados" and "resultado" under the verb resultar,
// "significados" under significar): the singular, as the correction reads it. Spanish the same
// for a noun in -ado or -ido ("contenidos", "sentidos", "encabezados"); its other plurals are as
// often a verb's form ("no metas", "te acercas") or a feminine participle ("dos líneas llamadas")
// as the noun the corrections keep.
std::optional<std::string> plural_of_kept_word(const LemmaTable& table, std::string_view w) {
  if (!w.ends_with('s')) return std::nullopt;
  const std::string_view singular = w.substr(0, w.size() - 1);
  if (table.lang() != "pt" && (table.lang() != "es" || !(singular.ends_with("ado") || singular.ends_with("ido"))))
    return std::nullopt;
  const std::string* kept = correction_of(table, singular);
  if (!kept || *kept != singular) return std::nullopt;
  const std::optional<std::string> pack = found_lemma(table, singular);
  if (!pack || *pack == singular || found_lemma(table, w) != pack) return std::nullopt;
  return std::string(singular);
}

std::optional<std::string> lookup_unstripped(const LemmaTable& table, std::string_view w) {
  if (const std::string* corrected = correction_of(table, w)) return *corrected;
  if (auto singular = plural_of_kept_word(table, w)) return singular;
  std::optional<std::string> lemma = before_pack(table, w);
  if (!lemma) {
    lemma = found_lemma(table, w);
    if (lemma && table.lang() == "nl") lemma = dutch_verb(table, w, std::move(*lemma));
  }
  if (!lemma) lemma = after_pack(table, w);
  if (lemma) lemma = with_prefix_kept(table, w, without_hyphenated_article(table, std::move(*lemma)));
  // A lemma must be a lemma: one the corrections file under another word follows it (the pack
  // gives Polish "ludzi" the plural "ludzie", which the corrections file under "człowiek"). A
  // correction that reads a word as the imperative of its verb (Norwegian "bruk" as "bruke") is
  // for that spelling alone: the noun's forms the pack files under it ("bruken") stay the noun's.
  if (lemma && *lemma != w) {
    const std::string* corrected = correction_of(table, *lemma);
    if (corrected && !is_imperative_reading(*lemma, *corrected)) return *corrected;
  }
  return lemma;
}

// Romanian written with the cedilla letters ş and ţ, which older fonts and keyboards gave for the
// comma-below ș and ț that the packs hold: the form with the comma-below letters.
std::string with_comma_below(std::string_view w) {
  std::string out(w);
  for (const auto& [cedilla, comma] : {std::pair{"\xC5\x9F", "\xC8\x99"}, std::pair{"\xC5\xA3", "\xC8\x9B"}})
    for (size_t at = 0; (at = out.find(cedilla, at)) != std::string::npos; at += 2) out.replace(at, 2, comma);
  return out;
}

// Greek written in capitals leaves out the accents ("ΑΡΧΕΙΟ", "ΠΕΡΙΓΡΑΦΗ") and keeps the
// dialytika, which also stands where an accent on the vowel before it parted the two ("ΡΟΛΟΪ",
// ρολόι). The lemma of the spellings with an accent on one of the form's vowels, where those the
// pack knows agree on one.
std::optional<std::string> greek_with_accent(const LemmaTable& table, std::string_view w) {
  const std::u32string letters = letters_of(w);
  if (letters.find_first_of(kGreekAccented) != std::u32string::npos) return std::nullopt;
  std::optional<std::string> found;
  bool agree = true;
  const auto try_spelling = [&](const std::u32string& spelling) {
    auto lemma = lookup_unstripped(table, utf8_of(spelling));
    if (!lemma) return;
    if (found && *found != *lemma) agree = false;
    found = std::move(lemma);
  };
  for (size_t i = 0; i < letters.size(); ++i) {
    const size_t vowel = kGreekPlain.find(letters[i]);
    if (vowel == std::u32string_view::npos) continue;
    std::u32string spelling = letters;
    spelling[i] = kGreekAccented[vowel];
    try_spelling(spelling);
    if (i + 1 < letters.size() && (letters[i + 1] == U'ϊ' || letters[i + 1] == U'ϋ')) {
      spelling[i + 1] = letters[i + 1] == U'ϊ' ? U'ι' : U'υ';
      try_spelling(spelling);
    }
  }
  if (!agree) return std::nullopt;
  return found;
}

// German's inseparable prefixes, which a verb keeps in every form ("gerät", "beträgt").
constexpr std::string_view kInseparablePrefixes[] = {"miss", "emp", "ent", "ver", "zer", "be", "er", "ge"};

// A German verb's first person and imperative in -e ("glaube", "hüte", "besuche") that the pack
// files under a noun of that spelling or stem ("Glaube", "Hut", "Besuch"): written in small letters
// it is the verb's, the form with -n, where the pack holds that as its own lemma with a present
// participle in -nd ("hütend"), which no noun has. Not an adjective's form in -e ("lange", "achte"),
// which the pack's form in -em ("langem") gives away, nor a word the corrections settle (the
// particle "bitte", the preposition "anstelle").
std::optional<std::string> german_first_person(const LemmaTable& table, std::string_view w, std::string_view lemma) {
  if (!ends_with(w, "e") || correction_of(table, w)) return std::nullopt;
  const std::string verb = fmt::format("{}n", w);
  if (lemma == verb || found_lemma(table, fmt::format("{}d", verb)) != verb || !own_lemma(table, verb))
    return std::nullopt;
  if (table.is_key(fmt::format("{}m", w))) return std::nullopt;
  return verb;
}

// German writes a noun with a capital, so a form written in small letters is not the noun the pack
// may read it as: its list lower-cases both "Weiche" and the forms of "weich", "Tritt" and a form
// of "treten", "Gewissen" and a form of "gewiss", and the noun, a word of its own, wins. In small
// letters the form is
// - an adjective's ("weiche", "normale", "jungen", "gewissen" of "weich", "normal", "jung",
//   "gewiss"), where the pack gives the adjective's form in -e or the form itself as its lemma and
//   holds the adjective as its own lemma with a form in -em ("weichem"), which no noun has; the
//   pack may file that form under the one in -e, as it does for an adjective also used as a noun
//   ("verschiedenem" under "verschiedene");
// - a verb's present ("tritt" of "treten"), where the pack keeps the form as its own lemma and
//   leads its du-form ("trittst") to a verb; written as one with a separable particle
//   ("auftritt", "eintritt"), the verb with that particle, where the pack holds it; written with an
//   inseparable prefix ("gerät", "beträgt"), the verb with the prefix, where the pack leads the form
//   without it to a strong verb ("raten", "tragen") and holds the verb with the prefix.
std::optional<std::string> german_lemma_in_small_letters(const LemmaTable& table, std::string_view w,
                                                         std::string_view lemma) {
  // Most forms are neither, and the tests on the lemma's spelling below come before any look-up,
  // so that a batch of running text pays for the pack only where the answer may change.
  constexpr size_t kShortestAdjective = 3;  // bytes: "rot"
  const auto adjective_before = [&](std::string_view ending) -> std::optional<std::string> {
    const std::string_view adjective = w.substr(0, w.size() - ending.size());
    if (adjective.size() < kShortestAdjective || !own_lemma(table, adjective)) return std::nullopt;
    const auto of_em = found_lemma(table, fmt::format("{}em", adjective));
    if (of_em == adjective) return std::string(adjective);
    if (of_em != lemma) return std::nullopt;
    // Filed under the form in -e: an adjective in -en used as a noun ("Verschiedene"), where it has
    // a comparative, which "erste" and "einige" (not "erst", "einig") lack. An adjective in -e
    // ("rege", "präzise", "lose") is that form, not a shorter one ("reg", "präzis", "los").
    if (!ends_with(adjective, "en") || found_lemma(table, fmt::format("{}ere", adjective)) != adjective)
      return std::nullopt;
    return std::string(adjective);
  };
  static constexpr std::string_view kAdjectiveEndings[] = {"em", "en", "er", "es", "e"};
  if (lemma.size() > kShortestAdjective && lemma.back() == 'e' && w.starts_with(lemma.substr(0, lemma.size() - 1))) {
    const std::string_view ending = w.substr(lemma.size() - 1);
    if (std::find(std::begin(kAdjectiveEndings), std::end(kAdjectiveEndings), ending) != std::end(kAdjectiveEndings))
      if (auto adjective = adjective_before(ending)) return adjective;
  }
  // The form kept as its own lemma: the adjective's only where the form is also a noun, written
  // with a capital ("Gewissen"), and no verb's infinitive ("gelten", "meinen" beside "Gelten",
  // "Meinen"). A form in -er kept so is a comparative used as an adverb ("lieber", rather).
  if (lemma == w && !ends_with(w, "er") && table.capitals_spell_another_word(std::string(w)) &&
      !table.is_key(fmt::format("{}d", w))) {  // an infinitive's present participle: "geltend"
    for (const std::string_view ending : kAdjectiveEndings) {
      if (ends_with(w, ending))
        if (auto adjective = adjective_before(ending)) return adjective;
    }
  }
  if (auto verb = german_first_person(table, w, lemma)) return verb;
  if (lemma != w || !ends_with(w, "t")) return std::nullopt;
  const auto verb_of_present = [&](std::string_view form) -> std::optional<std::string> {
    if (!ends_with(form, "t") || !own_lemma(table, form)) return std::nullopt;
    auto verb = found_lemma(table, fmt::format("{}st", form));
    if (!verb || *verb == form || !ends_with(*verb, "n")) return std::nullopt;
    return verb;
  };
  if (auto verb = verb_of_present(w)) return verb;
  if (auto separable = german_prefixed_verb(table, w, kSeparableParticles, 0, verb_of_present)) return separable;
  constexpr size_t kShortestPresent = 3;  // bytes: "rät" has four, "hat" three
  return german_prefixed_verb(table, w, kInseparablePrefixes, kShortestPresent,
                              [&](std::string_view rest) { return verb_of_strong_present(table, rest); });
}

// German writes a noun with a capital, and the corrections, which settle a form in small letters,
// may lead a noun's spelling to a verb ("macht" to machen). With a capital it is the noun the pack
// keeps as its own lemma ("Macht", power), where the word list spells it so as a word of its own
// and the corrections' word is a verb (the pack leads its present participle, "machend", to it):
// mid-sentence always, and at a sentence's start more often than not. Not an adjective's form
// ("weiß", white, whose form in -em the pack leads to it), which opens a sentence mostly as the verb
// ("Weiß ich nicht").
std::optional<std::string> german_noun_with_capital(const LemmaTable& table, std::string_view w,
                                                    std::string_view lemma) {
  const std::string* corrected = correction_of(table, w);
  if (!corrected || *corrected != lemma || lemma == w || !table.capitals_spell_another_word(std::string(w)))
    return std::nullopt;
  if (found_lemma(table, fmt::format("{}d", lemma)) != lemma || !own_lemma(table, w) ||
      found_lemma(table, fmt::format("{}em", w)) == w)
    return std::nullopt;
  return std::string(w);
}

// Whether `participle` is the weak past participle of the German verb `verb`: its stem with -t or
// -et, after ge- at the start ("gelehrt") or after the verb's separable part ("angestellt",
// "abgeordnet"), or without ge- after an inseparable prefix ("beteiligt", "verbündet").
bool is_german_weak_participle(std::string_view participle, std::string_view verb) {
  if (!ends_with(verb, "n")) return false;
  const std::string_view stem = verb.substr(0, verb.size() - (ends_with(verb, "en") ? 2 : 1));
  const auto of_stem = [&](std::string_view p) {
    return p == fmt::format("{}t", stem) || p == fmt::format("{}et", stem);
  };
  if (of_stem(participle)) return true;
  for (size_t ge = participle.find("ge"); ge != std::string_view::npos; ge = participle.find("ge", ge + 1)) {
    if (verb.starts_with(participle.substr(0, ge)) &&
        of_stem(fmt::format("{}{}", participle.substr(0, ge), participle.substr(ge + 2))))
      return true;
  }
  return false;
}

// German nouns made of a participle ("der Angestellte", employee; "die Gelehrten", scholars) take
// an adjective's endings, and the pack reads their inflected forms as the participle's and leads
// them to the verb ("anstellen"). With a capital it is the noun, where the pack keeps the noun in -e
// as a lemma of its own and holds the verb (its present participle, "anstellend", leads to it).
std::optional<std::string> german_participle_as_noun(const LemmaTable& table, std::string_view w,
                                                     std::string_view lemma) {
  static constexpr std::string_view kEndings[] = {"n", "r", "s", "m"};
  const bool inflected = std::any_of(std::begin(kEndings), std::end(kEndings),
                                     [&](std::string_view ending) { return ends_with(w, ending); });
  if (!inflected || !ends_with(w.substr(0, w.size() - 1), "e")) return std::nullopt;
  const std::string_view noun = w.substr(0, w.size() - 1);
  if (noun == lemma || !own_lemma(table, noun) || found_lemma(table, fmt::format("{}d", lemma)) != lemma ||
      !is_german_weak_participle(noun.substr(0, noun.size() - 1), lemma))
    return std::nullopt;
  return std::string(noun);
}

// English names spelt like a noun's plural ("Fields", "Gates", "Rogers"), which the pack leads to
// the noun ("field") that the form in small letters is the plural of. With a capital it may be the
// name, whose possessive ("fields's") the pack files under the form: the form itself, as for any
// name.
std::optional<std::string> english_name_with_capital(const LemmaTable& table, std::string_view w,
                                                     std::string_view lemma) {
  const bool plural_of_lemma = w == fmt::format("{}s", lemma) || w == fmt::format("{}es", lemma) ||
                               (ends_with(lemma, "y") && w == fmt::format("{}ies", lemma.substr(0, lemma.size() - 1)));
  if (!plural_of_lemma || found_lemma(table, fmt::format("{}'s", w)) != w) return std::nullopt;
  return std::string(w);
}

// Whether `verb` is the Dutch infinitive of `stem`: the stem with -en ("toets", "toetsen"), its
// last consonant doubled after a short vowel ("stel", "stellen"), or a long vowel written twice in
// the stem's closed syllable and once in the open one, an f or s after it voiced ("toon", "tonen";
// "geloof", "geloven"; "reis", "reizen"). Not "zetten" of the pronoun "ze", whose "zet" is a form
// of that verb.
bool is_dutch_infinitive_of_stem(std::string_view verb, std::string_view stem) {
  if (!ends_with(verb, "en") || stem.size() < 2) return false;
  const std::string_view base = verb.substr(0, verb.size() - 2);
  const size_t n = stem.size();
  const char last = stem[n - 1];
  if (base == stem || (base.size() == n + 1 && base.starts_with(stem) && base.back() == last)) return true;
  std::string open(stem.substr(0, n - 1));
  if (n >= 3 && stem[n - 2] == stem[n - 3] && is_plain_vowel(stem[n - 2])) open.pop_back();
  open.push_back(last == 'f' ? 'v' : last == 's' ? 'z' : last);
  return base == open;
}

// Dutch and Swedish write a noun in small letters, so a word with a capital and small letters after
// it opens a sentence (with more capitals it is a placeholder or a heading: "TEKEN", "SÄTT"). A stem
// the pack keeps as a noun of its own that is also a verb's opens an instruction there far more
// often than a sentence on the bare noun: "Toon de versie", "Gebruik deze optie", "Sätt ägare". It
// is the verb's, where the pack leads the stem's present to the verb: the Dutch third person in -t
// ("toont", "stelt") to an infinitive in -en, and the past participle with ge- ("getoond",
// "gesteld") too, which a word spelt like a rare verb's stem lacks ("zonder", "wel" beside
// "zonderen", "wellen"); a verb with an unstressed prefix takes no ge- ("gebruikt", "onthouden").
// Not a Dutch form in -en, an infinitive or a plural itself ("Teken", "Open"), nor a word ending
// so ("indien", "bovendien"). The Swedish present in -er ("sätter", "trycker") to the stem with -a.
std::optional<std::string> verb_opening_sentence(const LemmaTable& table, std::string_view w, std::string_view lemma) {
  if (lemma != w) return std::nullopt;
  if (table.lang() == "sv") {
    const std::string verb = fmt::format("{}a", w);
    if (found_lemma(table, fmt::format("{}er", w)) != verb || !own_lemma(table, verb)) return std::nullopt;
    return verb;
  }
  if (table.lang() != "nl" || ends_with(w, "en")) return std::nullopt;
  std::optional<std::string> verb = found_lemma(table, fmt::format("{}t", w));
  if (!verb || !is_dutch_infinitive_of_stem(*verb, w)) return std::nullopt;
  // The pack may file the infinitive under the noun whose plural it is spelt like ("gebruiken").
  const std::optional<std::string> of_infinitive = found_lemma(table, *verb);
  if (of_infinitive != verb && of_infinitive != w) return std::nullopt;
  static constexpr std::string_view kUnstressedPrefixes[] = {"be", "ge", "ver", "ont", "her", "er"};
  const bool takes_no_ge = std::any_of(std::begin(kUnstressedPrefixes), std::end(kUnstressedPrefixes),
                                       [&](std::string_view prefix) { return w.starts_with(prefix); });
  if (!takes_no_ge && found_lemma(table, fmt::format("ge{}d", w)) != verb &&
      found_lemma(table, fmt::format("ge{}t", w)) != verb)
    return std::nullopt;
  return verb;
}

// Danish and Norwegian manual pages name an argument in capitals with a noun ("BRUGER", user;
// "UTTRYKK", expression) that the pack reads, as it does the form in small letters, as a verb's
// present or imperative ("bruge", "uttrykke"). In capitals it is the noun, where the pack leads one
// of the noun's definite forms ("brugeren", "uttrykkene") to the form and holds the verb with its
// present participle; a plural in -r ("KILDER" of "kilde") is no verb's present.
std::optional<std::string> nordic_noun_in_capitals(const LemmaTable& table, std::string_view w,
                                                   std::string_view lemma) {
  if ((table.lang() != "da" && table.lang() != "nb") || lemma == w || !ends_with(lemma, "e")) return std::nullopt;
  const bool present = w == fmt::format("{}r", lemma), imperative = w == lemma.substr(0, lemma.size() - 1);
  if ((!present && !imperative) || !is_verb(table, lemma)) return std::nullopt;
  static constexpr std::string_view kDefiniteEndings[] = {"en", "et", "ene"};
  const bool definite_leads_here =
      std::any_of(std::begin(kDefiniteEndings), std::end(kDefiniteEndings),
                  [&](std::string_view ending) { return found_lemma(table, fmt::format("{}{}", w, ending)) == w; });
  if (!definite_leads_here) return std::nullopt;
  return std::string(w);
}

}  // namespace

std::optional<std::string> lemma_as_written(const LemmaTable& table, std::string_view form, std::string_view lemma,
                                            WrittenCase written) {
  if (table.lang() == "de") {
    if (written == WrittenCase::small) return german_lemma_in_small_letters(table, form, lemma);
    if (auto noun = german_noun_with_capital(table, form, lemma)) return noun;
    return german_participle_as_noun(table, form, lemma);
  }
  if (table.lang() == "en" && written != WrittenCase::small) return english_name_with_capital(table, form, lemma);
  if (written == WrittenCase::capitalised) return verb_opening_sentence(table, form, lemma);
  if (written == WrittenCase::capitals) return nordic_noun_in_capitals(table, form, lemma);
  return std::nullopt;
}

std::optional<std::string> lookup_lemma(const LemmaTable& table, std::string_view form) {
  auto lemma = lookup_unstripped(table, form);
  if (!lemma) {
    const std::string plain = shell::plain_apostrophes(form);
    if (plain != form) lemma = lookup_unstripped(table, plain);
  }
  if (!lemma && table.lang() == "ro") {
    const std::string comma = with_comma_below(form);
    if (comma != form) lemma = lookup_unstripped(table, comma);
  }
  if (!lemma && table.lang() == "el") lemma = greek_with_accent(table, form);
  // After the Greek accents: each spelling greek_with_accent tries is a form the pack lacks, and a
  // prefix read off one of them would part it from the others.
  if (!lemma && (table.lang() == "uk" || table.lang() == "ru" || table.lang() == "pl" || table.lang() == "el"))
    lemma = prefixed_word(table, form);
  // Text in another normal form than the packs' composed one: accents written as combining marks,
  // or Greek vowels with the oxia (U+1F71 "ά"), which are the same letters as those with the
  // tonos.
  if (!lemma) {
    const std::string composed = shell::composed(form);
    if (composed != form) return lookup_lemma(table, composed);
  }
  if (!lemma) return std::nullopt;
  return strip_combining_acute(table, std::move(*lemma));
}

}  // namespace japanese
