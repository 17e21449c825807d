// Form-to-lemma data that knows inflection, for the lemma pack builder: the analyses of Apertium's
// compiled morphological analysers and the inflection lines of a German–English dictionary, and
// the rule that picks one lemma for a form with several analyses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lemma_sources {

// What an analysis says a form is, as far as choosing its lemma goes.
enum class WordClass : uint8_t {
  kAuxiliary,   // forms of "be", "have" and the modal and auxiliary verbs
  kComparison,  // comparatives and superlatives, whose lemma is the base adjective
  kOrdinal,     // an ordinal number's form ("trzecie", third), whose lemma is its masculine nominative
  kParticiple,  // a verb's past participle
  kNoun,
  kAdjective,
  kVerb,
  kPassive,          // another verb's passive (Russian "находится" as the passive of "находить")
  kNounInOtherCase,  // a noun in a case other than the nominative (Russian "дам", genitive of "дама")
  kOther,
  kWithClitic,  // a verb joined to its clitic pronouns (Spanish "dímelo", "decir" + "me" + "lo")
  kProperName,  // a name ("Belles", a surname) or an abbreviation, lower-cased like every key
};

struct Analysis {
  std::string lemma;  // lower-cased
  WordClass word_class = WordClass::kOther;
  bool operator==(const Analysis&) const = default;
};

// The lemma a learner expects among a form's analyses, in this order:
// - an auxiliary's infinitive (French "est" is "être" before the noun "est");
// - a comparative's base adjective (Dutch "meer" is "veel" before the noun "meer");
// - an ordinal number's lemma, a common word of a closed class, before the readings below, but
//   after the form itself or an adjective where one of them is there (Polish "trzecie", third, is
//   "trzeci" before the second person plural of "trzeć", to rub; the cardinal "trzydzieści" stays
//   itself; Spanish "primera" is the adjective "primero", not the short form "primer");
// - a past participle's infinitive (French "été" is "être" before the noun "été");
// - the form itself when it is a dictionary word of its own (Spanish "vino", German "essen");
// - a noun's singular (Spanish "luces" is "luz" before the verb "lucir");
// - an adjective's base form, a verb's infinitive;
// - another verb's passive: a reflexive verb is a word of its own (Russian "находится" is
//   "находиться", to be located, before the passive of "находить", to find);
// - a noun in a case other than the nominative: a verb's form is the likelier reading of a form
//   that a noun only has in an oblique case (Russian "дам" is "дать" before the genitive plural
//   of "дама", "сел" is "сесть" before that of "село");
// - anything else;
// - a verb joined to clitic pronouns, whose lemma is the verb's (Italian "dammi" is "dare");
// - a name last: lower-cased, a surname "Belles" would hide the adjective "belles".
// Where the sources say how often each lemma is used (`mentions`), that decides between the form
// itself (counted four times), nouns, adjectives, verbs and passives, so a very common word wins
// over a rare one of the same spelling whatever its class (German "waren" is "sein" before "Ware", "Zimmern" is
// "Zimmer" before the joiner's verb "zimmern"). Elsewhere, where the analysers' own order of the
// form's readings is known (`analyser_order`), the class of those readings that the analysers
// list first wins (Norwegian "fant" is the verb "finne" before the noun "fant", Danish "hed" is
// "hedde" before the adjective "hed"), and within it the lemma that more analysers give (French
// "aille" is "aller", which both give, before "ailler"), then the form itself, then the stem the
// spelling dictionary names for the form (`named_stems`: Danish "fortalte" is "fortælle" before
// "fortale"; this also settles a tie within any other rank), then a lemma the spelling
// dictionary holds as a word (`words`: French "vieille" is "vieux" before "vieil", the form
// "vieux" takes before a vowel). The form itself, a word of its own, is listed as early as a
// reading of its class that it would be an inflection of (French "fils", son, before the plural
// of "fil"; not Norwegian "gjetteleik" before its other spelling "gjettelek").
// A verb in -s is a word of its own: where a form has readings of one, it is not read as the
// passive of the verb without the -s (Swedish "fanns" is "finnas" before "finna").
// Where the analysers' constraint grammars left a form one lemma (`analyser_order->grammar_lemmas`), the
// lemma most of them left, the first analyser's on a tie, wins over every reading from the
// comparative's down to another verb's passive, when the form has a reading of it in that span
// and no lemma of the form is given by more analysers: the grammars know which of a spelling's
// words is the common one (Norwegian "dager" is "dag" before the rare verb "dage", "skrevet" is
// "skrive" before "skreve", "huset" is "hus" before the participle of "huse"). An auxiliary keeps
// its place, and so does a comparative's or a participle's lemma before the form itself (Italian
// "fatto" stays "fare" where the grammar leaves the noun "fatto").
// Between lemmas of one rank, the one with more forms in the sources wins (Spanish "vengo" is
// "venir", whose paradigm has more forms than that of "vengar"), then the lemma first in byte
// order, so the choice never depends on the order the analyses were read in.
using FormCounts = std::unordered_map<std::string, size_t>;

// A form's readings as the analysers give them when they run (`lt-proc`), not as their
// transducers are walked: in the first analyser's order, then the readings only later ones add.
// With them, the lemma each analyser's own constraint grammar leaves the form alone in a
// sentence, where it leaves one, in the analysers' order.
struct AnalyserOrder {
  std::vector<Analysis> readings;
  FormCounts analysers_of_lemma;  // how many analysers give each lemma
  std::vector<std::string> grammar_lemmas;
  // Whether a participle's lemma that fewer analysers give than another lemma of the form goes
  // after the form's plain readings (see Analyses::weigh_participles_by_analysers).
  bool participles_by_analysers = false;
};

// The words a spelling dictionary holds as entries of their own, lower-cased.
using Words = std::unordered_set<std::string>;
// The stem a spelling dictionary's entry names in its morphological fields, where the entry is a
// form of another word ("fortalte st:fortælle"), lower-cased.
using NamedStems = std::unordered_map<std::string, std::string>;

std::string choose_lemma(std::string_view form, const std::vector<Analysis>& analyses,
                         const FormCounts& forms_of_lemma = {}, const FormCounts& mentions = {},
                         const AnalyserOrder* analyser_order = nullptr, const Words& words = {},
                         const NamedStems& named_stems = {});

// Lower-cased forms with every analysis the sources give them.
class Analyses {
 public:
  void add(const std::string& form, Analysis analysis);
  const std::vector<Analysis>* find(const std::string& form) const;
  size_t size() const { return by_form_.size(); }
  // The number of forms each lemma has among the analyses.
  FormCounts forms_of_lemmas() const;
  // How often a source uses each word (lower-cased), where it says: the number of its entries
  // that hold the word.
  void mention(const std::string& word) { ++mentions_[word]; }
  const FormCounts& mentions() const { return mentions_; }
  // A word the spelling dictionary holds as an entry of its own (lower-cased), which goes before
  // a lemma it does not hold within a class of the analysers' order.
  void add_word(std::string word) { words_.insert(std::move(word)); }
  const Words& words() const { return words_; }
  // A participle's lemma that fewer analysers give than another lemma of the form goes after the
  // form's plain readings: it is mostly a rare verb's that one analyser adds (Italian "sorriso",
  // smile, is no longer "sorridere", "porto" no longer "porgere"). Call it before forms_to_order,
  // which then lists every form with a participle's reading beside another lemma's.
  void weigh_participles_by_analysers() { participles_by_analysers_ = true; }
  // A verb's readings go after those of an articled singular of another lemma where the spelling
  // is the verb's infinitive (Romanian "comanda", the command, before the verb "comanda"). Call it
  // before the analysers' order is added.
  void put_infinitives_after_articled_singulars() { infinitives_after_articled_singulars_ = true; }
  bool infinitives_after_articled_singulars() const { return infinitives_after_articled_singulars_; }
  // The stem the spelling dictionary names for one of its entries: it settles between the
  // lemmas the analyses give that entry as a form, not between those of a form hunspell leads to
  // a stem of the same spelling.
  void add_named_stem(std::string word, std::string stem) { named_stems_.emplace(std::move(word), std::move(stem)); }
  // The forms whose lemma is a choice among plain readings (the form itself, nouns, adjectives,
  // verbs, passives) of more than one lemma, where no source counts uses: those an analyser's own
  // order decides. In byte order.
  std::vector<std::string> forms_to_order() const;
  // The forms whose readings from a comparative's to another verb's passive carry more than one
  // lemma, and none is an auxiliary's, where no source counts uses, and where a lemma that
  // choose_lemma takes from a grammar is another than the one it chooses without: those an
  // analyser's constraint grammar may decide. In byte order; call it once the analysers' order is
  // added.
  std::vector<std::string> forms_for_grammars() const;
  // A verb's past tense (a reading tagged <past>) and its lemma, once each, which the lemmas of
  // verbs no analyser knows are found by.
  void add_past(const std::string& form, const std::string& lemma);
  void for_each_past(const std::function<void(const std::string&, const std::string&)>& take) const;
  // A verb's past tenses (readings tagged <past> or <pret>), by lemma, and whether it has some and
  // each is made on `start` and longer (Danish "filte" on "fil"): a weak verb's pasts made on its
  // imperative.
  void add_past_tense(const std::string& form, const std::string& lemma);
  bool has_past_made_on(const std::string& lemma, std::string_view start) const;
  // Drops each reading whose lemma is none of its own forms and which does not start with the
  // lemma's first letter, and the forms left with no reading: an entry whose stem its analyser
  // lost files bare endings as words (Russian "ель", "ли", "лей" as forms of "хмель", "ход" as
  // one of "отход"). add_order and add_grammar_lemma leave those readings out too. Returns the
  // forms that lost a reading, in byte order.
  std::vector<std::string> drop_endings_without_their_stem();
  // What the analysers read a form as, beyond its class: a definite article ("gli" as "il"), an
  // unstressed pronoun that is its own lemma ("gli", to him), or another word that is its own
  // lemma ("lo" as the neuter determiner).
  void note_definite_article(const std::string& form) { definite_articles_.insert(form); }
  void note_clitic_pronoun(const std::string& form) { clitic_pronouns_.insert(form); }
  void note_own_lemma_besides_pronoun(const std::string& form) { own_lemma_besides_pronoun_.insert(form); }
  // Drops the reading of a form as an unstressed pronoun of its own where the form is also a
  // definite article and no other reading keeps it as its own lemma: Italian "gli" is the article
  // in about three uses of four ("con gli argomenti", "tutti gli uomini"), and "il" is the lemma
  // of its other forms (la, le, i); "lo", also the neuter determiner, stays. add_order leaves the
  // reading out too. Returns the forms that lost it, in byte order.
  std::vector<std::string> drop_pronouns_spelt_like_articles();
  // Adds one analyser's readings of a form, in the order it gives them.
  void add_order(const std::string& form, const std::vector<Analysis>& readings);
  // Adds the lemma one analyser's grammar leaves a form; analysers add theirs in order.
  void add_grammar_lemma(const std::string& form, const std::string& lemma);
  const AnalyserOrder* order(const std::string& form) const;
  // Calls take(form) for every form, in no set order.
  void for_each_form(const std::function<void(const std::string&)>& take) const;
  // Calls take(form, chosen lemma) for every form, in byte order of the forms.
  void for_each_choice(const std::function<void(const std::string&, const std::string&)>& take) const;

 private:
  std::unordered_map<std::string, std::vector<Analysis>> by_form_;
  std::unordered_map<std::string, AnalyserOrder> order_;
  FormCounts mentions_;
  Words words_;
  NamedStems named_stems_;
  bool participles_by_analysers_ = false;
  bool infinitives_after_articled_singulars_ = false;
  std::unordered_set<std::string> definite_articles_, clitic_pronouns_, own_lemma_besides_pronoun_;
  std::set<std::pair<std::string, std::string>> dropped_;  // form, lemma
  std::set<std::pair<std::string, std::string>> past_;
  std::unordered_map<std::string, std::vector<std::string>> past_tenses_;
};

// Lemmas of verb forms no analyser knows, by analogy with the past tenses it does: a past tense
// and its verb share a start, and what follows it in each (Russian "по|шла", "по|йти") makes a
// pair of endings, as do the same endings with a few letters of the start before them ("о|шла",
// "о|йти"); the lemma of a verb with a past tense pairs its endings with themselves. An unknown
// form takes the pair of its longest ending that has one ("у|шла": "шла", "йти"), and its start
// with that pair's lemma ending ("уйти") is its lemma, where `is_word` takes that. A pair counts
// where its form ending has three letters or more, three forms or more show it, and more of the
// forms known that end in it have a verb's reading than have none; of an ending's pairs, the one
// most forms show (the first in byte order on a tie). An ending whose pair is itself, or a lemma
// `is_word` does not take, gives none.
class VerbAnalogies {
 public:
  static constexpr size_t kLetters = 3;
  static constexpr size_t kForms = 3;
  static constexpr size_t kContext = 3;
  explicit VerbAnalogies(const Analyses& analyses);
  // Whether any pair's form ending may end `form`: a quick test before lemma().
  bool may_match(std::string_view form) const;
  // None where that gives no word, or no ending after a start of at least one letter has a pair.
  std::optional<std::string> lemma(std::string_view form, const std::function<bool(const std::string&)>& is_word) const;

 private:
  // Each form ending with the lemma ending most forms show.
  std::unordered_map<std::string, std::string> lemma_endings_;
  size_t longest_ = 0;                     // the bytes of the longest form ending
  std::unordered_set<std::string> tails_;  // the last kLetters letters of every form ending
};

// Runs `program args...` and hands each line it prints to `take` as it comes (output that runs to
// hundreds of megabytes is never held whole); answers the exit status as waitpid gives it.
int for_each_output_line(const std::string& program, const std::vector<std::string>& args,
                         const std::function<void(std::string_view)>& take);

// Reports how far a long step has come, at most every few seconds.
using Progress = std::function<void(size_t done)>;

// Adds every single-word analysis of an Apertium analyser (`*.automorf.bin`, read through
// `lt-print`), and those of a verb joined to enclitic pronouns ("dímelo" = decir + me + lo) as
// the verb's. Other joined analyses (Spanish "del" = de + el) and multi-word entries are left
// out: their lemma is no one word.
void add_apertium_analyser(const std::string& bin, Analyses& out, const Progress& progress);

// Records, for each of `forms`, the readings the analyser gives it when it runs (`lt-proc`), in
// their order: the forms go through it once, one a line, written to `scratch_file`. A form that
// lt-proc reads as more than one word, or does not know, gets no order from it.
void add_apertium_order(const std::string& bin, const std::vector<std::string>& forms, const std::string& scratch_file,
                        Analyses& out);

// One line of lt-proc's output ("^form/lemma<tags>/lemma<tags>$") read into `out`'s order; false
// where the line is not one analysed word.
bool add_order_line(std::string_view line, Analyses& out);

// The programs an analyser's own disambiguation runs through, from its pair's mode file
// (`<pair dir>/../modes/<name>.mode` for `<pair dir>/<name>.automorf.bin`): the analyser, then
// the constraint grammars (`cg-proc`) that follow it, up to the first step of another kind (the
// statistical tagger, the translation). Each step is its program and arguments. Empty where there
// is no mode file, it does not start with this analyser, or no grammar follows it.
using Stages = std::vector<std::vector<std::string>>;
Stages disambiguation_stages(const std::string& bin);

// The same from a mode file's text, for the tests: `bin` is the analyser the first step must run.
Stages disambiguation_stages_of_mode(std::string_view mode, const std::string& bin);

// One line of the grammars' output: the form, lower-cased, and the one lemma its readings carry.
struct GrammarWord {
  std::string form;
  std::string lemma;
};

// Runs `stages` once over `forms`, each alone in a sentence on a line of its own ("form ."),
// written to `scratch_file`: the lemma left to each form the grammars read as one word and leave
// with readings of one lemma, in the order of their output. Safe to run for several analysers
// at once, each with its own scratch file.
std::vector<GrammarWord> run_apertium_grammars(const Stages& stages, const std::vector<std::string>& forms,
                                               const std::string& scratch_file);

// One line of that output ("^form/lemma<tags>/lemma<tags>$ ^./.<sent>$"). None where the line is
// not one known word followed by the sentence's end, or the readings left carry more than one
// lemma.
std::optional<GrammarWord> read_grammar_line(std::string_view line);

// Reads the same analyses from `lt-print` text (transitions "from<TAB>to<TAB>in<TAB>out<TAB>weight",
// final states "state<TAB>weight", sections separated by "--").
class AttReader {
 public:
  explicit AttReader(Analyses& out, const Progress& progress) : out_(out), progress_(progress) {}
  void line(std::string_view text);
  void finish();

 private:
  struct Arc {
    uint32_t to;
    uint32_t in;  // symbol number; 0 is epsilon
    uint32_t out;
  };
  void expand_section();
  void add_analysis(const std::string& surface, std::string_view analysis);
  uint32_t symbol(std::string_view text);

  Analyses& out_;
  Progress progress_;
  std::vector<std::string> symbols_{""};
  std::unordered_map<std::string, uint32_t> symbol_numbers_{{"", 0}};
  std::vector<std::vector<Arc>> arcs_;
  std::vector<char> final_;
  size_t expanded_ = 0;
};

// Adds the inflected forms that the German side of a German–English dictionary in the format of
// Debian's trans-de-en gives ("gehen {vi} | gehend | gegangen | er/sie geht | ich/er/sie ging |
// …", "Haus {n} | Häuser {pl}", "alt {adj} | älter | am ältesten"), with the person forms that
// follow from the past and subjunctive stems (ging: gingst, gingen, gingt) and the endings of an
// adjective (neu: neue, neuen). Counts how many lines use each German word as its mentions.
void add_german_inflections(const std::string& path, Analyses& out);

// One line of that dictionary, for the tests.
void add_german_inflection_line(std::string_view line, Analyses& out);

}  // namespace lemma_sources
