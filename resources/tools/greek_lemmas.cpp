#include "greek_lemmas.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>
#include <tuple>

#include "shell/unicode.h"

namespace greek {
namespace {

using Text = std::u32string;

Text to_text(std::string_view s) {
  Text out;
  for (size_t i = 0; i < s.size();) out.push_back(shell::next_code_point(s, i));
  return out;
}

// A letter without its accent (the diaeresis stays: it parts two vowels).
char32_t plain(char32_t c) {
  switch (c) {
    case U'ά':
      return U'α';
    case U'έ':
      return U'ε';
    case U'ή':
      return U'η';
    case U'ί':
      return U'ι';
    case U'ό':
      return U'ο';
    case U'ύ':
      return U'υ';
    case U'ώ':
      return U'ω';
    case U'ΐ':
      return U'ϊ';
    case U'ΰ':
      return U'ϋ';
    default:
      return c;
  }
}

Text skeleton(const Text& t) {
  Text out(t);
  for (char32_t& c : out) c = plain(c);
  return out;
}

bool is_vowel(char32_t c) { return std::u32string_view(U"αεηιουωϊϋ").find(plain(c)) != std::u32string_view::npos; }

// The syllables of a word, as its groups of vowels (αι, ει, οι, υι, ου, αυ, ευ, ηυ are one), and
// which of them holds the accent (-1 for none).
std::pair<int, int> syllables(const Text& t) {
  int count = 0, accent = -1;
  char32_t previous = 0;
  bool previous_accented = false;
  for (const char32_t c : t) {
    if (!is_vowel(c)) {
      previous = 0;
      continue;
    }
    const char32_t p = plain(c);
    const bool joins = previous && !previous_accented && (p == U'ι' || p == U'υ') &&
                       std::u32string_view(U"αεουη").find(previous) != std::u32string_view::npos;
    if (!joins) ++count;
    if (p != c) accent = count - 1;
    previous = p;
    previous_accented = p != c;
  }
  return {count, accent};
}

bool ends_with(const Text& w, std::u32string_view end) {
  return w.size() >= end.size() &&
         Text::traits_type::compare(w.data() + w.size() - end.size(), end.data(), end.size()) == 0;
}
Text cut(const Text& w, size_t n) { return w.substr(0, w.size() - n); }

enum class Kind : uint8_t { kNoun, kAdjective, kVerb };

// Forms of a paradigm that must be found together: a paradigm's stem counts when the list has
// at least `needed` of `forms` and none of `absent` (`extra` follow the group without counting).
struct Group {
  std::vector<Text> forms;
  size_t needed;
  std::vector<Text> extra = {};
  bool passive = false;
  bool comparison = false;  // comparatives and superlatives, whose lemma is the adjective's
  std::vector<Text> absent = {};
};

struct Paradigm {
  Kind kind;
  std::vector<Group> groups;  // the first is the base: the others count only when it does
};

std::vector<Text> with(const Text& stem, std::initializer_list<std::u32string_view> endings) {
  std::vector<Text> out;
  for (const auto e : endings) out.push_back(stem + Text(e));
  return out;
}

// A past tense's stem with the augment: ε- on a stem of one syllable (έγραψα, έπεσα), none on a
// longer one (κατάλαβα, δούλεψα).
Text augmented(const Text& stem) { return syllables(stem).first == 1 ? U"ε" + stem : stem; }

// An aorist stem without a vowel (μπ of μπαίνω, βγ of βγαίνω) has its past in -ηκα, which must be
// found for its subjunctive and imperative to count: χαίνω's "χ" would take χε and χει.
void add_aorist(const Text& a, std::vector<Group>& groups) {
  if (syllables(a).first == 0) {
    groups.push_back({with(a, {U"ηκα", U"ηκες", U"ηκε", U"ηκαν"}), 2,
                      with(a, {U"ω", U"εις", U"ει", U"ουμε", U"ετε", U"ουν", U"ουνε", U"ες", U"ειτε"})});
    return;
  }
  const Text past = augmented(a);
  groups.push_back(
      {with(past, {U"α", U"ες", U"ε", U"αν"}), 2,
       with(a, {U"αμε", U"ατε", U"ανε", U"ω", U"εις", U"ει", U"ουμε", U"ετε", U"ουν", U"ουνε", U"ομε", U"ε", U"τε"})});
  groups.back().forms.push_back(a + U"ει");
  groups.back().forms.push_back(a + U"ουμε");
}

void add_passive_aorist(const Text& b, std::vector<Group>& groups) {
  groups.push_back({with(b, {U"ηκα", U"ηκες", U"ηκε", U"ηκαμε", U"ηκατε", U"ηκαν", U"ει", U"ω", U"ουμε"}), 3,
                    with(b, {U"εις", U"ειτε", U"ουν", U"ουνε", U"ηκανε"}), true});
}

// Aorist stems no rule gives, by the lemma's letters without accents.
const std::map<Text, std::vector<Text>>& irregular_aorists() {
  static const std::map<Text, std::vector<Text>> table = {
      {U"πεφτω", {U"πεσ"}},          {U"φευγω", {U"φυγ"}},   {U"μενω", {U"μειν"}},    {U"στελνω", {U"στειλ"}},
      {U"παιρνω", {U"πηρ", U"παρ"}}, {U"δινω", {U"δωσ"}},    {U"φερνω", {U"φερ"}},    {U"βαζω", {U"βαλ"}},
      {U"πλενω", {U"πλυν"}},         {U"ξεχνω", {U"ξεχασ"}}, {U"ξεχναω", {U"ξεχασ"}}, {U"καθομαι", {U"καθισ"}},
  };
  return table;
}

const std::map<Text, std::vector<Text>>& irregular_passive_aorists() {
  static const std::map<Text, std::vector<Text>> table = {
      {U"στελνω", {U"σταλθ"}}, {U"παιρνω", {U"παρθ"}}, {U"δινω", {U"δοθ"}},
      {U"φερνω", {U"φερθ"}},   {U"βαζω", {U"βαλθ"}},   {U"πλενω", {U"πλυθ"}},
  };
  return table;
}

// The aorist stems the end of a present stem gives: γράφ → γραψ, τρέχ → τρεξ, αγοράζ → αγορασ
// (or φωνάζ → φωναξ), πληρών → πληρωσ, πιστεύ → πιστεψ, ακού → ακουσ, and the -αίνω verbs'
// μαθαίν → μαθ, πεθαίν → πεθαν, μπαίν → μπηκ.
std::vector<Text> aorist_stems(const Text& p) {
  std::vector<Text> out;
  if (ends_with(p, U"αιν")) {
    const Text root = cut(p, 3);
    if (root.empty()) return out;
    return {root, root + U"αν", root + U"ηκ"};
  }
  const bool labial = ends_with(p, U"π") || ends_with(p, U"β") || ends_with(p, U"φ");
  const bool guttural = ends_with(p, U"κ") || ends_with(p, U"γ") || ends_with(p, U"χ");
  if (ends_with(p, U"φτ") || ends_with(p, U"πτ")) out.push_back(cut(p, 2) + U"ψ");
  else if (ends_with(p, U"σκ") || ends_with(p, U"χν")) out.push_back(cut(p, 2) + U"ξ");
  else if (ends_with(p, U"ευ") || ends_with(p, U"αυ") || ends_with(p, U"αι") || labial) out.push_back(cut(p, 1) + U"ψ");
  else if (guttural) out.push_back(cut(p, 1) + U"ξ");
  else if (ends_with(p, U"ζ")) out.push_back(cut(p, 1) + U"σ"), out.push_back(cut(p, 1) + U"ξ");
  else if (ends_with(p, U"ν")) out.push_back(cut(p, 1) + U"σ"), out.push_back(p);
  else if (!p.empty() && is_vowel(p.back())) out.push_back(p + U"σ");
  return out;
}

// The passive aorist stems: σηκών → σηκωθ, χρειάζ → χρειαστ, παντρεύ → παντρευτ, γράφ → γραφτ,
// ανοίγ → ανοιχτ, σκέφτ → σκεφτ.
std::vector<Text> passive_aorist_stems(const Text& p) {
  if (ends_with(p, U"φτ") || ends_with(p, U"χτ") || ends_with(p, U"στ")) return {p};
  if (ends_with(p, U"ν")) return {cut(p, 1) + U"θ"};
  if (ends_with(p, U"ζ")) return {cut(p, 1) + U"στ", cut(p, 1) + U"χτ"};
  if (ends_with(p, U"ευ") || ends_with(p, U"αυ")) return {p + U"τ"};
  if (ends_with(p, U"πτ")) return {cut(p, 2) + U"φτ"};
  if (ends_with(p, U"σκ") || ends_with(p, U"χν")) return {cut(p, 2) + U"χτ"};
  if (ends_with(p, U"π") || ends_with(p, U"β") || ends_with(p, U"φ")) return {cut(p, 1) + U"φτ"};
  if (ends_with(p, U"κ") || ends_with(p, U"γ") || ends_with(p, U"χ")) return {cut(p, 1) + U"χτ"};
  if (!p.empty() && is_vowel(p.back())) return {p + U"στ", p + U"θ"};
  return {};
}

void add_irregular(const Text& lemma, std::vector<Group>& groups) {
  if (const auto it = irregular_aorists().find(lemma); it != irregular_aorists().end())
    for (const Text& a : it->second) add_aorist(a, groups);
  if (const auto it = irregular_passive_aorists().find(lemma); it != irregular_passive_aorists().end())
    for (const Text& b : it->second) add_passive_aorist(b, groups);
}

// The paradigms a lemma's letters (without accents) may have, in the order they are preferred.
std::vector<Paradigm> paradigms(const Text& s) {
  std::vector<Paradigm> out;
  const auto stem_of = [&](size_t n) { return cut(s, n); };
  if (s.size() < 2) return out;
  if (ends_with(s, U"ομαι")) {
    const Text p = stem_of(4);
    Paradigm v{Kind::kVerb,
               {{with(p, {U"εσαι", U"εται", U"ομαστε", U"εστε", U"ονται"}), 3,
                 with(p, {U"ομουν", U"ομουνα", U"οσουν", U"οταν", U"οτανε", U"ομασταν", U"οσασταν", U"ονταν",
                          U"οντουσαν", U"ουμαστε"}),
                 true}}};
    for (const Text& b : passive_aorist_stems(p)) add_passive_aorist(b, v.groups);
    add_irregular(s, v.groups);
    out.push_back(std::move(v));
    return out;
  }
  if (ends_with(s, U"ουμαι")) {
    // χρησιμοποιούμαι, χρησιμοποιείται, χρησιμοποιήθηκε.
    const Text p = stem_of(5);
    Paradigm v{Kind::kVerb,
               {{with(p, {U"εισαι", U"ειται", U"ουμαστε", U"ειστε", U"ουνται"}), 3,
                 with(p, {U"ουμουν", U"ουσουν", U"ειτο", U"ουμασταν", U"ουνταν"}), true}}};
    add_passive_aorist(p + U"ηθ", v.groups);
    out.push_back(std::move(v));
    return out;
  }
  if (ends_with(s, U"ιεμαι") || ends_with(s, U"αμαι")) {
    const bool ie = ends_with(s, U"ιεμαι");
    const Text p = stem_of(ie ? 5 : 4);
    Paradigm v{Kind::kVerb,
               {ie ? Group{with(p, {U"ιεσαι", U"ιεται", U"ιομαστε", U"ιεστε", U"ιουνται"}), 3,
                           with(p, {U"ιομουν", U"ιοσουν", U"ιοταν", U"ιομασταν", U"ιουνταν"}), true}
                   : Group{with(p, {U"ασαι", U"αται", U"ομαστε", U"αστε", U"ουνται"}), 3,
                           with(p, {U"ομουν", U"ομουνα", U"οσουν", U"οταν", U"ομασταν", U"ουνταν"}), true}}};
    add_passive_aorist(p + U"ηθ", v.groups);
    out.push_back(std::move(v));
    return out;
  }
  if (ends_with(s, U"αω") || ends_with(s, U"ω")) {
    // Contracted verbs (αγαπώ, αγαπάω; μπορώ, ζω), then the others (γράφω; ακούω).
    const Text p = stem_of(ends_with(s, U"αω") ? 2 : 1);
    Paradigm a{Kind::kVerb,
               {{with(p, {U"ας", U"αει", U"αμε", U"ατε", U"ανε", U"ουσα", U"ουσε"}), 4,
                 with(p, {U"α", U"ουμε", U"ουν", U"ουνε", U"ουσες", U"ουσαμε", U"ουσατε", U"ουσαν", U"ωντας"})}}};
    Paradigm b{Kind::kVerb,
               {{with(p, {U"εις", U"ει", U"ουμε", U"ειτε", U"ουν", U"ουσα"}), 5,
                 with(p, {U"ουσες", U"ουσε", U"ουσαμε", U"ουσατε", U"ουσαν", U"ωντας"})}}};
    // The passive's present, filed under the active verb where the list has no passive lemma
    // (which is left out: it stays a lemma of its own, and takes these forms where it is there).
    a.groups.push_back(
        {with(p, {U"ιεσαι", U"ιεται", U"ιομαστε", U"ιεστε", U"ιουνται"}), 2, with(p, {U"ιοταν", U"ιουνταν"}), true});
    b.groups.push_back(
        {with(p, {U"εισαι", U"ειται", U"ουμαστε", U"ειστε", U"ουνται"}), 2, with(p, {U"ειτο", U"ουνταν"}), true});
    for (const auto end : {U"ησ", U"ασ", U"εσ", U"αξ", U"ηξ"}) add_aorist(p + Text(end), a.groups);
    for (const auto end : {U"ηθ", U"αστ", U"εθ"}) add_passive_aorist(p + Text(end), a.groups);
    for (const auto end : {U"ησ", U"εσ", U"ασ"}) add_aorist(p + Text(end), b.groups);
    for (const auto end : {U"ηθ", U"εθ"}) add_passive_aorist(p + Text(end), b.groups);
    add_irregular(s, a.groups);
    // The compounds of καθιστώ: εγκαθιστώ, εγκαταστήσω, εγκατέστησα with the augment inside,
    // εγκαταστάθηκα.
    if (ends_with(s, U"καθιστω")) {
      const Text prefix = cut(s, 7);
      add_aorist(prefix + U"καταστησ", a.groups);
      a.groups.push_back({with(prefix + U"κατεστησ", {U"α", U"ες", U"ε", U"αμε", U"ατε", U"αν"}), 2});
      add_passive_aorist(prefix + U"κατασταθ", a.groups);
    }
    if (ends_with(s, U"αω")) {
      out.push_back(std::move(a));
      return out;
    }
    const Text q = stem_of(1);
    // ακού-ω, κλαί-ω, λέ-ω; the υ of πιστεύω and παύω is no vowel of its own.
    const bool vowel = !q.empty() && is_vowel(q.back()) && !ends_with(q, U"ευ") && !ends_with(q, U"αυ");
    Paradigm v{Kind::kVerb, {}};
    if (vowel)
      v.groups.push_back(
          {with(q, {U"ς", U"ει", U"με", U"τε", U"νε"}), 3, with(q, {U"ν", U"γα", U"γες", U"γε", U"γαν"})});
    else
      v.groups.push_back({with(q, {U"εις", U"ει", U"ουμε", U"ετε", U"ουν"}), 4, with(q, {U"ουνε", U"ομε", U"οντας"})});
    // A verb of one syllable (ζω, and δω, βλέπω's subjunctive) has no imperative in -ε and no past
    // on its present's stem: "δε" is no form of it.
    if (!vowel && syllables(q).first > 0) {
      for (const auto e : {U"ε", U"αμε", U"ατε", U"ανε"}) v.groups[0].extra.push_back(q + Text(e));
      const Text past = augmented(q);
      for (const auto e : {U"α", U"ες", U"ε", U"αν"}) v.groups[0].extra.push_back(past + Text(e));
    }
    if (!vowel) {
      v.groups.push_back(
          {with(q, {U"εσαι", U"εται", U"ομαστε", U"εστε", U"ονται"}), 2, with(q, {U"οταν", U"ονταν"}), true});
    }
    for (const Text& a2 : aorist_stems(q)) add_aorist(a2, v.groups);
    for (const Text& b2 : passive_aorist_stems(q)) add_passive_aorist(b2, v.groups);
    add_irregular(s, v.groups);
    // λαμβάνω and its compounds: λάβω, αναλάβω; έλαβα, ανέλαβα, περιέλαβα with the augment after
    // the prefix; ληφθώ, συμπεριληφθώ.
    if (ends_with(s, U"λαμβανω")) {
      const Text prefix = cut(s, 7);
      // Its subjunctive, but no past without the augment: "παραλαβές" is the plural of the noun
      // "παραλαβή".
      v.groups.push_back({with(prefix + U"λαβ", {U"ω", U"εις", U"ει", U"ουμε", U"ετε", U"ουν"}), 2,
                          with(prefix + U"λαβ", {U"ουνε", U"ομε", U"ε", U"τε"})});
      Text past;
      if (prefix.empty() || ends_with(prefix, U"ι")) past = prefix + U"ε";
      else if (ends_with(prefix, U"α") || ends_with(prefix, U"ο") || ends_with(prefix, U"ε"))
        past = cut(prefix, 1) + U"ε";
      if (!past.empty()) v.groups.push_back({with(past + U"λαβ", {U"α", U"ες", U"ε", U"αμε", U"ατε", U"αν"}), 2});
      add_passive_aorist(prefix + U"ληφθ", v.groups);
    }
    // The plain conjugation first: a contracted verb's present is no barytone's, while a
    // barytone's pasts may look contracted (έχασα of χάνω is no aorist of έχω).
    out.push_back(std::move(v));
    out.push_back(std::move(a));
    out.push_back(std::move(b));
    return out;
  }
  if (ends_with(s, U"ος")) {
    const Text st = stem_of(2);
    const std::vector<Text> comparative =
        with(st, {U"οτερος",  U"οτερη",  U"οτερο",  U"οτεροι", U"οτερες", U"οτερα",  U"οτερου", U"οτερης", U"οτερων",
                  U"οτερους", U"οτατος", U"οτατη",  U"οτατο",  U"οτατοι", U"οτατες", U"οτατα",  U"υτερος", U"υτερη",
                  U"υτερο",   U"υτεροι", U"υτερες", U"υτερα",  U"υτερου", U"υτερης", U"υτερων", U"υτερους"});
    for (const auto fem : {U"η", U"α"}) {
      Paradigm adj{
          Kind::kAdjective,
          {{with(st, {U"ου", U"ο", U"οι", U"ους", fem, fem == std::u32string_view(U"η") ? U"ης" : U"ας", U"ες"}), 6,
            with(st, {U"ε", U"ων", U"α"})}}};
      adj.groups.push_back({comparative, 0, {}, false, true});
      out.push_back(std::move(adj));
    }
    out.push_back({Kind::kNoun, {{with(st, {U"ου", U"ο", U"οι", U"ους"}), 3, with(st, {U"ε", U"ων"})}}});
    // A neuter in -ος: μέγεθος, μεγέθους, μεγέθη, μεγεθών. A masculine's accusative plural and
    // a feminine's nominative look the same (νόμους, νομή), but a masculine has its genitive in -ου
    // and its plural in -οι.
    out.push_back(
        {Kind::kNoun, {{with(st, {U"ους", U"η"}), 2, with(st, {U"ων"}), false, false, with(st, {U"ου", U"οι"})}}});
    return out;
  }
  if (ends_with(s, U"υς")) {
    const Text st = stem_of(2);
    out.push_back({Kind::kAdjective,
                   {{with(st, {U"υ", U"ια", U"ιοι", U"ιες"}), 3, with(st, {U"ιας", U"ιων", U"ιους", U"ιου"})}}});
  }
  if (ends_with(s, U"μα")) {
    const Text st = stem_of(2);
    out.push_back({Kind::kNoun, {{with(st, {U"ματος", U"ματα", U"ματων"}), 2}}});
  }
  if (ends_with(s, U"ης")) {
    // An adjective in -ής: πλήρης, πλήρους, πλήρεις, πλήρες, πλήρη, πληρών, before the nouns'
    // paradigms, which would take its forms (πλήρεις is no plural of a noun πλήρη). A noun in -της
    // whose adjective in -τός has the same letters is none (χρήστης, χρήστες; χρηστός, χρηστούς).
    const Text st = stem_of(2);
    out.push_back({Kind::kAdjective,
                   {{with(st, {U"ους", U"εις", U"ες"}), 3, with(st, {U"η", U"ων"}), false, false, with(st, {U"ος"})}}});
  }
  if (ends_with(s, U"ας") || ends_with(s, U"ης") || ends_with(s, U"ες") || ends_with(s, U"ους")) {
    // καφές, καφέδες; παππούς, παππούδες; μαθητής, μαθητές; πατέρας, πατέρες.
    const Text st = stem_of(1);
    out.push_back({Kind::kNoun, {{with(st, {U"", U"δες"}), 2, with(st, {U"δων"})}}});
    if (!ends_with(s, U"ες") && !ends_with(s, U"ους")) {
      const Text root = stem_of(2);
      out.push_back(
          {Kind::kNoun, {{with(root, {s[s.size() - 2] == U'α' ? U"α" : U"η", U"ες"}), 2, with(root, {U"ων"})}}});
    }
  }
  if (ends_with(s, U"εας")) {
    // δρομέας, δρομέα, δρομείς, δρομέων.
    const Text st = stem_of(3);
    out.push_back({Kind::kNoun, {{with(st, {U"εα", U"εις"}), 2, with(st, {U"εων"})}}});
  }
  if (ends_with(s, U"α")) {
    const Text st = stem_of(1);
    out.push_back({Kind::kNoun, {{with(st, {U"ας", U"ες"}), 2, with(st, {U"ων"})}}});
  }
  if (ends_with(s, U"η")) {
    const Text st = stem_of(1);
    out.push_back({Kind::kNoun, {{with(st, {U"ης", U"ες"}), 2, with(st, {U"ων"})}}});
    out.push_back({Kind::kNoun, {{with(st, {U"ης", U"εις"}), 2, with(st, {U"εων"})}}});
  }
  if (ends_with(s, U"ο")) {
    const Text st = stem_of(1);
    out.push_back({Kind::kNoun, {{with(st, {U"ου", U"α"}), 2, with(st, {U"ων"})}}});
  }
  if (ends_with(s, U"ι")) {
    const Text st = stem_of(1);
    out.push_back({Kind::kNoun, {{with(st, {U"ιου", U"ια"}), 2, with(st, {U"ιων"})}}});
  }
  return out;
}

struct Candidate {
  uint32_t lemma;
  uint16_t order;     // the paradigm's place among the lemma's
  uint16_t attested;  // forms of the paradigm the list has
  Kind kind;
  bool passive;
  bool comparison;
};

std::string_view part_of_speech(Kind kind) {
  switch (kind) {
    case Kind::kNoun:
      return "n";
    case Kind::kAdjective:
      return "adj";
    default:
      return "v";
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> lemmas_by_rule(const std::vector<std::string>& forms,
                                                                const Headwords& headwords) {
  std::vector<Text> texts;
  texts.reserve(forms.size());
  std::unordered_map<Text, std::vector<uint32_t>> by_skeleton;
  for (uint32_t i = 0; i < forms.size(); ++i) {
    texts.push_back(to_text(forms[i]));
    by_skeleton[skeleton(texts.back())].push_back(i);
  }
  const auto found = [&](const Text& skel) -> const std::vector<uint32_t>* {
    const auto it = by_skeleton.find(skel);
    return it == by_skeleton.end() ? nullptr : &it->second;
  };
  std::vector<std::vector<Candidate>> candidates(forms.size());
  std::vector<char> own_paradigm(forms.size());  // the form is a noun lemma the list knows
  std::vector<char> verb_form(forms.size());     // the form is a verb's other than its lemma
  std::vector<int> accent(forms.size());
  for (uint32_t i = 0; i < forms.size(); ++i) accent[i] = syllables(texts[i]).second;

  for (uint32_t lemma = 0; lemma < forms.size(); ++lemma) {
    const Text s = skeleton(texts[lemma]);
    const std::vector<Paradigm> list = paradigms(s);
    for (size_t order = 0; order < list.size(); ++order) {
      const Paradigm& paradigm = list[order];
      const auto count = [&](const Group& g) {
        size_t n = 0;
        for (const Text& f : g.forms) n += found(f) ? 1 : 0;
        return n;
      };
      const size_t base = count(paradigm.groups[0]);
      if (base < paradigm.groups[0].needed) continue;
      const auto& absent = paradigm.groups[0].absent;
      if (std::any_of(absent.begin(), absent.end(), [&](const Text& f) { return found(f) != nullptr; })) continue;
      if (paradigm.kind == Kind::kNoun) own_paradigm[lemma] = 1;
      for (const Group& g : paradigm.groups) {
        const size_t n = &g == &paradigm.groups[0] ? base : count(g);
        if (n < g.needed) continue;
        for (const auto* forms_of_group : {&g.forms, &g.extra}) {
          for (const Text& f : *forms_of_group) {
            const auto* ids = found(f);
            if (!ids) continue;
            for (const uint32_t id : *ids) {
              if (id == lemma) continue;
              // A noun's or adjective's accent moves towards the end, never back.
              if (paradigm.kind != Kind::kVerb && accent[id] >= 0 && accent[lemma] >= 0 && accent[id] < accent[lemma])
                continue;
              candidates[id].push_back({lemma, uint16_t(order), uint16_t(std::min<size_t>(base, 65535)), paradigm.kind,
                                        g.passive, g.comparison});
              if (paradigm.kind == Kind::kVerb) verb_form[id] = 1;
            }
          }
        }
      }
    }
  }

  const auto headword = [&](uint32_t id) -> const std::vector<std::string>* {
    const auto it = headwords.find(forms[id]);
    return it == headwords.end() ? nullptr : &it->second;
  };
  std::vector<std::pair<std::string, std::string>> out;
  for (uint32_t id = 0; id < forms.size(); ++id) {
    if (candidates[id].empty()) continue;
    // A headword other than an adverb is a lemma of its own, and an adverb is one unless it is
    // an adjective's neuter plural ("ωραία", the adverb, is "ωραίος"; "πότε" is no form of
    // "πότος"). A comparative is filed under its adjective even where the dictionary has it as a
    // headword (ψηλότερος, ψηλός).
    const bool comparative =
        std::any_of(candidates[id].begin(), candidates[id].end(), [](const Candidate& c) { return c.comparison; });
    const auto* own_pos = headword(id);
    if (!comparative && own_pos &&
        std::any_of(own_pos->begin(), own_pos->end(), [](const std::string& p) { return p != "adv"; }))
      continue;
    const bool adverb = !comparative && own_pos && !own_pos->empty();
    const auto rank = [&](const Candidate& c) {
      // A headword of the paradigm's part of speech first, then one of another. The dictionary
      // names the part of speech of its verbs, so one that names none ("ζήτω", hurrah) is no
      // better known as a verb than "ζητώ", which is no headword.
      int by_headword = 2;
      if (const auto* pos = headword(c.lemma); pos && !(pos->empty() && c.kind == Kind::kVerb))
        by_headword = std::find(pos->begin(), pos->end(), part_of_speech(c.kind)) != pos->end() ? 0 : 1;
      // A passive's form is filed under the verb's passive lemma where it has one (κοιμήθηκα,
      // κοιμάμαι).
      const bool passive_lemma = ends_with(texts[c.lemma], U"μαι");
      // The lemma whose accent is where the form's is first (δουλειές, δουλειά before δουλεία).
      const bool accent_moved = accent[c.lemma] != accent[id];
      return std::tuple(!c.comparison, by_headword, c.passive != passive_lemma, accent_moved, c.order, -int(c.attested),
                        forms[c.lemma]);
    };
    const Candidate* best = nullptr;
    for (const Candidate& c : candidates[id]) {
      // A verb lemma that is another verb's form ("γράψω", the subjunctive of "γράφω") is none.
      if (c.kind == Kind::kVerb && verb_form[c.lemma] && !headword(c.lemma)) continue;
      if (adverb && (c.kind != Kind::kAdjective || !ends_with(skeleton(texts[id]), U"α"))) continue;
      if (!best || rank(c) < rank(*best)) best = &c;
    }
    if (!best) continue;
    // A headword whose articles name no part of speech is mostly a word of no inflection (δεν,
    // για, αν, αλλά), but the dictionary lists some forms that way too (βαλίτσες, μερικοί,
    // αυτή). It keeps itself unless its lemma is a headword as well: of the paradigm's part of
    // speech, or of none with the accent where the form has it (αυτός; not άλλος for αλλά).
    if (own_pos && own_pos->empty()) {
      const auto* lemma_pos = headword(best->lemma);
      const bool proven = lemma_pos && (lemma_pos->empty() ? accent[best->lemma] == accent[id]
                                                           : std::find(lemma_pos->begin(), lemma_pos->end(),
                                                                       part_of_speech(best->kind)) != lemma_pos->end());
      if (!proven) continue;
    }
    // Between a noun lemma the dictionary does not name and the form's own paradigm, the form
    // stays: "κουζινούλα" has the genitive "κουζινούλας", and is no form of a masculine in -ας.
    // But a masculine in -ής, -ή, -ές is an agent noun in -τής (μαθητής), and one in -σης,
    // -ξης or -ψης is none: "προεπιλογής" and "εκβίασης" are the genitives of "προεπιλογή" and
    // "εκβίαση". An adjective in -ής (διαμπερής: διαμπερούς, διαμπερείς) stays, and so does an
    // adjective's feminine the list has but not enough of its forms for the paradigm
    // (διαδραστικής, of διαδραστικός, is no form of a noun "διαδραστική").
    const Text form_skeleton = skeleton(texts[id]);
    const Text root = cut(form_skeleton, 2);
    const bool feminine_genitive = ends_with(form_skeleton, U"ης") && !ends_with(root, U"τ") &&
                                   skeleton(texts[best->lemma]) == cut(form_skeleton, 1) && !found(root + U"ους") &&
                                   !found(root + U"εις") && !found(root + U"ος") &&
                                   (ends_with(root, U"σ") || ends_with(root, U"ξ") || ends_with(root, U"ψ") ||
                                    syllables(texts[id]).second == syllables(texts[id]).first - 1);
    if (std::get<1>(rank(*best)) == 2 && best->kind == Kind::kNoun && own_paradigm[id] && !feminine_genitive) continue;
    out.emplace_back(forms[id], forms[best->lemma]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace greek
