#include "czech_lemmas.h"

#include <algorithm>

#include "shell/unicode.h"

namespace czech {
namespace {

bool ends_with(std::string_view w, std::string_view end) { return w.size() >= end.size() && w.ends_with(end); }

bool has_flag(const std::string* flags, char flag) { return flags && flags->find(flag) != std::string::npos; }

// An entry without a paradigm of its own: bare, or with only the negative prefix ("kamarádi/N").
bool is_bare(const std::string* flags) { return flags && (flags->empty() || *flags == "N"); }

// An infinitive: "dělat", "jít", "moci", "péct", "býti".
bool is_infinitive(std::string_view w) {
  return ends_with(w, "t") || ends_with(w, "ti") || ends_with(w, "ci") || ends_with(w, "ct");
}

// The stem of an oblique case with the vowel of the nominative back: "stol" → "stůl", "koň" →
// "kůň" (the last o of the last syllable lengthens), "týdn" → "týden" (the e that the other
// cases drop), and both.
std::vector<std::string> nominative_stems(const std::string& stem) {
  std::vector<std::string> out;
  std::vector<std::string> bases = {stem};
  // Before ě and i a soft n, t, d is written plainly: "koně" is "koň" + e.
  for (const auto& [hard, soft] : {std::pair{"n", "ň"}, {"t", "ť"}, {"d", "ď"}})
    if (ends_with(stem, hard)) bases.push_back(stem.substr(0, stem.size() - 1) + soft);
  // The vocative's ž of a stem in h: "bože" → "boh".
  if (ends_with(stem, "ž")) bases.push_back(stem.substr(0, stem.size() - 2) + "h");
  for (const std::string& base : bases) {
    const size_t o = base.rfind('o');
    if (o != std::string::npos && o + 1 < base.size() && shell::code_point_count(base.substr(o + 1)) <= 2 &&
        base.find_first_of("aeiouy", o + 1) == std::string::npos)
      out.push_back(base.substr(0, o) + "ů" + base.substr(o + 1));
    out.push_back(base);
  }
  // "týdn" → "týden", "okn" → "oken": an e between the last two consonants.
  if (stem.size() >= 2 && std::string_view("bcdfghjklmnprstvz").find(stem.back()) != std::string_view::npos &&
      std::string_view("bcdfghjklmnprstvz").find(stem[stem.size() - 2]) != std::string_view::npos)
    out.push_back(stem.substr(0, stem.size() - 1) + "e" + stem.back());
  return out;
}

}  // namespace

std::string Lemmas::lead_back(const std::string& stem, const std::function<bool(const std::string&)>& is_lemma,
                              int depth) const {
  const std::string* f = flags(stem);
  std::vector<std::string> candidates;
  const auto cut = [&](std::string_view end) { return stem.substr(0, stem.size() - end.size()); };
  if (has_flag(f, 'Y') && (ends_with(stem, "ší") || ends_with(stem, "čí"))) {
    // Comparatives: hezčí → hezký, rychlejší → rychlý, těžší → těžký, dražší → drahý, vyšší → vysoký.
    for (const auto& [end, bases] : std::vector<std::pair<std::string_view, std::vector<std::string_view>>>{
             {"ejší", {"ý"}},
             {"ější", {"ý"}},
             {"žší", {"žký", "hý", "zký"}},
             {"šší", {"soký", "ký", "chý"}},
             {"čí", {"ký", "ce"}},
             {"ší", {"ý", "ký", "hý", "oký"}},
         }) {
      if (!ends_with(stem, end)) continue;
      for (std::string_view base : bases) candidates.push_back(cut(end) + std::string(base));
    }
  } else if (has_flag(f, 'O') && ends_with(stem, "l")) {
    // A past stem: jel → jet, bál → bát, musel → muset, našel → najít.
    if (ends_with(stem, "šel")) candidates.push_back(cut("šel") + "jít");
    candidates.push_back(cut("l") + "t");
  } else if (has_flag(f, 'B') && (ends_with(stem, "u") || ends_with(stem, "i"))) {
    // A present stem: najdu → najít, jedu → jet, dovedu → dovést, pošlu → poslat, napíšu and
    // napíši → napsat, selžu → selhat, přijmu → přijmout, tisknu → tisknout, vezmu → vzít. The
    // endings of the classes, the longer first; the dictionary tells which infinitive is a word.
    // The form "ženu" keeps the noun "žena": choose() leads a present stem back only where no
    // stem of the form has a paradigm of its own.
    static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kPresentEndings = {
        {"vezmu", {"vzít"}},
        {"řeknu", {"říci", "říct"}},
        {"píšu", {"psat", "psát"}},
        {"píši", {"psat", "psát"}},
        {"rostu", {"růst"}},
        {"stůňu", {"stonat"}},
        {"stelu", {"stlat", "stlát"}},
        {"melu", {"mlít"}},
        {"ženu", {"hnat", "hnát"}},
        {"vržu", {"vrhnout"}},
        {"budu", {"být"}},
        {"oději", {"odít"}},
        {"oděju", {"odít"}},
        {"jdu", {"jít"}},
        {"šlu", {"slat"}},
        {"lžu", {"lhat", "lhát"}},
        {"jmu", {"jmout"}},
        {"edu", {"ést"}},
        {"etu", {"ést"}},
        {"esu", {"ést", "ást"}},
        {"ezu", {"ézt"}},
        {"asu", {"ást"}},
        {"atu", {"ást"}},
        {"eču", {"éct", "íct"}},
        {"ušu", {"usat"}},
        {"ubu", {"ubat"}},
        {"ovu", {"ovat"}},
        {"ěji", {"ět"}},
        {"eji", {"ít"}},
        {"iji", {"ít"}},
        {"uji", {"ovat"}},
        {"uju", {"ovat"}},
        {"du", {"t"}},
        {"pu", {"pat"}},
        {"nu", {"nout"}},
    };
    for (const auto& [end, infinitives] : kPresentEndings) {
      if (!ends_with(stem, end)) continue;
      for (std::string_view infinitive : infinitives) candidates.push_back(cut(end) + std::string(infinitive));
    }
  } else if (has_flag(f, 'O') && (ends_with(stem, "án") || ends_with(stem, "en"))) {
    // A passive participle: napsán → napsat, zabit → zabít.
    if (ends_with(stem, "án")) candidates.push_back(cut("án") + "at");
    for (std::string_view end : {"it", "et", "ět"}) candidates.push_back(cut("en") + std::string(end));
  } else if (ends_with(stem, "ím") || ends_with(stem, "íš")) {
    // A first or second person: musím → muset.
    for (std::string_view end : {"et", "ět", "it"})
      candidates.push_back(stem.substr(0, stem.size() - (ends_with(stem, "ím") ? 3 : 4)) + std::string(end));
  } else if (depth <= 1 && is_bare(f)) {
    // A noun's form listed bare: stolu → stůl, koně → kůň, dceru → dcera, práci → práce.
    for (std::string_view end : {"ovi", "ům", "ech", "em", "ou", "ů", "a", "u", "e", "ě", "i", "y"}) {
      if (!ends_with(stem, end) || shell::code_point_count(cut(end)) < 2) continue;
      for (const std::string& base : nominative_stems(cut(end)))
        for (std::string_view tail : {"", "a", "o", "e"}) candidates.push_back(base + std::string(tail));
      break;
    }
  }
  // Words with a paradigm of their own first ("dceru" is "dcera" before the bare genitive "dcer"),
  // and a bare word only when it is no other word's form ("týdny" is "týden", not "týdne").
  for (const bool bare : {false, true}) {
    for (const std::string& c : candidates) {
      if (c == stem || !is_entry(c)) continue;
      const std::string* cf = flags(c);
      if (is_bare(cf) != bare) continue;
      // A verb's lemma is its infinitive, not another of its stems.
      if ((has_flag(f, 'O') || has_flag(f, 'B') || ends_with(stem, "ím") || ends_with(stem, "íš")) && !is_infinitive(c))
        continue;
      if (has_flag(cf, 'B') || (has_flag(cf, 'O') && ends_with(c, "l"))) continue;
      if (bare && depth == 0 && !lead_back(c, is_lemma, depth + 1).empty()) continue;
      if (is_lemma(c)) return c;
    }
  }
  return {};
}

std::string Lemmas::choose(const std::string& form, const std::vector<std::string>& stems,
                           const std::function<bool(const std::string&)>& is_lemma,
                           std::unordered_map<std::string, std::string>& led_back) const {
  const auto lead_back_once = [&](const std::string& s) -> const std::string& {
    const auto [it, added] = led_back.try_emplace(s);
    if (added) it->second = lead_back(s, is_lemma, 0);
    return it->second;
  };
  // A verb's other stem or a comparative, led back: jedu → jet (before "jed", poison), lehčí →
  // lehký (before the verb "lehčit"), musel → muset.
  // A present stem last: "vyšli" is the past of "vyjít" (stem "vyšel") before the imperative of
  // "vyslat" (stem "vyšlu"). A present stem in -du only where another stem has a paradigm of its
  // own: the others spell many nouns' cases ("klubu", "kovu", "dojmu" of "klub", "kov", "dojem").
  const bool has_own_paradigm =
      std::any_of(stems.begin(), stems.end(), [&](const std::string& s) { return !another_words_stem(s); });
  for (const bool present : {false, true}) {
    for (const std::string& s : stems) {
      const std::string* f = flags(s);
      if (!f || is_bare(f) || !another_words_stem(s) || has_flag(f, 'B') != present) continue;
      if (present && has_own_paradigm && !ends_with(s, "du")) continue;
      const std::string& found = lead_back_once(s);
      if (!found.empty()) return found;
    }
  }
  // A stem with a paradigm of its own: kluci → kluk, ženou → žena (before "ženu", the present
  // stem of "hnát"), kamarádi → kamarád.
  for (const std::string& s : stems)
    if (!another_words_stem(s)) return s;
  // A form listed bare, led back: stolu → stůl, musím → muset.
  for (const std::string& s : stems) {
    const std::string& found = lead_back_once(s);
    if (!found.empty()) return found;
  }
  for (const std::string& s : stems)
    if (is_entry(s)) return s;
  return form;
}

bool Lemmas::another_words_stem(const std::string& s) const {
  const std::string* f = flags(s);
  return !f || is_bare(f) || (has_flag(f, 'Y') && (ends_with(s, "ší") || ends_with(s, "čí"))) ||
         (has_flag(f, 'O') && (ends_with(s, "l") || ends_with(s, "án") || ends_with(s, "en"))) ||
         (has_flag(f, 'B') && !is_infinitive(s)) || ends_with(s, "ím") || ends_with(s, "íš");
}

}  // namespace czech
