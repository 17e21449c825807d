// Greek lemmas by the regular paradigms. Debian's Greek hunspell dictionary is a flat list of
// forms without affix rules, so nothing in it ties a form to its lemma. Here every form of the
// list that ends like a lemma (-ος, -α, -η, -ο, -ι, -μα, -ω, -ομαι, ...) is taken as a possible
// lemma and its paradigm is made by rule: noun and adjective declensions by ending, verb
// conjugations with the aorist and passive aorist stems the stem's last sounds give (and a few
// stems no rule gives), the augment on a past of one syllable. A lemma is accepted only when the
// list knows enough of its paradigm, and then for the forms of it the list has. The comparison
// ignores the accent, which moves within a paradigm, except that a noun's or adjective's form
// never has its accent nearer the start than its lemma's.
//
// A headword of the Greek–English dictionary is its own lemma: an adverb unless it is an
// adjective's neuter plural (σωστά), one whose articles name no part of speech (δεν, για, αλλά)
// unless its lemma is a headword too. Where a form belongs to several lemmas, one a headword wins
// (of the same part of speech first), then a form that is a lemma of its own ("πόρτα", not the
// genitive of a masculine "πόρτας"), then the order of the paradigms below, then the lemma with
// more of its forms in the list, then byte order.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace greek {

// A headword and its parts of speech, as the dictionary's articles name them ("n", "adj", "v",
// "adv", ...; empty when an article names none), lower-cased.
using Headwords = std::unordered_map<std::string, std::vector<std::string>>;

// The forms (lower-cased UTF-8) whose lemma by rule is another form of the list, with that lemma,
// in byte order of the forms.
std::vector<std::pair<std::string, std::string>> lemmas_by_rule(const std::vector<std::string>& forms,
                                                                const Headwords& headwords);

}  // namespace greek
