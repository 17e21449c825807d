// lookup_lemma: corrections, then the rules that run before the pack (the suffixes of pt, es, fr,
// it and de, English's contractions and possessives, German's "'s" and Czech's "-li", and
// Italian's words written as one with an elided word before them), then the pack, then the rules that run only after
// the pack has failed: English's -ly, German and Dutch compounds, and the French words written as one with an elided
// word before them or clitic pronouns after them. A form written with a typographic apostrophe that finds nothing is
// looked up again with the plain one, a Romanian form written with the cedilla letters ş and ţ again with the
// comma-below ș and ț, a Greek form without an accent with one, and a form not in composed normal form again in that
// form.
//
// Lengths and positions count bytes. Every suffix tested starts with an ASCII letter, so a
// prefix cut before one ends on a character boundary.

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "japanese/lemma_table.h"
#include "shell/unicode.h"

namespace japanese {
namespace {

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
std::optional<std::string> after_elision(const LemmaTable& table, std::string_view w);

// The lemma of the word a clitic was written onto, else that word as it stands: the clitic is
// never part of a word, so the word is the better answer even where the pack lacks it.
std::optional<std::string> word_before_clitic(const LemmaTable& table, std::string_view word) {
  return lookup_unstripped(table, word).value_or(std::string(word));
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
  return std::nullopt;
}

std::optional<std::string> before_pack(const LemmaTable& table, std::string_view w) {
  const std::string& lang = table.lang();
  const size_t n = w.size();
  if (lang == "en") return english_before_pack(table, w);
  if (lang == "pt") {
    if (n >= 7 && ends_with(w, "mente")) return mente_stem_first(table, w);
    return std::nullopt;
  }
  if (lang == "es") {
    if (n >= 7 && ends_with(w, "mente")) return mente_stem_first(table, w);
    if (n < 5) return std::nullopt;
    if (ends_with(w, "ito")) return if_own(table, fmt::format("{}o", w.substr(0, n - 3)));
    if (ends_with(w, "ita")) return if_own(table, fmt::format("{}a", w.substr(0, n - 3)));
    return std::nullopt;
  }
  if (lang == "fr") {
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
    if (n >= 3 && ends_with(w, "'s")) return word_before_clitic(table, w.substr(0, n - 2));
    if (n >= 9 && ends_with(w, "erweise")) return if_own(table, std::string(w.substr(0, n - 7)));
    return std::nullopt;
  }
  // Czech writes the "if" of a condition onto its verb with a hyphen: "má-li", "bude-li".
  if (lang == "cs" && n >= 4 && ends_with(w, "-li")) return word_before_clitic(table, w.substr(0, n - 3));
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
std::optional<std::string> after_elision(const LemmaTable& table, std::string_view w) {
  constexpr size_t kLongestElided = 7;  // bytes: "lorsqu", "puisqu"
  const size_t apostrophe = w.find('\'');
  if (apostrophe == std::string_view::npos || apostrophe == 0 || apostrophe > kLongestElided ||
      !opens_with_vowel(w.substr(apostrophe + 1)))
    return std::nullopt;
  for (const char c : w.substr(0, apostrophe))
    if (c == '-') return std::nullopt;
  return lookup_unstripped(table, w.substr(apostrophe + 1));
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

// German and Dutch write a compound as one word, or with hyphens, and its lemma is that of its
// last part, the head, with the parts before it unchanged: "Blockgeräte" → "Blockgerät",
// "Auslagerungsspeichers" → "Auslagerungsspeicher", "E-Mail-Adressen" → "E-Mail-Adresse",
// "uitvoerbestanden" → "uitvoerbestand". No list holds them all, so a form the pack lacks is
// split here: at its last hyphen, else before the longest tail the pack knows, where the front is
// a word too (as written, less a linking "s", "es", "n", "en", "er", "e" or "ens", or a verb's
// stem: "Lese-") and neither part is too short to be one. A tail that is only a suffix ("-innen",
// "-schaft", Dutch "-baar") is no head, nor one whose lemma starts otherwise than it does, but for
// an umlaut ("-sanker" read as "sinken" in "Vertrauensanker"; "-häuser", "haus" is one). A head in
// -e that the pack reads as a verb's first person ("-suche", "suchen") is the noun, as written.
std::optional<std::string> compound_head(const LemmaTable& table, std::string_view w) {
  constexpr size_t kShortestFront = 3, kShortestTail = 4;  // letters
  if (const size_t hyphen = w.rfind('-'); hyphen != std::string_view::npos) {
    if (hyphen == 0 || hyphen + 1 == w.size()) return std::nullopt;
    auto head = lookup_unstripped(table, w.substr(hyphen + 1));
    if (!head) return std::nullopt;
    return fmt::format("{}{}", w.substr(0, hyphen + 1), *head);
  }
  static constexpr std::string_view kLinks[] = {"s", "es", "n", "en", "er", "e", "ens"};
  static constexpr std::string_view kSuffixes[] = {"innen", "schaft", "schaften", "baar"};
  const auto is_word = [&](std::string_view front) {
    if (table.is_key(front)) return true;
    for (const std::string_view link : kLinks)
      if (ends_with(front, link) && shell::code_point_count(front) >= kShortestFront + link.size() &&
          table.is_key(front.substr(0, front.size() - link.size())))
        return true;
    return table.is_key(fmt::format("{}en", front)) || table.is_key(fmt::format("{}n", front));
  };
  const size_t total = shell::code_point_count(w);
  size_t front_letters = 0;
  for (size_t at = 0; at < w.size(); ++at) {
    if ((w[at] & 0xC0) == 0x80) continue;  // inside a letter
    if (front_letters >= kShortestFront && total - front_letters >= kShortestTail) {
      const std::string_view tail = w.substr(at);
      if (std::find(std::begin(kSuffixes), std::end(kSuffixes), tail) == std::end(kSuffixes)) {
        auto head = found_lemma(table, tail);
        if (head && starts_alike(tail, *head) && is_word(w.substr(0, at))) {
          if (ends_with(tail, "e") && *head == fmt::format("{}n", tail)) head = std::string(tail);
          return fmt::format("{}{}", w.substr(0, at), *head);
        }
      }
    }
    ++front_letters;
  }
  return std::nullopt;
}

std::optional<std::string> after_pack(const LemmaTable& table, std::string_view w) {
  const std::string& lang = table.lang();
  if (lang == "en") return english_after_pack(table, w);
  if (lang == "de" || lang == "nl") return compound_head(table, w);
  if (lang == "fr") {
    if (auto r = before_clitics(table, w)) return r;
    return after_elision(table, w);
  }
  return std::nullopt;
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

std::optional<std::string> lookup_unstripped(const LemmaTable& table, std::string_view w) {
  if (const std::string* corrected = correction_of(table, w)) return *corrected;
  std::optional<std::string> lemma = before_pack(table, w);
  if (!lemma) lemma = found_lemma(table, w);
  if (!lemma) lemma = after_pack(table, w);
  // A lemma must be a lemma: one the corrections file under another word follows it (the pack
  // gives Polish "ludzi" the plural "ludzie", which the corrections file under "człowiek").
  if (lemma && *lemma != w) {
    if (const std::string* corrected = correction_of(table, *lemma)) return *corrected;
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
  static constexpr std::u32string_view kPlain = U"αεηιουωϊϋ", kAccented = U"άέήίόύώΐΰ";
  std::u32string letters;
  for (size_t i = 0; i < w.size();) letters.push_back(shell::next_code_point(w, i));
  if (letters.find_first_of(kAccented) != std::u32string::npos) return std::nullopt;
  std::optional<std::string> found;
  bool agree = true;
  const auto try_spelling = [&](const std::u32string& spelling) {
    std::string utf8;
    for (const char32_t c : spelling) shell::append_code_point(utf8, c);
    auto lemma = lookup_unstripped(table, utf8);
    if (!lemma) return;
    if (found && *found != *lemma) agree = false;
    found = std::move(lemma);
  };
  for (size_t i = 0; i < letters.size(); ++i) {
    const size_t vowel = kPlain.find(letters[i]);
    if (vowel == std::u32string_view::npos) continue;
    std::u32string spelling = letters;
    spelling[i] = kAccented[vowel];
    try_spelling(spelling);
    if (i + 1 < letters.size() && (letters[i + 1] == U'ϊ' || letters[i + 1] == U'ϋ')) {
      spelling[i + 1] = letters[i + 1] == U'ϊ' ? U'ι' : U'υ';
      try_spelling(spelling);
    }
  }
  if (!agree) return std::nullopt;
  return found;
}

}  // namespace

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
