// Lemma packs written from word lists: the suffix rules and their byte thresholds, corrections
// over rules and pack, the registry's load counts and code normalisation, broken packs, and the
// lemma-to-forms index.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "japanese/japanese.h"
#include "japanese/lemma_table.h"
#include "japanese_fixtures.h"
#include "shell/unicode.h"
#include "support/run_program.h"

namespace japanese {
namespace {

using Pack = std::map<std::string, std::string>;

class Packs : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return tmp_.path() / "lemmas"; }
  std::shared_ptr<const LemmaTable> open(const std::string& code, const Pack& pack) {
    ja_test::write_pack(dir(), code, pack);
    return open_lemma_table(dir() / (code + ".fst"), dir() / (code + ".lemmas"), code);
  }
  test::TempDir tmp_;
};

struct RuleCase {
  const char* name;
  const char* lang;
  Pack pack;
  const char* form;
  std::optional<std::string> want;
};

const RuleCase kRuleCases[] = {
    // Portuguese and Spanish: the bare stem first, then the -o form of an -amente adverb.
    {"PtStem", "pt", {{"feliz", "feliz"}}, "felizmente", "feliz"},
    {"PtAmenteToO", "pt", {{"lento", "lento"}}, "lentamente", "lento"},
    {"PtCorrectionBeatsRule", "pt", {{"rapido", "rapido"}}, "rapidamente", "rápido"},
    // Portuguese des- before a dropped h: the prefixed verb, where the pack holds it.
    {"PtDesKeptBeforeDroppedH",
     "pt",
     {{"desabilita", "habilitar"}, {"desabilitar", "habilitar"}},
     "desabilita",
     "desabilitar"},
    // Portuguese absolute superlatives the pack keeps as themselves: an adjective with a plural.
    {"PtSuperlativeAccentOnStem", "pt", {{"rápido", "rápido"}, {"rápidos", "rápido"}}, "rapidíssimo", "rápido"},
    {"PtSuperlativeInIlimo", "pt", {{"fácil", "fácil"}, {"fáceis", "fácil"}}, "facílimas", "fácil"},
    {"PtSuperlativeStemInC", "pt", {{"feliz", "feliz"}, {"felizes", "feliz"}}, "felicíssimo", "feliz"},
    {"PtSuperlativeBareStemInL", "pt", {{"útil", "útil"}, {"úteis", "útil"}}, "utilíssimo", "útil"},
    {"PtSuperlativeWithoutPlural", "pt", {{"amico", "amico"}}, "amicíssimo", std::nullopt},
    {"PtSuperlativePackLemmaFirst",
     "pt",
     {{"lentíssimo", "lentar"}, {"lento", "lento"}, {"lentos", "lento"}},
     "lentíssimo",
     "lentar"},
    // Portuguese plurals of a word the corrections keep against the pack's lemma of both.
    {"PtPluralOfKeptWord", "pt", {{"resultado", "resultar"}, {"resultados", "resultar"}}, "resultados", "resultado"},
    {"PtPluralOfKeptWordLedElsewhere",
     "pt",
     {{"resultado", "resultar"}, {"resultados", "resultadar"}},
     "resultados",
     "resultadar"},
    {"EsPluralOfKeptNounInIdo",
     "es",
     {{"contenido", "contener"}, {"contenidos", "contener"}},
     "contenidos",
     "contenido"},
    {"EsPluralOfKeptWordInAsStaysWithPack",
     "es",
     {{"llamada", "llamar"}, {"llamadas", "llamar"}},
     "llamadas",
     "llamar"},
    {"PtDesWordUnknown", "pt", {{"desabilita", "habilitar"}}, "desabilita", "habilitar"},
    {"PtDesOnlyBeforeH", "pt", {{"desfaz", "fazer"}, {"desazer", "x"}}, "desfaz", "fazer"},
    {"EsDiminutiveO", "es", {{"perro", "perro"}}, "perrito", "perro"},
    {"EsDiminutiveA", "es", {{"casa", "casa"}}, "casita", "casa"},
    {"EsRuleBeforePack", "es", {{"de", "de"}, {"demente", "demente"}}, "demente", "de"},
    {"EsCandidateMustBeOwnLemma", "es", {{"perro", "perra"}}, "perrito", std::nullopt},
    // French: -amment/-emment, then -ment with the stem's own pack lemma.
    {"FrMent", "fr", {{"lent", "lent"}}, "lentement", "lent"},
    {"FrStemLemma", "fr", {{"heureuse", "heureux"}}, "heureusement", "heureux"},
    {"FrAmment", "fr", {{"courant", "courant"}}, "couramment", "courant"},
    {"FrShorterStemWins", "fr", {{"vrai", "vrai"}, {"vraie", "vrai2"}}, "vraiement", "vrai"},
    // A noun in -ment, which has a plural, is the pack's: no adverb's stem.
    {"FrNounInMent", "fr", {{"moment", "moment"}, {"moments", "moment"}, {"mo", "mo"}}, "moment", "moment"},
    {"FrNounInMentStemIsVerb",
     "fr",
     {{"téléchargement", "téléchargement"}, {"téléchargements", "téléchargement"}, {"télécharge", "télécharger"}},
     "téléchargement",
     "téléchargement"},
    {"FrAdverbInMentPluralOfAnother", "fr", {{"lent", "lent"}, {"lentements", "x"}}, "lentement", "lent"},
    // A form in -é or -ée after l' or d' is a noun, not the participle the pack reads.
    {"FrParticipleAfterArticle", "fr", {{"entrée", "entrer"}}, "l'entrée", "entrée"},
    {"FrParticipleAfterDe", "fr", {{"été", "être"}}, "d’été", "été"},
    {"FrArticleFormInPack", "fr", {{"l'aimé", "aimer"}, {"aimé", "aimer"}}, "l'aimé", "aimé"},
    {"FrVerbAfterPronoun", "fr", {{"aime", "aimer"}}, "l'aime", "aimer"},
    {"FrParticipleAfterOtherElision", "fr", {{"aimé", "aimer"}}, "qu'aimé", "aimer"},
    // Italian: the -o form, then stem + e (the whole adjective before its truncated form), then the
    // stem's lemma.
    {"ItAmenteToO", "it", {{"rapido", "rapido"}}, "rapidamente", "rapido"},
    {"ItAmenteToParticipleAdjective",
     "it",
     {{"corretto", "correggere"}, {"corretta", "correggere"}},
     "correttamente",
     "corretto"},
    {"ItStemPlusE", "it", {{"finale", "finale"}}, "finalmente", "finale"},
    {"ItStemLemma", "it", {{"felic", "felice"}}, "felicmente", "felice"},
    {"ItWholeAdjectiveBeforeTruncatedStem", "it", {{"real", "real"}, {"reale", "reale"}}, "realmente", "reale"},
    {"DeErweise", "de", {{"glücklich", "glücklich"}}, "glücklicherweise", "glücklich"},
    // German separable verbs with "zu" inside: the verb with its part, before the pack's reading.
    {"DeZuInfinitive", "de", {{"einhängen", "einhängen"}, {"hängen", "hängen"}}, "einzuhängen", "einhängen"},
    {"DeZuInfinitiveBeforePack",
     "de",
     {{"auszuführen", "verrichten"}, {"ausführen", "ausführen"}, {"führen", "führen"}},
     "auszuführen",
     "ausführen"},
    {"DeZuInfinitiveOfZuVerb", "de", {{"zugreifen", "zugreifen"}, {"greifen", "greifen"}}, "zuzugreifen", "zugreifen"},
    {"DeZuInfinitiveOfHinzuVerb",
     "de",
     {{"hinzufügen", "hinzufügen"}, {"hinfügen", "hinfügen"}, {"fügen", "fügen"}},
     "hinzuzufügen",
     "hinzufügen"},
    {"DeHinzuIsAPartOfItsOwn",
     "de",
     {{"hinzufügen", "hinzufügen"}, {"hinfügen", "hinfügen"}, {"fügen", "fügen"}},
     "hinzufügen",
     "hinzufügen"},
    {"DeZuInfinitiveVerbMustBeOwn",
     "de",
     {{"abzufragen", "abzufragen"}, {"abfragen", "abfragen"}, {"fragen", "frage"}},
     "abzufragen",
     "abzufragen"},
    // German and Dutch compounds the pack lacks: the head's lemma behind the unchanged front.
    {"DeCompoundHead", "de", {{"block", "block"}, {"geräte", "gerät"}}, "blockgeräte", "blockgerät"},
    {"DeCompoundLongestTail",
     "de",
     {{"makro", "makro"}, {"dateien", "datei"}, {"eien", "ei"}},
     "makrodateien",
     "makrodatei"},
    {"DeCompoundLinkingS",
     "de",
     {{"auslagerung", "auslagerung"}, {"speichers", "speicher"}},
     "auslagerungsspeichers",
     "auslagerungsspeicher"},
    {"DeCompoundVerbStemFront", "de", {{"lesen", "lesen"}, {"zeichens", "zeichen"}}, "lesezeichens", "lesezeichen"},
    {"DeCompoundFrontNoWord", "de", {{"geräte", "gerät"}}, "xyzgeräte", std::nullopt},
    {"DeCompoundFrontTooShort", "de", {{"ab", "ab"}, {"geräte", "gerät"}}, "abgeräte", std::nullopt},
    {"DeCompoundTailTooShort", "de", {{"stau", "stau"}, {"see", "see"}}, "stausee", std::nullopt},
    {"DeCompoundHeadLemmaStartsAlike",
     "de",
     {{"vertrauen", "vertrauen"}, {"sanker", "sinken"}, {"anker", "anker"}},
     "vertrauensanker",
     "vertrauensanker"},
    {"DeCompoundHeadWithUmlaut", "de", {{"bauer", "bauer"}, {"häuser", "haus"}}, "bauerhäuser", "bauerhaus"},
    {"DeCompoundNounInE", "de", {{"fehler", "fehler"}, {"suche", "suchen"}}, "fehlersuche", "fehlersuche"},
    {"DeCompoundTailIsASuffix", "de", {{"benutzer", "benutzer"}, {"innen", "innen"}}, "benutzerinnen", std::nullopt},
    {"DeCompoundPackFirst", "de", {{"blockgeräte", "blockgeräte"}, {"geräte", "gerät"}}, "blockgeräte", "blockgeräte"},
    {"DeHyphenatedCompound", "de", {{"adressen", "adresse"}}, "e-mail-adressen", "e-mail-adresse"},
    {"DeHyphenatedCompoundOfACompound",
     "de",
     {{"block", "block"}, {"geräte", "gerät"}},
     "usb-blockgeräte",
     "usb-blockgerät"},
    {"DeHyphenUnknownHead", "de", {{"mail", "mail"}}, "e-mail-adrexxen", std::nullopt},
    {"NlCompoundHead", "nl", {{"uitvoer", "uitvoer"}, {"bestanden", "bestand"}}, "uitvoerbestanden", "uitvoerbestand"},
    // Dutch verbs the pack files under a stem or a noun: the infinitive.
    {"NlEerenVerbForm",
     "nl",
     {{"controleert", "controleer"}, {"controleer", "controleer"}, {"controleren", "controleren"}},
     "controleert",
     "controleren"},
    {"NlBareEerFormKept", "nl", {{"keer", "keer"}, {"keren", "keren"}}, "keer", "keer"},
    {"NlInfinitiveNotTheNoun", "nl", {{"gebruiken", "gebruik"}, {"gebruikt", "gebruiken"}}, "gebruiken", "gebruiken"},
    {"NlPluralOfANounKept", "nl", {{"katten", "kat"}, {"katt", "katt"}}, "katten", "kat"},
    {"NlCompoundHeadCorrected",
     "nl",
     {{"controle", "controle"}, {"sommen", "simmen"}},
     "controlesommen",
     "controlesom"},
    {"NlCompoundTailIsASuffix", "nl", {{"vergelijk", "vergelijken"}, {"baar", "baren"}}, "vergelijkbaar", std::nullopt},
    {"CompoundsOnlyInGermanicLanguages", "fi", {{"block", "block"}, {"geräte", "gerät"}}, "blockgeräte", std::nullopt},
    // Danish, Norwegian and Swedish compounds: the head is a noun, read through the corrections,
    // never a verb's form but an agent noun's.
    {"DaCompoundHead", "da", {{"maskin", "maskin"}, {"navnet", "navn"}}, "maskinnavnet", "maskinnavn"},
    {"DaCompoundHeadCorrectedNotVerb",
     "da",
     {{"kil", "kil"},
      {"kilde", "kilde"},
      {"defiler", "defilere"},
      {"defilere", "defilere"},
      {"defilerende", "defilere"},
      {"filer", "file"}},
     "kildefiler",
     "kildefil"},
    {"NbCompoundAgentNoun",
     "nb",
     {{"super", "super"}, {"bruker", "bruke"}, {"bruke", "bruke"}, {"brukende", "bruke"}},
     "superbruker",
     "superbruker"},
    {"NbCompoundParticipleNoHead",
     "nb",
     {{"komma", "komma"}, {"separert", "separere"}, {"separere", "separere"}, {"separerende", "separere"}},
     "kommaseparert",
     std::nullopt},
    {"DaCompoundAdjectiveInTNoHead", "da", {{"efter", "efter"}, {"fuldt", "fuld"}}, "efterfuldt", std::nullopt},
    {"SvCompoundAgentNounInAre", "sv", {{"sid", "sid"}, {"visare", "vis"}}, "sidvisare", "sidvisare"},
    // A plural in -or is a noun's, also where the pack holds a verb spelt like the noun in -a.
    {"SvCompoundPluralInOr",
     "sv",
     {{"kontroll", "kontroll"}, {"summor", "summa"}, {"summa", "summa"}, {"summande", "summa"}},
     "kontrollsummor",
     "kontrollsumma"},
    {"SvCompoundDefinitePluralInOrna",
     "sv",
     {{"kontroll", "kontroll"}, {"summorna", "summa"}, {"summa", "summa"}, {"summande", "summa"}},
     "kontrollsummorna",
     "kontrollsumma"},
    {"NbHyphenImperative",
     "nb",
     {{"skaler", "skalere"}, {"skalere", "skalere"}, {"skalerende", "skalere"}},
     "auto-skaler",
     "auto-skalere"},
    {"NbHyphenEndingIsNoWord", "nb", {{"er", "være"}}, "fifo-er", std::nullopt},
    // A correction reading a word as its verb's imperative ("bruk" → "bruke") holds for that
    // spelling alone: not for the noun's forms the pack files under it, nor for a compound's head.
    {"NbImperativeCorrectionNotForTheNounsForms", "nb", {{"bruk", "bruk"}, {"bruken", "bruk"}}, "bruken", "bruk"},
    {"NbImperativeCorrectionItself", "nb", {{"bruk", "bruk"}}, "bruk", "bruke"},
    {"NbCompoundHeadNotAnImperative", "nb", {{"blokk", "blokk"}, {"bruk", "bruk"}}, "blokkbruk", "blokkbruk"},
    {"DaHyphenHeadNotAnImperative", "da", {{"aktiver", "aktivum"}}, "it-aktiver", "it-aktivum"},
    // English: only after the pack, against any key.
    {"EnLy", "en", {{"quick", "quick"}}, "quickly", "quick"},
    {"EnIly", "en", {{"happy", "happy"}}, "happily", "happy"},
    {"EnBly", "en", {{"possible", "possible"}}, "possibly", "possible"},
    {"EnAnyKeyCounts", "en", {{"quick", "fast"}}, "quickly", "quick"},
    {"EnPackFirst", "en", {{"ear", "ear"}, {"early", "early"}}, "early", "early"},
    {"EnRulesOnlyForEnglish", "de", {{"quick", "quick"}}, "quickly", std::nullopt},
    {"EnCorrection", "en", {{"ground", "grind"}}, "ground", "ground"},
    {"EsCorrection", "es", {{"son", "son"}}, "son", "ser"},
    {"NbNeuterArticleNotEte", "nb", {{"et", "ete"}}, "et", "en"},
    // Frequent words the packs file under another word of that spelling or under a verb.
    {"DeEtwasNotEtwa", "de", {{"etwas", "etwa"}}, "etwas", "etwas"},
    {"DeBackendsNotBacken", "de", {{"backends", "backends"}}, "backends", "backend"},
    {"DaFilerNotFile", "da", {{"filer", "file"}}, "filer", "fil"},
    {"DaSåTheAdverb", "da", {{"så", "se"}}, "så", "så"},
    {"NbNårNotNå", "nb", {{"når", "nå"}}, "når", "når"},
    {"SvBortNotBöra", "sv", {{"bort", "böra"}}, "bort", "bort"},
    {"NlGegevensTheNoun", "nl", {{"gegevens", "geven"}}, "gegevens", "gegeven"},
    {"EnPassedNotPasse", "en", {{"passed", "passe"}}, "passed", "pass"},
    {"RuAllNotWeight", "ru", {{"все", "вес"}}, "все", "весь"},
    {"CorrectionOfTheLemma", "pl", {{"ludzi", "ludzie"}}, "ludzi", "człowiek"},
    // English contractions and possessives: the word before them, whatever the pack holds for
    // the whole form; four contractions change their verb.
    {"EnNot", "en", {{"did", "do"}}, "didn't", "do"},
    {"EnNotBeforePack", "en", {{"is", "be"}, {"isn't", "isn't"}}, "isn't", "be"},
    {"EnNotChangesVerb", "en", {{"won", "win"}}, "won't", "will"},
    {"EnPossessive", "en", {{"children", "child"}, {"children's", "children"}}, "children's", "child"},
    {"EnPluralPossessive", "en", {{"dogs", "dog"}}, "dogs'", "dog"},
    {"EnTypographicPossessive", "en", {{"children", "child"}}, "children’s", "child"},
    // German "'s" ("es", "das", a name's genitive) and Czech "-li" ("if"): the word before them,
    // as it stands where the pack lacks it; in no other language.
    {"DeEsClitic", "de", {{"geht", "gehen"}, {"geht's", "geht's"}}, "geht's", "gehen"},
    {"DeEsCliticTypographic", "de", {{"gibt", "geben"}}, "gibt’s", "geben"},
    {"DeGenitiveOfAName", "de", {{"haus", "haus"}}, "murphy's", "murphy"},
    {"CsIfClitic", "cs", {{"má", "mít"}}, "má-li", "mít"},
    {"CsIfCliticUnknownVerb", "cs", {{"má", "mít"}}, "ztratí-li", "ztratí"},
    {"CsOnlyAfterAHyphen", "cs", {{"smá", "smát"}}, "smáli", std::nullopt},
    {"EsNoGermanClitic", "es", {{"geht", "gehen"}}, "geht's", std::nullopt},
    // French and Italian elided words and French hyphenated pronouns, after the pack: the word
    // that carries them, with typographic apostrophes too.
    {"FrElidedArticle", "fr", {{"homme", "homme"}}, "l'homme", "homme"},
    {"FrElidedPronoun", "fr", {{"appelle", "appeler"}}, "m'appelle", "appeler"},
    {"FrLongElidedWord", "fr", {{"ici", "ici"}}, "jusqu'ici", "ici"},
    {"FrElidedBeforeY", "fr", {{"y", "y"}}, "j'y", "y"},
    {"FrElidedBeforeAccentedVowel", "fr", {{"île", "île"}}, "presqu'île", "île"},
    {"FrElidedBeforeLigature", "fr", {{"œil", "œil"}}, "l'œil", "œil"},
    // Elision comes only before a vowel or a mute h: English contractions in French or Italian
    // text are not read as an elided word before "t" or "m".
    {"FrNoElisionBeforeConsonant", "fr", {{"t", "t'"}}, "doesn't", std::nullopt},
    {"FrNoElisionBeforeConsonantTypographic", "fr", {{"m", "m'"}}, "i’m", std::nullopt},
    {"ItNoElisionBeforeConsonant", "it", {{"t", "t"}}, "don't", std::nullopt},
    {"FrPackFirst", "fr", {{"aujourd'hui", "aujourd'hui"}, {"hui", "hui"}}, "aujourd'hui", "aujourd'hui"},
    {"FrNoElisionPastSevenBytes", "fr", {{"hui", "hui"}}, "aujourdd'hui", std::nullopt},
    {"FrElidedUnknownWord", "fr", {{"homme", "homme"}}, "j'hommx", std::nullopt},
    {"FrSubjectPronoun", "fr", {{"faisiez", "faire"}}, "faisiez-vous", "faire"},
    {"FrEuphonicT", "fr", {{"va", "aller"}}, "va-t-il", "aller"},
    {"FrTwoPronouns", "fr", {{"donne", "donner"}}, "donne-le-moi", "donner"},
    {"FrElidedPronounAfterHyphen", "fr", {{"va", "aller"}}, "va-t'en", "aller"},
    {"FrHyphenWithoutPronoun", "fr", {{"peut", "pouvoir"}}, "peut-être", std::nullopt},
    {"ItTypographicApostrophe", "it", {{"uomo", "uomo"}}, "l’uomo", "uomo"},
    {"ItElidedBeforeVerb", "it", {{"è", "essere"}}, "c'è", "essere"},
    // Italian's list holds elided forms as words of their own: the word after the elision first,
    // where the pack knows it.
    {"ItElidedBeforeWholeWord", "it", {{"c'è", "c'è"}, {"è", "essere"}}, "c'è", "essere"},
    {"ItElidedBeforeWholeTypographic", "it", {{"dov'è", "dov'è"}, {"è", "essere"}}, "dov’è", "essere"},
    {"ItWholeWordWhereTheRestIsUnknown", "it", {{"c'èx", "c'èx"}}, "c'èx", "c'èx"},
    // An Italian word the pack lacks after an elided article: the word as written.
    {"ItUnknownWordAfterArticle", "it", {{"uomo", "uomo"}}, "dell'array", "array"},
    {"ItUnknownWordAfterTypographicArticle", "it", {{"uomo", "uomo"}}, "l’host", "host"},
    {"ItNoArticleBeforeApostrophe", "it", {{"uomo", "uomo"}}, "b'elanna", std::nullopt},
    // A French word the pack lacks after the elided article or "de": the word as written.
    {"FrUnknownWordAfterArticle", "fr", {{"homme", "homme"}}, "l'array", "array"},
    {"FrUnknownWordAfterTypographicDe", "fr", {{"homme", "homme"}}, "d’inœud", "inœud"},
    {"FrWholeWordBeforeElision", "fr", {{"quelqu'un", "quelqu'un"}, {"un", "un"}}, "quelqu'un", "quelqu'un"},
    {"ItNoHyphenatedPronouns", "it", {{"dica", "dire"}}, "dica-mi", std::nullopt},
    {"NoElisionElsewhere", "uk", {{"ясо", "ясо"}}, "м'ясо", std::nullopt},
    // Typographic and letter apostrophes read as the plain one, after the form as written.
    {"UkRightQuote", "uk", {{"м'яса", "м'ясо"}}, "м’яса", "м'ясо"},
    {"UkLetterApostrophe", "uk", {{"м'яса", "м'ясо"}}, "мʼяса", "м'ясо"},
    {"TypographicKeyAsWritten", "uk", {{"м’яса", "x"}, {"м'яса", "y"}}, "м’яса", "x"},
    // Romanian's cedilla letters read as the comma-below ones, after the form as written.
    {"RoCedillaReadAsComma", "ro", {{"octeților", "octet"}}, "octeţilor", "octet"},
    {"RoCedillaKeyAsWritten", "ro", {{"ţară", "x"}, {"țară", "y"}}, "ţară", "x"},
    // Romanian loanwords headed by their form with the article joined by a hyphen: the bare word.
    {"RoHyphenatedArticleDropped",
     "ro",
     {{"scanner", "scanner-ul"}, {"scanner-ul", "scanner-ul"}},
     "scanner",
     "scanner"},
    {"RoHyphenatedArticleOfAForm", "ro", {{"tab", "tab"}, {"tab-ului", "tab-ul"}}, "tab-ului", "tab"},
    {"RoHyphenatedArticleBareUnknown", "ro", {{"release-ul", "release-ul"}}, "release-ul", "release-ul"},
    // A Romance word run onto a number with a hyphen ("adresă-2", "usado-1"): the word's lemma.
    {"RoWordBeforeTrailingHyphen", "ro", {{"adresă", "adresă"}}, "adresă-", "adresă"},
    {"EsFormBeforeTrailingHyphen", "es", {{"usado", "usar"}}, "usado-", "usar"},
    {"TrailingHyphenUnknownWord", "pt", {{"botão", "botão"}}, "utf-", std::nullopt},
    {"TrailingDoubleHyphenStays", "it", {{"lista", "lista"}}, "lista--", std::nullopt},
    {"HyphenatedArticleOnlyInRomanian", "pt", {{"scanner", "scanner-ul"}}, "scanner", "scanner-ul"},
    {"CedillaOnlyInRomanian", "tr", {{"kuș", "kuș"}}, "kuş", std::nullopt},
    // Greek in capitals, without accents: the spellings with one, where they agree on a lemma;
    // a dialytika for an accent on the vowel before it.
    {"ElCapitalsWithoutAccent", "el", {{"αρχείου", "αρχείο"}}, "αρχειου", "αρχείο"},
    {"ElDialytikaAfterAccent", "el", {{"ρολόι", "ρολόι"}}, "ρολοϊ", "ρολόι"},
    {"ElAccentOnDialytika", "el", {{"καΐκι", "καΐκι"}}, "καϊκι", "καΐκι"},
    {"ElSpellingsDisagree", "el", {{"πότε", "πότε"}, {"ποτέ", "ποτέ"}}, "ποτε", std::nullopt},
    {"ElAccentedFormNotRetried", "el", {{"πότε", "πότε"}}, "ποτέ", std::nullopt},
    {"AccentRetryOnlyInGreek", "ru", {{"ά", "ά"}}, "α", std::nullopt},
    // Czech nouns in -ost that the pack files under their adjective: the noun, where the pack
    // knows it and files it under the same word; otherwise the pack's lemma.
    {"CsOstNounOfAnOblique", "cs", {{"činnostmi", "činný"}, {"činnost", "činný"}}, "činnostmi", "činnost"},
    {"CsOstNounItself", "cs", {{"místnost", "místní"}}, "místnost", "místnost"},
    {"CsOstNounUnknown", "cs", {{"radosti", "radostný"}}, "radosti", "radostný"},
    {"CsOstNounOfAnotherWord", "cs", {{"hosti", "host"}, {"host", "hostit"}}, "hosti", "host"},
    // Greek genitives the pack keeps as their own lemma: the noun in -η, where the pack holds it
    // as its own lemma, its accent placed again for the learned -εως.
    {"ElLearnedGenitive",
     "el",
     {{"συγκρούσεως", "συγκρούσεως"}, {"σύγκρουση", "σύγκρουση"}},
     "συγκρούσεως",
     "σύγκρουση"},
    {"ElGenitiveOfANounInSi",
     "el",
     {{"καταχώρησης", "καταχώρησης"}, {"καταχώρηση", "καταχώρηση"}},
     "καταχώρησης",
     "καταχώρηση"},
    {"ElNounInSiFiledElsewhere", "el", {{"εκτέλεσης", "εκτέλεσης"}, {"εκτέλεση", "εκτελώ"}}, "εκτέλεσης", "εκτέλεσης"},
    {"ElMasculineInIsKept", "el", {{"χειριστής", "χειριστής"}, {"χειριστή", "χειριστή"}}, "χειριστής", "χειριστής"},
    {"ElGenitiveOnlyInGreek", "ru", {{"θέσεως", "θέσεως"}, {"θέση", "θέση"}}, "θέσεως", "θέσεως"},
    {"CsOstOnlyInCzech", "sk", {{"možnosti", "možný"}, {"možnost", "možný"}}, "možnosti", "možný"},
    // Text not in composed form: Greek's oxia vowels, combining accents.
    {"ElOxiaReadAsTonos", "el", {{"αριθμό", "αριθμός"}}, "αριθμ\u1f79", "αριθμός"},
    {"CombiningAccentComposed", "fr", {{"été", "être"}}, "e\u0301te\u0301", "être"},
    // Ukrainian lemmas lose their stress marks; Russian ones keep them.
    {"UkStressRemoved", "uk", {{"слова", "сло\xCC\x81во"}}, "слова", "слово"},
    {"RuStressKept", "ru", {{"слова", "сло\xCC\x81во"}}, "слова", "сло\xCC\x81во"},
    {"InvalidUtf8LemmaIsNotFound", "fi", {{"talo", "\xFF\xFE"}}, "talo", std::nullopt},
    {"EmptyFormNotFound", "fi", {{"a", "a"}}, "", std::nullopt},
    // Portuguese nouns made on a verb that the pack files under it: the noun in the
    // singular where the pack holds it, but not a verb's first person in -mento.
    {"PtVerbalNounPlural", "pt", {{"mapeamentos", "mapear"}, {"mapeamento", "mapear"}}, "mapeamentos", "mapeamento"},
    {"PtVerbalNounInCao", "pt", {{"inicialização", "inicializar"}}, "inicialização", "inicialização"},
    {"PtVerbalNounFirstPersonKept", "pt", {{"experimento", "experimentar"}}, "experimento", "experimentar"},
    {"PtVerbalNounSingularUnknown", "pt", {{"coleções", "colecionar"}}, "coleções", "colecionar"},
    {"VerbalNounOnlyInPortuguese", "es", {{"mapeamento", "mapear"}}, "mapeamento", "mapear"},
    // Romanian pronouns joined with a hyphen: the word before them, unless the pack reads the
    // whole; an article after a preposition and other hyphens are no such pronoun.
    {"RoPronounAfterHyphen", "ro", {{"să", "să"}}, "să-l", "să"},
    {"RoPackReadingOfWholeFirst", "ro", {{"anulându", "anulându"}, {"anulându-le", "anula"}}, "anulându-le", "anula"},
    {"RoArticleAfterPreposition", "ro", {{"într", "într"}}, "într-o", std::nullopt},
    {"RoHyphenBeforeAnotherWord", "ro", {{"e", "e"}}, "e-mail", std::nullopt},
    {"PronounAfterHyphenOnlyInRomanian", "pt", {{"să", "să"}}, "să-l", std::nullopt},
    // A Romanian feminine the pack keeps as its own lemma: the masculine, where the pack leads the
    // feminine plural to it; a noun's plural leads to the noun, a word in -ică stays.
    {"RoFeminineToMasculine",
     "ro",
     {{"partajată", "partajată"}, {"partajat", "partajat"}, {"partajate", "partajat"}},
     "partajată",
     "partajat"},
    {"RoNounInAKeptFeminine", "ro", {{"bară", "bară"}, {"bar", "bar"}, {"bare", "bară"}}, "bară", "bară"},
    {"RoNounInIcaKept",
     "ro",
     {{"gramatică", "gramatică"}, {"gramatic", "gramatic"}, {"gramatice", "gramatic"}},
     "gramatică",
     "gramatică"},
    {"RoFeminineThePackLeadsElsewhere",
     "ro",
     {{"lucrată", "lucra"}, {"lucrat", "lucrat"}, {"lucrate", "lucrat"}},
     "lucrată",
     "lucra"},
    // German, Dutch, Danish, Norwegian, Swedish and English: a Dutch -eer imperative goes to its
    // -eren verb where the pack files the third person under the stem (a noun of that spelling
    // stays: NlBareEerFormKept).
    {"NlEerImperative",
     "nl",
     {{"controleer", "controleer"}, {"controleert", "controleer"}, {"controleren", "controleren"}},
     "controleer",
     "controleren"},
    // Dutch participles of -eren verbs the pack keeps as headwords: the verb, also after the
    // diaeresis; one the corrections keep as an adjective stays, with its inflected forms.
    {"NlErenParticiple",
     "nl",
     {{"gecodeerde", "gecodeerd"}, {"codeert", "codeer"}, {"coderen", "coderen"}},
     "gecodeerde",
     "coderen"},
    {"NlErenParticipleAfterDiaeresis",
     "nl",
     {{"geïnstalleerd", "geïnstalleerd"}, {"installeert", "installeer"}, {"installeren", "installeren"}},
     "geïnstalleerd",
     "installeren"},
    {"NlErenParticipleWithoutVerb",
     "nl",
     {{"gecodeerd", "gecodeerd"}, {"coderen", "coderen"}},
     "gecodeerd",
     "gecodeerd"},
    {"NlParticipleAdjectiveKept",
     "nl",
     {{"gedetailleerde", "gedetailleerd"}, {"detailleert", "detailleer"}, {"detailleren", "detailleren"}},
     "gedetailleerde",
     "gedetailleerd"},
    // German in the spelling before 1996: ß at the end or before a consonant read as ss, where the
    // pack leads that spelling to another word; not between vowels, nor where ss is a headword.
    {"DeOldSpelling", "de", {{"muß", "muß"}, {"muss", "müssen"}}, "muß", "müssen"},
    {"DeOldSpellingBeforeConsonant",
     "de",
     {{"hässlich", "hässlich"}, {"hässliche", "hässlich"}},
     "häßliche",
     "hässlich"},
    {"DeSharpSBetweenVowelsKept", "de", {{"massen", "masse"}}, "maßen", std::nullopt},
    {"DeOldSpellingOfAHeadwordKept", "de", {{"daß", "daß"}, {"dass", "dass"}}, "daß", "daß"},
    // A quote or genitive apostrophe after a word: the word's lemma, or the word as it stands.
    {"NlApostropheAfterAWord", "nl", {{"gebruikers", "gebruiker"}}, "gebruikers'", "gebruiker"},
    {"DeApostropheAfterAnUnknownWord", "de", {{"a", "a"}}, "invocation'", "invocation"},
    {"EsClosingQuoteAfterAWord", "es", {{"errores", "error"}}, "errores'", "error"},
    {"UkClosingQuoteAfterAWord", "uk", {{"команди", "команда"}}, "команди'", "команда"},
    {"ElElidedWordKeepsItsApostrophe", "el", {{"απ", "απ"}}, "απ'", std::nullopt},
    {"ElClosingQuoteAfterAVowel", "el", {{"συντόμευση", "συντόμευση"}}, "συντόμευση'", "συντόμευση"},
    {"ElClosingQuoteAfterFinalSigma", "el", {{"εισαγωγής", "εισαγωγή"}}, "εισαγωγής'", "εισαγωγή"},
    // Frequent homographs: the word running text means; the forms of the other word keep theirs.
    {"DeMachtTheVerb", "de", {{"macht", "macht"}}, "macht", "machen"},
    {"DeMaechteStayWithMacht", "de", {{"mächte", "macht"}}, "mächte", "macht"},
    {"DeLastNotLesen", "de", {{"last", "lesen"}}, "last", "last"},
    {"NlVoerNotVaren", "nl", {{"voer", "varen"}}, "voer", "voeren"},
    {"DaKontrollerTheImperative", "da", {{"kontroller", "kontrol"}}, "kontroller", "kontrollere"},
    {"DaLavImperativeNotForTheAdjective", "da", {{"lavere", "lav"}}, "lavere", "lav"},
    {"NbSkalletTheShell", "nb", {{"skallet", "skalle"}}, "skallet", "skall"},
    {"NbSkalledeNotTheShell", "nb", {{"skallede", "skallet"}}, "skallede", "skallet"},
    {"SvYtterligareNotYtterlig", "sv", {{"ytterligare", "ytterlig"}}, "ytterligare", "ytterligare"},
    {"EnItsThePossessive", "en", {{"its", "it"}}, "its", "its"},
    {"EnBetterTheAdjective", "en", {{"better", "well"}}, "better", "good"},
    {"EnBetteredTheVerb", "en", {{"bettered", "better"}}, "bettered", "better"},
    {"EnRemovedTheVerb", "en", {{"removed", "removed"}}, "removed", "remove"},
    // French unit symbols with an SI prefix, which the pack leads to the bare unit: the symbol as
    // written, its prefix one letter of one or more bytes; not a clitic after a hyphen.
    {"FrPrefixedUnitKept", "fr", {{"dev", "ev"}}, "dev", "dev"},
    {"FrPrefixOfTwoBytes", "fr", {{"µs", "s"}}, "µs", "µs"},
    {"FrCliticAfterHyphenNoUnit", "fr", {{"-là", "là"}}, "-là", "là"},
    {"PrefixedUnitOnlyInFrench", "es", {{"dev", "ev"}}, "dev", "ev"},
    // A form the pack files under an Italian word's cut form ("alcun") takes the corrections'
    // word for it.
    {"ItFormOfACutWord", "it", {{"alcune", "alcun"}}, "alcune", "alcuno"},
    // German, Dutch, Danish, Norwegian and Swedish: a compound whose front is two words takes its
    // head's lemma where no front of one word is found, but not a verb's or a short tail's.
    {"DeCompoundFrontOfTwoWords",
     "de",
     {{"abbild", "abbild"}, {"übertragung", "übertragung"}, {"befehle", "befehl"}},
     "abbildübertragungsbefehle",
     "abbildübertragungsbefehl"},
    {"DaCompoundFrontOfTwoWords",
     "da",
     {{"system", "system"}, {"gruppe", "gruppe"}, {"databasen", "database"}},
     "systemgruppedatabasen",
     "systemgruppedatabase"},
    {"DeNoVerbHeadBehindTwoWords",
     "de",
     {{"milch", "milch"}, {"reis", "reis"}, {"kauer", "kauern"}},
     "milchreiskauer",
     std::nullopt},
    {"SvNoShortHeadBehindTwoWords",
     "sv",
     {{"text", "text"}, {"format", "format"}, {"rare", "rar"}},
     "textformaterare",
     std::nullopt},
    // Dutch verb forms the pack files under the stem: the infinitive, with its consonant doubled
    // after a short vowel; the stem where the pack holds both spellings.
    {"NlPresentUnderTheStem", "nl", {{"vangt", "vang"}, {"vang", "vang"}, {"vangen", "vangen"}}, "vangt", "vangen"},
    {"NlPastUnderTheStemDoubled", "nl", {{"warde", "war"}, {"war", "war"}, {"warren", "warren"}}, "warde", "warren"},
    {"NlStemOfTwoVerbsKept",
     "nl",
     {{"lukt", "luk"}, {"luk", "luk"}, {"luken", "luken"}, {"lukken", "lukken"}},
     "lukt",
     "luk"},
    // A Dutch weak participle with an inseparable prefix that the pack keeps as its own headword:
    // the verb, where the pack leads the present participle to it; not an adjective with a
    // comparative, a verb without its present participle, nor a participle in ge-.
    {"NlParticipleOfAStemInD",
     "nl",
     {{"vermeld", "vermeld"}, {"vermelden", "vermelden"}, {"vermeldend", "vermelden"}},
     "vermeld",
     "vermelden"},
    {"NlParticipleEndingMadeEn",
     "nl",
     {{"hernoemd", "hernoemd"}, {"hernoemen", "hernoemen"}, {"hernoemend", "hernoemen"}},
     "hernoemd",
     "hernoemen"},
    {"NlAdjectiveWithAComparative",
     "nl",
     {{"beroemd", "beroemd"}, {"beroemder", "beroemd"}, {"beroemen", "beroemen"}, {"beroemend", "beroemen"}},
     "beroemd",
     "beroemd"},
    {"NlVerbWithoutItsPresentParticiple",
     "nl",
     {{"verzocht", "verzocht"}, {"verzochten", "verzochten"}},
     "verzocht",
     "verzocht"},
    {"NlParticipleInGe",
     "nl",
     {{"gemeld", "gemeld"}, {"gemelden", "gemelden"}, {"gemeldend", "gemelden"}},
     "gemeld",
     "gemeld"},
    // German and Dutch after a hyphen: a participle or a noun in -en keeps the pack's lemma,
    // another form the pack reads as a verb's is the part as written; a stammer is no compound.
    {"DeParticipleAfterHyphen", "de", {{"getrennte", "trennen"}}, "leerraum-getrennte", "leerraum-trennen"},
    {"DeNounInEnAfterHyphen", "de", {{"leitfäden", "leitfaden"}}, "sex-leitfäden", "sex-leitfaden"},
    {"DeFiniteVerbAfterHyphenAsWritten", "de", {{"weiß", "wissen"}}, "schwarz-weiß", "schwarz-weiß"},
    {"NlFiniteVerbAfterHyphenAsWritten", "nl", {{"stops", "stoppen"}}, "tab-stops", "tab-stops"},
    {"DeStammerIsTheWord", "de", {{"wird", "werden"}}, "w-w-wird", "w-w-werden"},
    {"NlHostNotHossen", "nl", {{"host", "hos"}, {"hos", "hos"}, {"hossen", "hossen"}}, "host", "host"},
    {"DaVisTheImperative", "da", {{"vis", "vis"}}, "vis", "vise"},
    {"SvVardenTheValues", "sv", {{"värden", "värd"}}, "värden", "värde"},
    {"DeLeseTheVerb", "de", {{"lese", "lese"}}, "lese", "lesen"},
    {"NlSterkteTheNoun", "nl", {{"sterkte", "sterken"}}, "sterkte", "sterkte"},
    {"DeNiemandemOfNiemand", "de", {{"niemandem", "niemandem"}}, "niemandem", "niemand"},
    {"DeGerietOfGeraten", "de", {{"geriete", "geriet"}, {"geriet", "geriet"}}, "geriete", "geraten"},
    {"DaTommeTheAdjective", "da", {{"tomme", "tomme"}}, "tomme", "tom"},
    {"DaMatcherTheVerb", "da", {{"matcher", "match"}}, "matcher", "matche"},
    {"NbVidereNotVid", "nb", {{"videre", "vid"}}, "videre", "videre"},
    {"SvObsNotOb", "sv", {{"obs", "ob"}}, "obs", "obs"},
    // A compound's front the pack lists only with a hyphen, as Swedish links with a vowel of its
    // own ("vecko-" of "vecka"); not as a part of a front of two words.
    {"SvFrontListedWithItsLink", "sv", {{"vecko-", "vecka"}, {"numret", "nummer"}}, "veckonumret", "veckonummer"},
    {"DeListedFrontNotInsideTwoWords",
     "de",
     {{"angora-", "angora"}, {"wäsche", "wäsche"}, {"träger", "träge"}},
     "angorawäscheträger",
     std::nullopt},
    // Imperatives of the manual pages and the plural "keren"; the noun's and the verb's own forms
    // stay with them.
    {"DaBrugTheImperative", "da", {{"brug", "brug"}}, "brug", "bruge"},
    {"DaBrugensNounStays", "da", {{"brugen", "brug"}, {"brug", "brug"}}, "brugen", "brug"},
    {"NbLagTheImperative", "nb", {{"lag", "lag"}}, "lag", "lage"},
    {"NlWisTheImperative", "nl", {{"wis", "wis"}}, "wis", "wissen"},
    {"NlKerenOfKeer", "nl", {{"keren", "keren"}}, "keren", "keer"},
    {"NlKeertStaysTheVerb", "nl", {{"keert", "keren"}, {"keren", "keren"}}, "keert", "keren"},
    // German forms the pack files under a participle: the verb (in -ieren, with an inseparable
    // prefix, with ge-), but for an adjective with a comparative of its own, a stem in d or t
    // without its -et, and the corrections' adjectives.
    {"DeIertFormOfTheVerb",
     "de",
     {{"aktivierte", "aktiviert"},
      {"aktiviert", "aktiviert"},
      {"aktivieren", "aktivieren"},
      {"aktivierende", "aktivieren"}},
     "aktivierte",
     "aktivieren"},
    {"DePrefixedParticipleOfTheVerb",
     "de",
     {{"erlaubt", "erlaubt"}, {"erlauben", "erlauben"}, {"erlaubende", "erlauben"}},
     "erlaubt",
     "erlauben"},
    {"DeGeParticipleOfTheVerb",
     "de",
     {{"geöffnet", "geöffnet"}, {"öffnen", "öffnen"}, {"öffnende", "öffnen"}},
     "geöffnet",
     "öffnen"},
    {"DeAdjectiveWithAComparativeStays",
     "de",
     {{"kompliziert", "kompliziert"},
      {"kompliziertere", "kompliziert"},
      {"komplizieren", "komplizieren"},
      {"komplizierende", "komplizieren"}},
     "kompliziert",
     "kompliziert"},
    {"DeStemInTNeedsEt",
     "de",
     {{"versandt", "versandt"}, {"versanden", "versanden"}, {"versandende", "versanden"}},
     "versandt",
     "versandt"},
    {"DeParticipleOfAVerbInErn",
     "de",
     {{"verhindert", "verhindert"}, {"verhindern", "verhindern"}, {"verhindernde", "verhindern"}},
     "verhindert",
     "verhindern"},
    {"DeParticipleAfterAPrefixSomeVerbsSeparate",
     "de",
     {{"unterdrückt", "unterdrückt"},
      {"unterdrücktem", "unterdrückt"},
      {"unterdrücken", "unterdrücken"},
      {"unterdrückende", "unterdrücken"}},
     "unterdrückt",
     "unterdrücken"},
    {"DeNounOnAVerbWithSuchAPrefixStays",
     "de",
     {{"überfahrt", "überfahrt"}, {"überfahren", "überfahren"}, {"überfahrende", "überfahren"}},
     "überfahrt",
     "überfahrt"},
    {"DeBestimmteTheAdjective",
     "de",
     {{"bestimmte", "bestimmt"}, {"bestimmt", "bestimmt"}, {"bestimmen", "bestimmen"}, {"bestimmende", "bestimmen"}},
     "bestimmte",
     "bestimmt"},
    // Ukrainian, Russian, Polish and Greek words with a prefix the pack lacks: the prefix before
    // the lemma of the rest; "не" only before an adjective's form, not an adverb's or a verb's.
    {"UkPrefixBeforeAKnownForm", "uk", {{"оболонки", "оболонка"}}, "підоболонки", "підоболонка"},
    {"PlPrefixBeforeAKnownForm", "pl", {{"modułu", "moduł"}}, "podmodułu", "podmoduł"},
    {"RuNotBeforeAnAdjective",
     "ru",
     {{"разрушительного", "разрушительный"}},
     "всеразрушительного",
     "всеразрушительный"},
    {"UkNotBeforeAVerbsForm", "uk", {{"довірені", "довірити"}}, "недовірені", std::nullopt},
    {"RuNotBeforeAParticiplesForm",
     "ru",
     {{"экспортируемая", "экспортировать"}, {"экспортируемый", "экспортировать"}},
     "неэкспортируемая",
     "неэкспортируемый"},
    {"UkNotBeforeAnAdverb", "uk", {{"штатно", "штатний"}}, "нештатно", std::nullopt},
    {"RuSuppletiveStemNoTail", "ru", {{"шедших", "идти"}}, "перешедших", std::nullopt},
    {"ElStemWithLinkingO", "el", {{"στοιχεία", "στοιχείο"}}, "εικονοστοιχεία", "εικονοστοιχείο"},
    {"ElPrefixNotReadOffAnAccentGuess",
     "el",
     {{"φράση", "φράση"}, {"μετάφραση", "μετάφραση"}},
     "μεταφραση",
     "μετάφραση"},
    {"PrefixOnlyInItsLanguages", "pl", {{"оболонки", "оболонка"}}, "підоболонки", std::nullopt},
    {"PolishPrefixOnlyInPolish", "cs", {{"modułu", "moduł"}}, "podmodułu", std::nullopt},
    // A Polish letter before a declined noun with a hyphen: the letter before the noun's lemma; not
    // before a short form (an ordinal's ending) or one the pack leads to a lemma too short to be
    // the noun's, nor after more than a letter.
    {"PlLetterBeforeANoun", "pl", {{"węzłów", "węzeł"}}, "i-węzłów", "i-węzeł"},
    {"PlLetterBeforeAShortForm", "pl", {{"tego", "ten"}}, "n-tego", std::nullopt},
    {"PlLetterBeforeAWordReadAsAShortLemma", "pl", {{"owych", "ów"}}, "x-owych", std::nullopt},
    {"PlWordBeforeANoun", "pl", {{"węzłów", "węzeł"}}, "ii-węzłów", std::nullopt},
    // Russian and Ukrainian pairs of nouns joined with a hyphen, both declined: each part's lemma;
    // not where a part is as written, a verb's, an adjective beside a noun, after the -о of an
    // adjective's stem, or too short to tell. A prefix stays before the lemma of the declined word.
    {"RuHyphenatedNounsDeclined", "ru", {{"ввода", "ввод"}, {"вывода", "вывод"}}, "ввода-вывода", "ввод-вывод"},
    {"RuHyphenatedNounsInSt", "ru", {{"радости", "радость"}, {"печали", "печаль"}}, "радости-печали", "радость-печаль"},
    {"RuHyphenatedAdjectives", "ru", {{"маленьким", "маленький"}}, "маленьким-маленьким", "маленький-маленький"},
    {"UkHyphenatedHeadAsWritten", "uk", {{"назва", "назва"}, {"змінної", "змінна"}}, "назва-змінної", std::nullopt},
    {"UkHyphenatedAdjectiveBesideANoun",
     "uk",
     {{"локальної", "локальний"}, {"масиву", "масив"}},
     "локальної-масиву",
     std::nullopt},
    {"RuHyphenatedVerbs", "ru", {{"жила", "жить"}, {"была", "быть"}}, "жила-была", std::nullopt},
    {"RuHyphenatedAfterAPrefix", "ru", {{"полу", "пол"}, {"автомата", "автомат"}}, "полу-автомата", "полу-автомат"},
    {"UkHyphenatedAfterAPrefixBeforeALemma", "uk", {{"спідниця", "спідниця"}}, "міні-спідниця", std::nullopt},
    {"RuHyphenatedAfterAnAdjectivesStem",
     "ru",
     {{"белорусско", "белорусский"}, {"украинская", "украинский"}},
     "белорусско-украинская",
     std::nullopt},
    {"RuHyphenatedPartTooShort", "ru", {{"дин", "дина"}}, "дин-дин", std::nullopt},
    // A front in Latin letters, which does not decline, stays before the lemma of the word after
    // it; not before a verb's form, a word in Latin letters, or a short part after a single letter
    // (an ordinal's ending).
    {"RuLatinFrontBeforeANoun", "ru", {{"адреса", "адрес"}}, "ip-адреса", "ip-адрес"},
    {"UkLetterBeforeAnAdjective", "uk", {{"байтовому", "байтовий"}}, "d-байтовому", "d-байтовий"},
    {"UkLetterBeforeAnOrdinalsEnding", "uk", {{"ному", "нома"}}, "n-ному", std::nullopt},
    {"RuLatinFrontBeforeAVerbsForm", "ru", {{"содержащей", "содержать"}}, "null-содержащей", std::nullopt},
    {"RuLatinFrontBeforeALatinWord", "ru", {{"headers", "header"}}, "http-headers", std::nullopt},
    {"HyphenatedNounsOnlyInRussianAndUkrainian",
     "pl",
     {{"ввода", "ввод"}, {"вывода", "вывод"}},
     "ввода-вывода",
     std::nullopt},
    // French, Spanish and Portuguese words after a prefix and a hyphen, which the pack lacks: the
    // prefix with the singular of a plural; not another form, nor the two written as one, nor after
    // a word that is no prefix, nor in Italian.
    {"FrPrefixBeforeAPlural", "fr", {{"chaînes", "chaîne"}}, "sous-chaînes", "sous-chaîne"},
    {"FrPrefixBeforeAPluralInX", "fr", {{"réseaux", "réseau"}}, "sous-réseaux", "sous-réseau"},
    {"EsPrefixBeforeAPluralInEs", "es", {{"terminales", "terminal"}}, "pseudo-terminales", "pseudo-terminal"},
    {"PtPrefixBeforeAPlural", "pt", {{"diretórios", "diretório"}}, "não-diretórios", "não-diretório"},
    {"FrPrefixBeforeAVerbForm", "fr", {{"compte", "compter"}, {"précompte", "précompte"}}, "pré-compte", std::nullopt},
    {"FrNoPrefixBeforeAPlural", "fr", {{"options", "option"}}, "login-options", std::nullopt},
    {"ItNoPrefixBeforeAPlural", "it", {{"lingue", "lingua"}}, "multi-lingue", std::nullopt},
    {"PtEndingWithoutItsMark", "pt", {{"televisão", "televisão"}}, "televisao", "televisão"},
    {"PtCaoAsCaoAndCaoMustAgree", "pt", {{"porção", "porção"}, {"porcão", "porco"}}, "porcao", std::nullopt},
    {"PtIdoAfterAVowel", "pt", {{"concluído", "concluir"}}, "concluido", "concluir"},
    {"PtNoIdoAfterAConsonant", "pt", {{"bandído", "x"}}, "bandido", std::nullopt},
    {"PtMarkOnAnEarlierSyllable", "pt", {{"único", "único"}}, "unico", "único"},
    {"PtCedillaBeforeA", "pt", {{"esperança", "esperança"}}, "esperanca", "esperança"},
    {"PtNoMarkOnTheLastSyllables", "pt", {{"havê", "haver"}, {"índex", "índex"}}, "have", std::nullopt},
    {"PtNoMarkOnTheLastSyllablesBeforeX", "pt", {{"índex", "índex"}}, "index", std::nullopt},
    {"PtMarkedSpellingsMustAgree",
     "pt",
     {{"matemático", "matemático"}, {"matêmatico", "x"}},
     "matematico",
     std::nullopt},
    {"PtMarksOnlyForAFormThePackLacks", "pt", {{"nao", "nao"}, {"não", "não"}}, "nao", "nao"},
    {"EsMarkOnAnEarlierSyllable", "es", {{"película", "película"}}, "pelicula", "película"},
    {"EsCionWithoutItsMark", "es", {{"opción", "opción"}}, "opcion", "opción"},
    {"EsNoInfinitiveBeforeAPronoun", "es", {{"créate", "creer"}}, "create", std::nullopt},
    {"EsGerundBeforeAPronoun", "es", {{"insertándolo", "insertar"}}, "insertandolo", "insertar"},
    {"EsNoImperativeBeforeAPronoun", "es", {{"pórtela", "portar"}}, "portela", std::nullopt},
    {"EsNoCedilla", "es", {{"esperança", "esperança"}}, "esperanca", std::nullopt},
    {"NoMarksPutBackInItalian", "it", {{"película", "película"}}, "pelicula", std::nullopt},
    // The Greek plural in -σεις that the pack files under the verb whose subjunctive is spelt
    // alike: the noun, its accent placed where the pack holds it; a verb with no such noun stays.
    {"ElPluralInSeisUnderItsVerb",
     "el",
     {{"διορθώσεις", "διορθώνω"}, {"διόρθωση", "διόρθωση"}},
     "διορθώσεις",
     "διόρθωση"},
    {"ElVerbWithNoNounInSeis", "el", {{"δώσεις", "δίνω"}}, "δώσεις", "δίνω"},
    {"ElPluralInSeisOnlyInGreek",
     "ru",
     {{"διορθώσεις", "διορθώνω"}, {"διόρθωση", "διόρθωση"}},
     "διορθώσεις",
     "διορθώνω"},
    // German participles kept as their own headword whose inflected form the pack leads to the
    // verb: the verb, after a separable part, with a strong stem, of an -eln verb, with a
    // comparative of their own; not an infinitive of its own, nor a noun that is no participle of
    // the verb, nor an inseparable strong participle with a comparative.
    {"DeSeparableParticipleOfTheVerb",
     "de",
     {{"festgelegt", "festgelegt"},
      {"festgelegte", "festlegen"},
      {"festlegen", "festlegen"},
      {"festlegende", "festlegen"}},
     "festgelegt",
     "festlegen"},
    {"DeStrongParticipleOfTheVerb",
     "de",
     {{"geschlossen", "geschlossen"},
      {"geschlossene", "schließen"},
      {"schließen", "schließen"},
      {"schließende", "schließen"}},
     "geschlossen",
     "schließen"},
    {"DeParticipleOfAnElnVerb",
     "de",
     {{"gesammelt", "gesammelt"}, {"gesammelte", "sammeln"}, {"sammeln", "sammeln"}, {"sammelnde", "sammeln"}},
     "gesammelt",
     "sammeln"},
    {"DeParticipleWithAComparativeOfTheVerb",
     "de",
     {{"gesetzt", "gesetzt"},
      {"gesetztere", "gesetzt"},
      {"gesetzte", "setzen"},
      {"setzen", "setzen"},
      {"setzende", "setzen"}},
     "gesetzt",
     "setzen"},
    {"DeInseparableStrongParticiple",
     "de",
     {{"verschoben", "verschoben"},
      {"verschobene", "verschieben"},
      {"verschieben", "verschieben"},
      {"verschiebende", "verschieben"}},
     "verschoben",
     "verschieben"},
    {"DeInfinitiveOfItsOwnStays",
     "de",
     {{"gefallen", "gefallen"},
      {"gefallende", "gefallen"},
      {"gefallene", "fallen"},
      {"fallen", "fallen"},
      {"fallende", "fallen"}},
     "gefallen",
     "gefallen"},
    {"DeNounNoParticipleOfTheVerb",
     "de",
     {{"gestalt", "gestalt"}, {"gestalte", "gestalten"}, {"gestalten", "gestalten"}, {"gestaltende", "gestalten"}},
     "gestalt",
     "gestalt"},
    {"DeInseparableWithAComparativeStays",
     "de",
     {{"verdorben", "verdorben"},
      {"verdorbenere", "verdorben"},
      {"verdorbene", "verderben"},
      {"verderben", "verderben"},
      {"verderbende", "verderben"}},
     "verdorben",
     "verdorben"},
    // English past forms the pack keeps as their own word: the verb whose -ing form on the same
    // stem the pack leads to it; not a stem whose -ing form doubles its consonant, nor an
    // adjective with forms of its own.
    {"EnPastOfTheVerb", "en", {{"placed", "placed"}, {"place", "place"}, {"placing", "place"}}, "placed", "place"},
    {"EnPastWithADoubledConsonant",
     "en",
     {{"stopped", "stopped"}, {"stop", "stop"}, {"stopping", "stop"}},
     "stopped",
     "stop"},
    {"EnPastOfFourLetters", "en", {{"used", "used"}, {"use", "use"}, {"using", "use"}}, "used", "use"},
    {"EnPastOfThreeLettersStays", "en", {{"red", "red"}, {"re", "re"}, {"reing", "re"}}, "red", "red"},
    {"EnPastOfAVerbInY", "en", {{"carried", "carried"}, {"carry", "carry"}, {"carrying", "carry"}}, "carried", "carry"},
    {"EnStemWhoseIngFormDoubles", "en", {{"rated", "rated"}, {"rat", "rat"}, {"ratting", "rat"}}, "rated", "rated"},
    {"EnAdjectiveWithFormsOfItsOwnStays",
     "en",
     {{"tired", "tired"}, {"tiredly", "tired"}, {"tire", "tire"}, {"tiring", "tire"}},
     "tired",
     "tired"},
    // Czech past forms the pack keeps as words of their own: those of vést's verbs, and of a
    // prefixed verb whose bare past the pack leads to the verb; a noun in -l, which declines, stays.
    {"CsPastOfVestKept", "cs", {{"uvedl", "uvedl"}, {"uvést", "uvést"}}, "uvedl", "uvést"},
    {"CsPastOfVestWithNounEndings",
     "cs",
     {{"vedl", "vedl"}, {"vedla", "vedl"}, {"vedlu", "vedl"}, {"vést", "vést"}},
     "vedla",
     "vést"},
    {"CsPrefixedPast", "cs", {{"vyrostl", "vyrostl"}, {"rostl", "růst"}, {"vyrůst", "vyrůst"}}, "vyrostl", "vyrůst"},
    {"CsNounInLIsNoPast",
     "cs",
     {{"předěl", "předěl"}, {"předělu", "předěl"}, {"děl", "dělit"}, {"předělit", "předělit"}},
     "předěl",
     "předěl"},
    // Russian comparatives the pack keeps: the adjective; not an adverb of its own, a noun in -ище,
    // a soft adjective's neuter, or по- before a comparative.
    {"RuComparativeKept", "ru", {{"мягче", "мягче"}, {"мягкий", "мягкий"}, {"мягкого", "мягкий"}}, "мягче", "мягкий"},
    {"RuComparativeLedToAKeptOne",
     "ru",
     {{"злей", "злее"}, {"злее", "злее"}, {"злой", "злой"}, {"злого", "злой"}},
     "злей",
     "злой"},
    {"RuAdverbStays", "ru", {{"уже", "уже"}, {"узкий", "узкий"}, {"узкого", "узкий"}}, "уже", "уже"},
    {"RuNounInIshcheStays",
     "ru",
     {{"жилище", "жилище"}, {"жилища", "жилище"}, {"жилистый", "жилистый"}, {"жилистого", "жилистый"}},
     "жилище",
     "жилище"},
    {"RuNounInAsLocativeStays",
     "ru",
     {{"гуще", "гуще"}, {"гуща", "гуща"}, {"густой", "густой"}, {"густого", "густой"}},
     "гуще",
     "гуще"},
    {"RuSoftNeuterStays",
     "ru",
     {{"горючее", "горючее"}, {"горючий", "горючий"}, {"горючего", "горючий"}},
     "горючее",
     "горючее"},
    {"RuComparativeAfterPoStays",
     "ru",
     {{"посильнее", "посильнее"}, {"сильнее", "сильный"}, {"посильный", "посильный"}, {"посильного", "посильный"}},
     "посильнее",
     "посильнее"},
    // Ukrainian comparatives and superlatives the pack keeps: the adjective.
    {"UkComparativeKept",
     "uk",
     {{"докладніші", "докладніший"}, {"докладніший", "докладніший"}, {"докладний", "докладний"}},
     "докладніші",
     "докладний"},
    {"UkSuperlativeKept",
     "uk",
     {{"найсвіжішу", "найсвіжіший"}, {"найсвіжіший", "найсвіжіший"}, {"свіжий", "свіжий"}},
     "найсвіжішу",
     "свіжий"},
    // The Ukrainian imperative in -дайте is the perfective's; in -давайте the imperfective's.
    {"UkPerfectiveImperative",
     "uk",
     {{"передайте", "передавати"}, {"передавати", "передавати"}, {"передати", "передати"}},
     "передайте",
     "передати"},
    {"UkImperfectiveImperative",
     "uk",
     {{"передавайте", "передавати"}, {"передавати", "передавати"}, {"передати", "передати"}},
     "передавайте",
     "передавати"},
    // English plurals the pack keeps as their own word: the noun the pack holds with its
    // possessive; not a word whose own possessive the pack files under it (a singular or a name),
    // nor one in -ss, nor a noun of three letters, nor "-es" cut after no hissing sound.
    {"EnPluralOfTheNoun",
     "en",
     {{"products", "products"}, {"product", "product"}, {"product's", "product"}},
     "products",
     "product"},
    {"EnPluralInIes",
     "en",
     {{"capabilities", "capabilities"}, {"capability", "capability"}, {"capability's", "capability"}},
     "capabilities",
     "capability"},
    {"EnSingularWithItsOwnPossessiveStays",
     "en",
     {{"news", "news"}, {"news's", "news"}, {"new", "new"}, {"new's", "new"}},
     "news",
     "news"},
    {"EnNoPluralInSs",
     "en",
     {{"ingress", "ingress"}, {"ingres", "ingres"}, {"ingres's", "ingres"}},
     "ingress",
     "ingress"},
    {"EnShortNounLeftOut", "en", {{"twas", "twas"}, {"twa", "twa"}, {"twa's", "twa"}}, "twas", "twas"},
    {"EnNoNounWithoutAPossessive", "en", {{"towards", "towards"}, {"toward", "toward"}}, "towards", "towards"},
    {"EnEsOnlyAfterAHiss",
     "en",
     {{"states", "states"}, {"state", "state"}, {"state's", "state's"}, {"stat", "stat"}, {"stat's", "stat"}},
     "states",
     "states"},
    // German separable verbs whose strong present joins its particle: the verb with the particle,
    // where the pack leads the du-form without it to the same verb; not a noun ending like a past,
    // nor a weak verb's form.
    {"DeSeparablePresentOfAStrongVerb",
     "de",
     {{"ausgibt", "ausgibt"}, {"gibt", "geben"}, {"gibst", "geben"}, {"geben", "geben"}, {"ausgeben", "ausgeben"}},
     "ausgibt",
     "ausgeben"},
    {"DeSeparablePresentThePackLacks",
     "de",
     {{"gibt", "geben"}, {"gibst", "geben"}, {"geben", "geben"}, {"zurückgeben", "zurückgeben"}},
     "zurückgibt",
     "zurückgeben"},
    {"DeNounEndingLikeAPastStays",
     "de",
     {{"zutat", "zutat"}, {"tat", "tun"}, {"tun", "tun"}, {"zutun", "zutun"}},
     "zutat",
     "zutat"},
    {"DeWeakVerbFormStays",
     "de",
     {{"wiederholt", "wiederholt"},
      {"holt", "holen"},
      {"holst", "holen"},
      {"holen", "holen"},
      {"wiederholen", "wiederholen"}},
     "wiederholt",
     "wiederholt"},
    // German "'s" after a verb's form that dropped its -e: the verb of the full form; a word of
    // its own before "'s" stays.
    {"DeVerbBeforeEsWithoutItsE", "de", {{"gestehe", "gestehen"}, {"gestehen", "gestehen"}}, "gesteh's", "gestehen"},
    {"DeWordOfItsOwnBeforeEsStays",
     "de",
     {{"weil", "weil"}, {"weile", "weilen"}, {"weilen", "weilen"}},
     "weil's",
     "weil"},
    // The front of a compound before a hyphen whose head the next word gives: the lemma of the
    // word before the hyphen; a dash of two hyphens is none.
    {"NlFrontBeforeAHyphen", "nl", {{"kleine", "klein"}, {"klein", "klein"}}, "kleine-", "klein"},
    {"DeFrontBeforeAHyphen", "de", {{"benutzer", "benutzer"}}, "benutzer-", "benutzer"},
    {"DeDashIsNoFront", "de", {{"mehr", "viel"}}, "mehr--", std::nullopt},
    // French present participles the corrections give their verb, where the pack keeps the noun or
    // adjective spelt the same; the noun's plural stays the noun's, and the adjective's feminine
    // follows the verb.
    {"FrParticipleNotTheNoun",
     "fr",
     {{"contenant", "contenant"}, {"contenants", "contenant"}},
     "contenant",
     "contenir"},
    {"FrNounPluralStaysTheNoun",
     "fr",
     {{"contenant", "contenant"}, {"contenants", "contenant"}},
     "contenants",
     "contenant"},
    {"FrFeminineFollowsTheVerb", "fr", {{"appartenante", "appartenant"}}, "appartenante", "appartenir"},
    {"EsHayIsHaber", "es", {{"hay", "hay"}}, "hay", "haber"},
    // Italian nouns the pack files under a verb whose participle or present they are spelt like.
    {"ItNounNotTheParticiple", "it", {{"torta", "torcere"}}, "torta", "torta"},
    {"ItNounPluralToItsSingular", "it", {{"spese", "spendere"}}, "spese", "spesa"},
    {"ItPresentOfTheOtherVerb", "it", {{"imposta", "imporre"}}, "imposta", "impostare"},
    {"EsNounNotTheParticiple", "es", {{"llamada", "llamar"}, {"llamadas", "llamar"}}, "llamada", "llamada"},
    {"EsPluralStaysWithTheVerb", "es", {{"llamada", "llamar"}, {"llamadas", "llamar"}}, "llamadas", "llamar"},
    {"PtNounNotTheParticiple", "pt", {{"resultado", "resultar"}}, "resultado", "resultado"},
    // An Italian noun the pack keeps as itself, whose verb alone the dictionary heads.
    {"ItNounOpensTheVerbItsDictionaryHeads", "it", {{"discesa", "discesa"}}, "discesa", "discendere"},
    // French, Spanish and Portuguese adjectives and participles after a prefix and a hyphen, in the
    // feminine or plural: the prefix with the masculine singular, the adjective's lemma or the
    // participle the pack leads to the same verb; not a verb's other forms, nor a spelling in
    // another ending.
    {"FrPrefixBeforeAParticiplePlural", "fr", {{"signés", "signer"}, {"signé", "signer"}}, "auto-signés", "auto-signé"},
    {"FrPrefixBeforeAFeminineParticiple",
     "fr",
     {{"analysée", "analyser"}, {"analysé", "analyser"}},
     "pré-analysée",
     "pré-analysé"},
    {"PtPrefixBeforeAParticiplePlural",
     "pt",
     {{"gerados", "gerar"}, {"gerado", "gerar"}},
     "auto-gerados",
     "auto-gerado"},
    {"EsPrefixBeforeAFeminineParticiple",
     "es",
     {{"cargada", "cargar"}, {"cargado", "cargar"}},
     "pre-cargada",
     "pre-cargado"},
    {"PtPrefixBeforeAFeminineAdjective", "pt", {{"recursivas", "recursivo"}}, "não-recursivas", "não-recursivo"},
    {"EsPrefixBeforeAVerbsPresent",
     "es",
     {{"ejecuta", "ejecutar"}, {"ejecuto", "ejecutar"}},
     "re-ejecuta",
     std::nullopt},
    {"FrPrefixBeforeAFormNotAParticiple",
     "fr",
     {{"teintes", "teindre"}, {"teinte", "teindre"}, {"teint", "teindre"}},
     "demi-teintes",
     std::nullopt},
    // Italian presents the pack files under the adjective spelt like them, and a Romanian articled
    // noun the list keeps as its own word.
    {"ItPresentNotTheAdjective", "it", {{"continua", "continuo"}}, "continua", "continuare"},
    {"ItPresentNotTheAdjectivesPlural", "it", {{"vive", "vivo"}}, "vive", "vivere"},
    {"RoArticledNounToItsHeadword", "ro", {{"seama", "seama"}}, "seama", "seamă"},
    // Czech, Polish and Russian. Polish chat without diacritics: the lemma of the spellings with
    // them, where they agree and one puts back marks an English word would not find; the restored
    // spelling's lemma follows the corrections ("ludźmi" → "ludzie" → "człowiek").
    {"PlChatPastWithoutDiacritics", "pl", {{"znalazłem", "znaleźć"}}, "znalazlem", "znaleźć"},
    {"PlChatLemmaFollowsTheCorrections", "pl", {{"ludźmi", "ludzie"}}, "ludzmi", "człowiek"},
    {"PlChatInfinitiveOfSixLetters", "pl", {{"zrobić", "zrobić"}}, "zrobic", "zrobić"},
    {"PlShortInfinitiveIsNoSign", "pl", {{"topić", "topić"}}, "topic", std::nullopt},
    {"PlOneMarkAtTheEndIsNoSign", "pl", {{"machinę", "machina"}, {"manuał", "manuał"}}, "machine", std::nullopt},
    {"PlFinalOwIsNoSign", "pl", {{"belów", "bela"}}, "below", std::nullopt},
    {"PlGenitivePluralInOwIsOne", "pl", {{"plików", "plik"}}, "plikow", "plik"},
    {"PlCkIsNoPolish", "pl", {{"błock", "błock"}}, "block", std::nullopt},
    {"PlShortFormStays", "pl", {{"rżę", "rżeć"}}, "rze", std::nullopt},
    {"PlSpellingsMustAgree", "pl", {{"podać", "podać"}, {"podąć", "podąć"}}, "podac", std::nullopt},
    // řádku is řádek's, not the older řádka's; том is тот's, while the noun's other forms stay the
    // noun's rather than follow the correction of том.
    {"CsRadkuIsRadek", "cs", {{"řádku", "řádka"}, {"řádka", "řádka"}}, "řádku", "řádek"},
    {"RuTomIsTot", "ru", {{"том", "том"}, {"тома", "том"}}, "том", "тот"},
    {"RuTomsOtherFormsStayTheNoun", "ru", {{"том", "том"}, {"тома", "том"}}, "тома", "том"},
    // A Russian adjective's neuter that the pack files under another word: the adjective of its
    // feminine; not where the pack keeps the neuter as a noun of its own.
    {"RuNeuterOfAdjectiveFiledElsewhere",
     "ru",
     {{"самое", "сам"}, {"самая", "самый"}, {"самый", "самый"}, {"сам", "сам"}},
     "самое",
     "самый"},
    {"RuSoftNeuterOfAdjective", "ru", {{"летнее", "лётный"}, {"летняя", "летний"}}, "летнее", "летний"},
    {"RuNeuterKeptAsNoun", "ru", {{"животное", "животное"}, {"животная", "животный"}}, "животное", "животное"},
    {"RuNeuterWhoseFeminineIsNoAdjective", "ru", {{"тое", "то"}, {"тая", "таять"}}, "тое", "то"},
};

TEST_F(Packs, RulesCorrectionsAndPackInTheirOrder) {
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.name);
    auto table = open(c.lang, c.pack);
    EXPECT_EQ(lookup_lemma(*table, c.form), c.want);
  }
}

// The case the text writes a form in: German writes its nouns with a capital, so a form in small
// letters is the adjective's or the verb's the pack also files under the noun spelt the same;
// English writes a name with one, so a form the pack holds as a name's ("fields's") and leads to a
// noun ("field") is the name's with a capital.
TEST_F(Packs, CaseAsWrittenSettlesTheLemma) {
  ja_test::write_pack(dir(), "de",
                      {{"weiche", "weiche"},
                       {"weich", "weich"},
                       {"weichem", "weich"},
                       {"jungen", "junge"},
                       {"junge", "junge"},
                       {"jung", "jung"},
                       {"jungem", "jung"},
                       {"ersten", "erste"},
                       {"erste", "erste"},
                       {"erst", "erst"},
                       {"erstem", "erste"},
                       {"einen", "einen"},
                       {"ein", "ein"},
                       {"einem", "ein"},
                       {"tritt", "tritt"},
                       {"trittst", "treten"},
                       {"treten", "treten"},
                       {"auftritt", "auftritt"},
                       {"auftreten", "auftreten"},
                       // an adjective in -en whose forms the pack files under the noun in -e
                       {"verschiedenen", "verschiedene"},
                       {"verschiedene", "verschiedene"},
                       {"verschiedenem", "verschiedene"},
                       {"verschieden", "verschieden"},
                       {"verschiedenere", "verschieden"},
                       {"eigenen", "eigene"},
                       {"eigene", "eigene"},
                       {"eigenem", "eigene"},
                       {"eigen", "eigen"},
                       // nouns that are also an adjective's form or an infinitive in small letters
                       {"gewissen", "gewissen"},
                       {"gewiss", "gewiss"},
                       {"gewissem", "gewiss"},
                       {"gelten", "gelten"},
                       {"gelt", "gelt"},
                       {"geltem", "gelt"},
                       {"geltend", "geltend"},
                       {"lieber", "lieber"},
                       {"lieb", "lieb"},
                       {"liebem", "lieb"},
                       // strong presents with an inseparable prefix, and a past
                       {"gerät", "gerät"},
                       {"rät", "raten"},
                       {"geraten", "geraten"},
                       {"beträgt", "beträgt"},
                       {"trägt", "tragen"},
                       {"trägst", "träge"},
                       {"betragen", "betragen"},
                       {"beholt", "beholt"},
                       {"holt", "holen"},
                       {"holst", "holen"},
                       {"beholen", "beholen"},
                       {"begabt", "begabt"},
                       {"gabt", "geben"},
                       {"gabst", "geben"},
                       {"begeben", "begeben"},
                       // first persons in -e beside a noun, an adjective, a particle
                       {"hüte", "hut"},
                       {"hut", "hut"},
                       {"hüten", "hüten"},
                       {"hütend", "hüten"},
                       {"glaube", "glaube"},
                       {"glauben", "glauben"},
                       {"glaubend", "glauben"},
                       {"lange", "lang"},
                       {"lang", "lang"},
                       {"langem", "lang"},
                       {"langen", "langen"},
                       {"langend", "langen"},
                       {"bitte", "bitte"},
                       {"bitten", "bitten"},
                       {"bittend", "bitten"},
                       {"mühe", "mühe"},
                       {"mühen", "mühen"},
                       // nouns, an adjective and a verb's form the corrections lead to a verb
                       {"macht", "macht"},
                       {"machen", "machen"},
                       {"machend", "machen"},
                       {"weiß", "weiß"},
                       {"weißem", "weiß"},
                       {"wissen", "wissen"},
                       {"wissend", "wissen"},
                       {"dachte", "dachte"},
                       {"denken", "denken"},
                       {"denkend", "denken"},
                       {"mehr", "mehr"},
                       {"viel", "viel"},
                       // nouns made of a weak participle, the verbs, and a noun and verb of one stem
                       {"angestellte", "angestellte"},
                       {"angestellten", "anstellen"},
                       {"anstellen", "anstellen"},
                       {"anstellend", "anstellen"},
                       {"gelehrte", "gelehrte"},
                       {"gelehrter", "lehren"},
                       {"lehren", "lehren"},
                       {"lehrend", "lehren"},
                       {"verurteilte", "verurteilte"},
                       {"verurteilten", "verurteilen"},
                       {"verurteilen", "verurteilen"},
                       {"spalte", "spalte"},
                       {"spalten", "spalten"},
                       {"spaltend", "spalten"}});
  std::ofstream(dir() / "de.case-pairs") << "gewissen\ngelten\nlieber\nmacht\nweiß\nmehr\n";
  ja_test::write_pack(dir(), "en",
                      {{"fields", "field"}, {"field", "field"}, {"fields's", "fields"}, {"products", "product"}});
  ja_test::write_pack(dir(), "nl", {{"toon", "toon"},          {"toont", "tonen"},       {"tonen", "tonen"},
                                    {"getoond", "tonen"},      {"stel", "stel"},         {"stelt", "stellen"},
                                    {"stellen", "stellen"},    {"gesteld", "stellen"},   {"gebruik", "gebruik"},
                                    {"gebruikt", "gebruiken"}, {"gebruiken", "gebruik"}, {"zonder", "zonder"},
                                    {"zondert", "zonderen"},   {"zonderen", "zonderen"}, {"ze", "ze"},
                                    {"zet", "zetten"},         {"zetten", "zetten"},     {"gezet", "zetten"},
                                    {"teken", "teken"},        {"tekent", "tekenen"},    {"tekenen", "tekenen"},
                                    {"getekend", "tekenen"}});
  ja_test::write_pack(
      dir(), "sv",
      {{"sätt", "sätt"}, {"sätter", "sätta"}, {"sätta", "sätta"}, {"fil", "fil"}, {"filer", "fil"}, {"fila", "fila"}});
  ja_test::write_pack(dir(), "da",
                      {{"bruger", "bruge"},
                       {"bruge", "bruge"},
                       {"brugende", "bruge"},
                       {"brugeren", "bruger"},
                       {"kilder", "kilde"},
                       {"kilde", "kilde"},
                       {"kilderen", "kilder"},
                       {"læser", "læse"},
                       {"læse", "læse"},
                       {"læsende", "læse"}});
  ja_test::write_pack(
      dir(), "nb",
      {{"uttrykk", "uttrykke"}, {"uttrykke", "uttrykke"}, {"uttrykkende", "uttrykke"}, {"uttrykkene", "uttrykk"}});
  LemmaState state;
  for (const char* lang : {"de", "en", "nl", "sv", "da", "nb"}) acquire_lemma_table(state, dir(), lang);
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"de", "weiche", "weich"},
      {"de", "Weiche", "weiche"},
      {"de", "jungen", "jung"},
      {"de", "tritt", "treten"},
      {"de", "Tritt", "tritt"},
      {"de", "auftritt", "auftreten"},
      // Not the adjective where the pack files its -em form elsewhere ("erst" is an adverb), nor
      // where it does not read the form as the adjective's noun in -e: "einen" is the article's,
      // which the corrections lead to "ein" (the pack keeps it under the verb "einen").
      {"de", "ersten", "erste"},
      {"de", "einen", "ein"},
      // The noun in -e the pack files an adjective in -en under: the adjective, where it has a
      // comparative; with a capital, the noun.
      {"de", "verschiedenen", "verschieden"},
      {"de", "Verschiedene", "verschiedene"},
      {"de", "eigenen", "eigene"},
      // A noun the pack holds as its own lemma, in small letters the adjective's form; not an
      // infinitive's ("geltend"), nor a comparative kept as an adverb.
      {"de", "gewissen", "gewiss"},
      {"de", "Gewissen", "gewissen"},
      {"de", "gelten", "gelten"},
      {"de", "lieber", "lieber"},
      // A strong verb's present with an inseparable prefix, told by its changed vowel also where
      // the pack misreads its du-form; not a weak verb's form, nor a past.
      {"de", "gerät", "geraten"},
      {"de", "Gerät", "gerät"},
      {"de", "beträgt", "betragen"},
      {"de", "beholt", "beholt"},
      {"de", "begabt", "begabt"},
      // A verb's form in -e the pack files under a noun: in small letters the verb's, where the pack
      // holds its infinitive with a present participle; not an adjective's form, nor the particle
      // the corrections keep, nor where the form with -n has no participle.
      {"de", "hüte", "hüten"},
      {"de", "Hüte", "hut"},
      {"de", "glaube", "glauben"},
      {"de", "lange", "lang"},
      {"de", "bitte", "bitte"},
      {"de", "mühe", "mühe"},
      // A form the corrections lead to a verb, with a capital: the noun the pack keeps and the word
      // list spells so; not an adjective's form, a word the list has in small letters only, nor one
      // the corrections lead to another word than a verb.
      {"de", "Macht", "macht"},
      {"de", "macht", "machen"},
      {"de", "Weiß", "wissen"},
      {"de", "Dachte", "denken"},
      {"de", "Mehr", "viel"},
      // An inflected noun made of a weak participle, with a capital: the noun the pack keeps in -e,
      // where the pack holds the verb; in small letters the participle's verb. Not a noun whose stem
      // is no participle of the verb ("Spalten", columns or to split).
      {"de", "Angestellten", "angestellte"},
      {"de", "angestellten", "anstellen"},
      {"de", "Gelehrter", "gelehrte"},
      {"de", "Verurteilten", "verurteilen"},
      {"de", "Spalten", "spalten"},
      {"en", "fields", "field"},
      {"en", "Fields", "fields"},
      // A plural with a capital and no name's possessive is the noun's.
      {"en", "Products", "product"},
      // Capitalised, a Dutch or Swedish noun that is also a verb's stem opens an instruction: the
      // verb, where the pack leads the stem's present (and in Dutch its participle, or the stem has
      // an unstressed prefix) to the verb made on the stem; in small letters or all in capitals the
      // noun. Not a preposition whose rare verb has no participle, a pronoun whose "zet" is another verb's, nor a
      // form in -en.
      {"nl", "Toon", "tonen"},
      {"nl", "toon", "toon"},
      {"nl", "TOON", "toon"},
      {"nl", "Stel", "stellen"},
      {"nl", "Gebruik", "gebruiken"},
      {"nl", "Zonder", "zonder"},
      {"nl", "Ze", "ze"},
      {"nl", "Teken", "teken"},
      {"sv", "Sätt", "sätta"},
      {"sv", "sätt", "sätt"},
      {"sv", "SÄTT", "sätt"},
      {"sv", "Fil", "fil"},
      // In capitals, a Danish or Norwegian noun the pack reads as a verb's present or imperative
      // names an argument: the noun, where the pack leads its definite form to it; written otherwise
      // the verb. Not a noun's plural in -r, whose lemma is no verb, nor a present with no such noun.
      {"da", "BRUGER", "bruger"},
      {"da", "bruger", "bruge"},
      {"da", "Bruger", "bruge"},
      {"da", "BRUGEr", "bruge"},
      {"da", "KILDER", "kilde"},
      {"da", "LÆSER", "læse"},
      {"nb", "UTTRYKK", "uttrykk"},
      {"nb", "uttrykk", "uttrykke"},
  };
  for (const auto& [lang, word, want] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(lemmatize_word(state, word, lang), want);
  }
}

// A lesson's words go through batch_lemmatize all at once, a click's through lemmatize_word: a
// token read from the batch's map as its caller does (as written, then lower-cased, else the
// lower-cased token) has the lemma a click opens, whichever spellings of it the batch holds.
TEST_F(Packs, BatchGivesEachTokenTheLemmaOfAClick) {
  ja_test::write_pack(dir(), "de",
                      {{"weiche", "weiche"},
                       {"weich", "weich"},
                       {"weichem", "weich"},
                       {"tritt", "tritt"},
                       {"trittst", "treten"},
                       {"treten", "treten"},
                       {"häuser", "haus"}});
  ja_test::write_pack(dir(), "en", {{"fields", "field"}, {"field", "field"}, {"fields's", "fields"}});
  ja_test::write_pack(dir(), "nl", {{"toon", "toon"}, {"toont", "tonen"}, {"tonen", "tonen"}, {"getoond", "tonen"}});
  LemmaState state;
  for (const char* lang : {"de", "en", "nl"}) acquire_lemma_table(state, dir(), lang);
  const std::pair<const char*, std::vector<std::string>> batches[] = {
      {"de", {"weiche", "Weiche", "WEICHE", "tritt", "Tritt", "Häuser", "häuser", "weich"}},
      {"de", {"Weiche", "Tritt"}},  // only the capital: the lower-cased key must not answer for it
      {"de", {"weiche", "tritt"}},
      {"en", {"Fields", "fields", "FIELDS"}},
      {"en", {"Fields"}},
      {"nl", {"Toon", "toon", "TOON"}},
      {"nl", {"Toon"}},
  };
  for (const auto& [lang, words] : batches) {
    const auto lemmas = batch_lemmatize(state, words, lang);
    for (const std::string& word : words) {
      SCOPED_TRACE(word);
      const std::string lowered = shell::lower_case(word);
      auto it = lemmas.find(word);
      if (it == lemmas.end()) it = lemmas.find(lowered);
      EXPECT_EQ(it == lemmas.end() ? lowered : it->second, lemmatize_word(state, word, lang));
    }
  }
}

TEST_F(Packs, SuffixRulesStartAtTheirByteThresholds) {
  const RuleCase cases[] = {
      {"PtMenteSixBytes", "pt", {{"a", "a"}}, "amente", std::nullopt},
      {"PtMenteSevenBytes", "pt", {{"ba", "ba"}}, "bamente", "ba"},
      {"EsItoFourBytes", "es", {{"bo", "bo"}}, "bito", std::nullopt},
      {"EsItoFiveBytes", "es", {{"cbo", "cbo"}}, "cbito", "cbo"},
      {"FrMentFourBytes", "fr", {{"", "x"}}, "ment", std::nullopt},
      {"FrMentFiveBytes", "fr", {{"a", "x"}}, "ament", "x"},
      {"FrAmmentSixBytesIsOnlyMent", "fr", {{"ant", "ant"}, {"am", "am"}}, "amment", "am"},
      {"DeErweiseEightBytes", "de", {{"a", "a"}}, "aerweise", std::nullopt},
      {"DeErweiseNineBytes", "de", {{"ab", "ab"}}, "aberweise", "ab"},
      {"EnLyThreeBytes", "en", {{"a", "a"}}, "aly", std::nullopt},
      {"EnLyFourBytes", "en", {{"ab", "ab"}}, "ably", "ab"},
      {"EnIlyFourBytes", "en", {{"by", "by"}}, "bily", std::nullopt},
      {"EnIlyFiveBytes", "en", {{"aby", "aby"}}, "abily", "aby"},
      {"EnBlyFourBytes", "en", {{"able", "able"}}, "ably", std::nullopt},
      {"EnBlyFiveBytes", "en", {{"xable", "xable"}}, "xably", "xable"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = open(c.lang, c.pack);
    EXPECT_EQ(lookup_lemma(*table, c.form), c.want);
  }
}

TEST_F(Packs, LoadsCountAndReleaseByNormalisedCode) {
  ja_test::write_pack(dir(), "es", {{"casas", "casa"}});
  ja_test::write_pack(dir(), "nb", {{"bilen", "bil"}});
  ja_test::write_pack(dir(), "pt", {{"casas", "casa"}});
  LemmaState state;

  acquire_lemma_table(state, dir(), "es");
  acquire_lemma_table(state, dir(), "es");
  EXPECT_EQ(lemma_load_count(state, "es"), 2u);
  unref_lemma_table(state, "es");
  EXPECT_TRUE(lemma_table_loaded(state, "es"));
  auto held = get_lemma_table(state, "es");
  unref_lemma_table(state, "es");
  EXPECT_FALSE(lemma_table_loaded(state, "es"));
  unref_lemma_table(state, "es");  // a third release does nothing
  EXPECT_EQ(lemma_load_count(state, "es"), 0u);
  EXPECT_EQ(lookup_lemma(*held, "casas"), "casa");  // a handle outlives the release

  acquire_lemma_table(state, dir(), "no");
  EXPECT_EQ(lemma_load_count(state, "nb"), 1u);
  EXPECT_EQ(lemmatize_word(state, "Bilen", "no"), "bil");
  unref_lemma_table(state, "nb");
  EXPECT_FALSE(lemma_table_loaded(state, "no"));

  acquire_lemma_table(state, dir(), "pt-BR");
  acquire_lemma_table(state, dir(), "pt-PT");
  EXPECT_EQ(lemma_load_count(state, "pt"), 2u);
  acquire_lemma_table(state, dir(), "pt-br");  // not normalised: looks for pt-br.fst, absent
  EXPECT_FALSE(lemma_table_loaded(state, "pt-br"));
  ja_test::write_pack(dir(), "pt-br", {{"a", "b"}});
  acquire_lemma_table(state, dir(), "pt-br");
  EXPECT_EQ(lemma_load_count(state, "pt-br"), 1u);
}

TEST_F(Packs, MissingPacksAndUnsafeCodesLoadNothingWithoutError) {
  ja_test::write_pack(tmp_.path(), "es", {{"casas", "casa"}});  // beside the packs folder, not in it
  ja_test::write_pack(dir(), "fi", {{"talot", "talo"}});
  std::filesystem::remove(dir() / "fi.lemmas");
  LemmaState state;
  for (const char* lang : {"sv", "../es", "es/../../es", "fi", "", "e s"}) {
    SCOPED_TRACE(lang);
    EXPECT_NO_THROW(acquire_lemma_table(state, dir(), lang));
    EXPECT_FALSE(lemma_table_loaded(state, lang));
  }
  // "ja" needs no pack; "ja-JP" is an ordinary code and goes the table way.
  EXPECT_TRUE(lemma_table_loaded(state, "ja"));
  EXPECT_FALSE(lemma_table_loaded(state, "ja-JP"));
  EXPECT_EQ(lemmatize_word(state, "Running", "sv"), "running");
  EXPECT_EQ(lemmatize_word(state, "ΟΔΟΣ", "el"), "οδος");  // final sigma
  EXPECT_EQ(lemmatize_word(state, "行かなかった", "ja-JP"), "行かなかった");
  EXPECT_TRUE(batch_lemmatize(state, {"Casas"}, "sv").empty());
}

TEST_F(Packs, BrokenPacksFailTheLoadAndLeaveTheRegistryAlone) {
  LemmaState state;
  ja_test::write_pack(dir(), "es", {{"casas", "casa"}});
  std::ofstream(dir() / "es.fst", std::ios::trunc).close();
  try {
    acquire_lemma_table(state, dir(), "es");
    FAIL() << "loaded an empty .fst";
  } catch (const shell::Error& e) {
    EXPECT_EQ(std::string(e.what()), "fst parse " + (dir() / "es.fst").string() + ": file too short (0 bytes)");
  }
  EXPECT_FALSE(lemma_table_loaded(state, "es"));

  // An empty blob is accepted; every lemma of non-zero length is then missing.
  ja_test::write_pack(dir(), "it", {{"case", "casa"}, {"vuoto", ""}});
  std::ofstream(dir() / "it.lemmas", std::ios::trunc).close();
  acquire_lemma_table(state, dir(), "it");
  auto table = get_lemma_table(state, "it");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(lookup_lemma(*table, "case"), std::nullopt);
  EXPECT_EQ(lemmatize_word(state, "Case", "it"), "case");
}

TEST_F(Packs, ValuePastTheBlobIsNotFound) {
  ja_test::write_pack(dir(), "sv", {{"bilar", "bil"}, {"hus", "hus"}});
  // The blob holds "bil" then "hus"; cut it inside the second lemma.
  std::filesystem::resize_file(dir() / "sv.lemmas", 4);
  auto table = open_lemma_table(dir() / "sv.fst", dir() / "sv.lemmas", "sv");
  EXPECT_EQ(lookup_lemma(*table, "bilar"), "bil");
  EXPECT_EQ(lookup_lemma(*table, "hus"), std::nullopt);
}

TEST_F(Packs, BatchKeysAreLowerCasedAndSkipOwnLemmas) {
  ja_test::write_pack(dir(), "es", {{"casas", "casa"}, {"de", "de"}});
  LemmaState state;
  acquire_lemma_table(state, dir(), "es");
  const auto lemmas = batch_lemmatize(state, {"Casas", "casas", "de", "nada", "Perritos"}, "es");
  const std::unordered_map<std::string, std::string> want = {{"casas", "casa"}};
  EXPECT_EQ(lemmas, want);
  EXPECT_EQ(lemmatize_word(state, "CASAS", "es"), "casa");
  EXPECT_EQ(lemmatize_word(state, "Nada", "es"), "nada");
}

TEST_F(Packs, FormsIndexFilesPackKeysByRuleAndAddsCorrectionForms) {
  auto table = open("es", {{"casa", "casa"},
                           {"casas", "casa"},
                           {"de", "de"},
                           {"demente", "demente"},
                           {"hermana", "hermana"},
                           {"hermano", "hermano"},
                           {"hermanos", "hermano"}});
  using Forms = std::vector<std::string>;
  EXPECT_EQ(lemma_forms_lookup(*table, "casa"), (Forms{"casa", "casas"}));
  EXPECT_EQ(lemma_forms_lookup(*table, "de"), (Forms{"de", "demente"}));
  EXPECT_TRUE(lemma_forms_lookup(*table, "demente").empty());
  EXPECT_TRUE(lemma_forms_lookup(*table, "Casa").empty());
  EXPECT_TRUE(lemma_forms_lookup(*table, "zzz").empty());

  // Pack forms first in byte order (hermana is a pack key the correction files under hermano),
  // then the correction forms not listed yet; hermana appears once.
  const Forms hermano = lemma_forms_lookup(*table, "hermano");
  ASSERT_GE(hermano.size(), 4u);
  EXPECT_EQ(Forms(hermano.begin(), hermano.begin() + 3), (Forms{"hermana", "hermano", "hermanos"}));
  EXPECT_EQ(std::count(hermano.begin(), hermano.end(), "hermana"), 1);
  EXPECT_NE(std::find(hermano.begin() + 3, hermano.end(), "hermanas"), hermano.end());
  // Correction forms absent from the pack are listed under their lemma too.
  EXPECT_EQ(lemma_forms_lookup(*table, "ser").size(), 11u);
  // Asked again, the same answer (the index is built once).
  EXPECT_EQ(lemma_forms_lookup(*table, "hermano"), hermano);
}

TEST_F(Packs, UkrainianIndexUsesStressFreeLemmas) {
  auto table = open("uk", {{"слова", "сло\xCC\x81во"}, {"слово", "сло\xCC\x81во"}});
  EXPECT_EQ(lemma_forms_lookup(*table, "слово"), (std::vector<std::string>{"слова", "слово"}));
}

// Builds the pack "xx" from one hunspell dictionary written into `dir`, with `extra` arguments of
// the builder after it, and opens it.
auto pack_of_hunspell_files(const test::TempDir& dir, const std::string& aff, const std::string& dic,
                            const std::vector<std::string>& extra = {}, const std::string& code = "xx") {
  test::write_file(dir / (code + ".aff"), aff);
  test::write_file(dir / (code + ".dic"), dic);
  std::vector<std::string> args = {BUILD_LEMMA_PACK, code, (dir / "out").string(), (dir / (code + ".dic")).string(),
                                   (dir / (code + ".aff")).string()};
  args.insert(args.end(), extra.begin(), extra.end());
  test::run_program(args, {});
  return open_lemma_table(dir / "out" / (code + ".fst"), dir / "out" / (code + ".lemmas"), code);
}

// The pack builder on a tiny hunspell dictionary: unmunch expands the affixes, hunspell's stem
// gives each form its lemma, keys are lower-cased, and an exception list overrides.
TEST(BuildLemmaPack, ExpandsAffixesAndReadsBackThroughTheApp) {
  test::TempDir dir;
  // S carries a continuation class, which unmunch leaves behind a '/' on the forms it prints.
  test::write_file(dir / "verb.exc", "went go\nperros perrito\n");
  auto table = pack_of_hunspell_files(
      dir, "SET UTF-8\nSFX S Y 1\nSFX S 0 s/T .\nSFX T Y 1\nSFX T 0 x .\nSFX E Y 1\nSFX E 0 es [^aeiou]\n",
      "4\ncasa/S\nperro/S\nflor/E\nHäuser\n", {"--exc", (dir / "verb.exc").string()});
  struct Case {
    const char* form;
    std::optional<std::string> want;
  };
  const Case cases[] = {{"casa", "casa"},         {"casas", "casa"},       {"perro", "perro"},   {"perros", "perrito"},
                        {"flor", "flor"},         {"flores", "flor"},      {"häuser", "häuser"}, {"went", "go"},
                        {"Häuser", std::nullopt}, {"casass", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(lookup_lemma(*table, c.form), c.want) << c.form;
  EXPECT_EQ(table->map().key_count(), 8u);
}

// unmunch expands nothing whose condition is longer than 8 bytes, as a Russian one of four
// Cyrillic letters and a group is; the builder shortens the condition for it, and hunspell, reading
// the whole condition, still refuses the forms the shorter one lets through ("драть" has no "деру"
// here, its condition wanting "[б]").
TEST(BuildLemmaPack, ExpandsAffixesWhoseConditionsAreLongerThanUnmunchReads) {
  test::TempDir dir;
  auto table = pack_of_hunspell_files(dir,
                                      "SET UTF-8\nSFX Y Y 2\nSFX Y рать еру [б]рать\nSFX Y ть ла [бд]рать\n"
                                      "PFX P Y 1\nPFX P 0 вы [д]рать\n",
                                      "2\nбрать/Y\nдрать/YP\n");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"беру", "брать"}, {"брала", "брать"}, {"драла", "драть"}, {"выдрать", "выдрать"}, {"деру", std::nullopt}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
}

// unmunch prints a word in several spellings that share one key; the first spelling hunspell
// accepts gives the lemma. The forbidden "Houses" comes first and leaves "houses" to house/S.
TEST(BuildLemmaPack, AKeyTakesItsLemmaFromTheFirstSpellingHunspellAccepts) {
  test::TempDir dir;
  auto table = pack_of_hunspell_files(dir, "SET UTF-8\nFORBIDDENWORD !\nSFX S Y 1\nSFX S 0 s .\n",
                                      "3\nHouses/!\nhouse/S\nKasa/!\n");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"houses", "house"}, {"house", "house"}, {"kasa", std::nullopt}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
  EXPECT_EQ(table->map().key_count(), 2u);
}

// unmunch reads one byte per flag; the builder rewrites two-character, numeric and UTF-8 flags
// for it. A forbidden stem and one that needs an affix are no words, and the self-check (which
// allows 1 % of the stems to be missing) must not count them: here they are 2 of 5.
TEST(BuildLemmaPack, ExpandsMultiByteFlagsAndSkipsStemsThatAreNoWords) {
  struct Flags {
    const char* mode;
    const char* plural;  // suffix class: -s, o -> a
    const char* es;      // suffix class: -es after a consonant
    const char* need;    // NEEDAFFIX
    const char* forbid;  // FORBIDDENWORD
    const char* sep;     // between two flags on a stem
  };
  const Flags modes[] = {
      {"long", "Sx", "Es", "Na", "Fw", ""}, {"num", "101", "7", "250", "8", ","}, {"UTF-8", "é", "ü", "ñ", "ß", ""}};
  for (const Flags& f : modes) {
    SCOPED_TRACE(f.mode);
    test::TempDir dir;
    auto table = pack_of_hunspell_files(dir,
                                        fmt::format("SET UTF-8\nFLAG {0}\nNEEDAFFIX {2}\nFORBIDDENWORD {3}\n"
                                                    "SFX {1} Y 2\nSFX {1} 0 s .\nSFX {1} o a o\n"
                                                    "SFX {4} Y 1\nSFX {4} 0 es [^aeiou]\n",
                                                    f.mode, f.plural, f.need, f.forbid, f.es),
                                        fmt::format("5\ncasa/{0}\nperro/{0}\nflor/{1}\nbar/{0}{3}{2}\nkasa/{4}\n",
                                                    f.plural, f.es, f.need, f.sep, f.forbid));
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"casas", "casa"},     {"perra", "perro"},     {"flores", "flor"},     {"bars", "bar"},
        {"bar", std::nullopt}, {"kasa", std::nullopt}, {"flors", std::nullopt}};
    for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
    EXPECT_EQ(table->map().key_count(), 8u);  // casa casas perro perros perra flor flores bars
  }
}

// unmunch takes a .dic line without a '/' whole, so a flagless stem followed by a morphological
// field was lost, and a byte order mark hid the SET line, so UTF-8 forms came out as Latin-1.
// A stem that needs an affix is a word when an empty affix makes it one.
TEST(BuildLemmaPack, ReadsStemsWithMorphologicalFieldsAndByteOrderMarks) {
  struct Source {
    const char* name;
    std::string aff;
    std::string dic;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const Source sources[] = {
      {"two-character flags",
       "SET UTF-8\nFLAG long\nNEEDAFFIX ()\nSFX S. Y 2\nSFX S. 0 0 .\nSFX S. 0 s .\nSFX Ao Y 1\nSFX Ao ão ões ão\n",
       "5\nbeaucoup po:adv\nabastança\t[CAT=nc]\nmaison/S.() po:nom is:fem\nação/Ao po:nom\nsó/() po:adv\n"},
      {"UTF-8 flags behind byte order marks",
       bom + "SET UTF-8\nFLAG UTF-8\nNEEDAFFIX ý\nSFX Ş Y 2\nSFX Ş 0 0 .\nSFX Ş 0 s .\nSFX Â Y 1\nSFX Â ão ões ão\n",
       bom + "5\nbeaucoup\tpo:adv\nabastança\t[CAT=nc]\nmaison/Şý po:nom\nação/Â\nsó/ý\n"},
  };
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    test::TempDir dir;
    auto table = pack_of_hunspell_files(dir, source.aff, source.dic);
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"beaucoup", "beaucoup"}, {"abastança", "abastança"}, {"maison", "maison"}, {"maisons", "maison"},
        {"ação", "ação"},         {"ações", "ação"},          {"só", std::nullopt}};
    for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
    EXPECT_EQ(table->map().key_count(), 6u);
  }
}

// hunspell stems a form made with a derivational prefix to the bare root; the lemma keeps the
// prefix, an elided article or pronoun stays off, and a stem the form itself starts with wins.
TEST(BuildLemmaPack, KeepsDerivationalPrefixesInLemmas) {
  test::TempDir dir;
  auto table = pack_of_hunspell_files(
      dir,
      "SET UTF-8\nPFX k Y 1\nPFX k 0 im [bp]\nPFX h Y 1\nPFX h 0 des .\nPFX q Y 1\nPFX q 0 qu' .\n"
      "SFX S Y 1\nSFX S 0 s .\nSFX D Y 1\nSFX D er ido er\nSFX E Y 1\nSFX E er e er\n",
      "5\nposible/kS\nconocer/hD\ndesconocer/D\nadorer/qE\ncasa/S\n");
  const std::pair<const char*, const char*> cases[] = {
      {"imposible", "imposible"},   {"imposibles", "imposible"},   {"posibles", "posible"},
      {"desconocer", "desconocer"}, {"desconocido", "desconocer"}, {"conocido", "conocer"},
      {"qu'adore", "adorer"},       {"qu'adorer", "adorer"},       {"casas", "casa"}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
}

// A later exception list that keeps a form as itself leaves an earlier list's lemma alone:
// WordNet's nouns list "is" as a noun of its own after its verbs gave it "be".
TEST(BuildLemmaPack, ALaterListKeepingAFormAsItselfLeavesAnEarlierListsLemma) {
  test::TempDir dir;
  test::write_file(dir / "verb.exc", "is be\n");
  test::write_file(dir / "noun.exc", "is is\nmice mouse\n");
  auto table = pack_of_hunspell_files(dir, "SET UTF-8\n", "1\nis\n",
                                      {"--exc", (dir / "verb.exc").string(), "--exc", (dir / "noun.exc").string()});
  const std::pair<const char*, const char*> cases[] = {{"is", "be"}, {"mice", "mouse"}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
}

// WordNet names several lemmas on some lines, the British spelling first ("installed instal
// install"): the first the spelling dictionary holds is the lemma, the line's first where it holds
// none.
TEST(BuildLemmaPack, AnExceptionLineGivesTheLemmaTheSpellingDictionaryHolds) {
  test::TempDir dir;
  test::write_file(dir / "verb.exc", "installed instal install\nfulfils fulfil fulfill\nxyzzy abc def\n");
  auto table = pack_of_hunspell_files(dir, "SET UTF-8\n", "3\ninstall\nfulfil\nfulfill\n",
                                      {"--exc", (dir / "verb.exc").string()});
  const std::pair<const char*, const char*> cases[] = {
      {"installed", "install"}, {"fulfils", "fulfil"}, {"xyzzy", "abc"}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
}

// English's prefix flags build words on shorter ones ("re" + "ad" is "read"): the prefixed word
// is its own lemma, its regular forms lead to it, and the shorter word keeps its own.
TEST(BuildLemmaPack, AnEnglishPrefixMakesAWordOfItsOwn) {
  test::TempDir dir;
  test::write_file(dir / "verb.exc", "went go\n");
  auto table = pack_of_hunspell_files(dir, "SET UTF-8\nPFX A Y 1\nPFX A 0 re .\nSFX S Y 1\nSFX S 0 s .\n",
                                      "2\nad/AS\nply/AS\n", {"--exc", (dir / "verb.exc").string()}, "en");
  const std::pair<const char*, const char*> cases[] = {
      {"read", "read"}, {"reads", "read"}, {"ad", "ad"}, {"ads", "ad"}, {"went", "go"}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
}

// hunspell's English list holds past participles as stems of their own: one leads to the verb
// whose -ing form the pack leads to it ("locked" to "lock", not to the name "Locke"); a word in
// -eed is no past of one in -ee.
TEST(BuildLemmaPack, AnEnglishParticipleListedAsAStemLeadsToItsVerb) {
  test::TempDir dir;
  auto table = pack_of_hunspell_files(dir, "SET UTF-8\nSFX G Y 1\nSFX G e ing e\nSFX H Y 1\nSFX H 0 ing [^e]\n",
                                      "7\ncreate/G\ncreated\nlock/H\nlocke\nlocked\nnee/G\nneed\n", {}, "en");
  const std::pair<const char*, const char*> cases[] = {
      {"created", "create"}, {"creating", "create"}, {"locked", "lock"}, {"need", "need"}, {"locke", "locke"}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
}

// A name the English list spells like a noun's plural ("Fields") leads the form to the noun; a
// word in small letters ("news") and a name that is no plural of an entry ("James") stay.
TEST(BuildLemmaPack, AnEnglishNameSpeltLikeAPluralLeadsToTheNoun) {
  test::TempDir dir;
  auto table = pack_of_hunspell_files(dir, "SET UTF-8\nSFX S Y 1\nSFX S 0 s .\nSFX M Y 1\nSFX M 0 's .\n",
                                      "4\nFields/M\nfield/SM\nnews/M\nJames/M\n", {}, "en");
  const std::pair<const char*, const char*> cases[] = {
      {"fields", "field"}, {"field's", "field"}, {"news", "news"}, {"james", "james"}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
}

// A small Apertium dictionary in the shape of the real ones: paradigms, a join to a clitic, a
// multi-word entry and a section of numbers that loops. The weights make lt-proc list the
// imperatives of "fil", "ver" and "trana" first, as the real Danish, Norwegian and Swedish
// analysers do.
constexpr const char* kApertiumDix = R"(<?xml version="1.0" encoding="UTF-8"?>
<dictionary>
  <alphabet>abcdefghijklmnopqrstuvwxyzíêèáéôPÁå-</alphabet>
  <sdefs>
    <sdef n="n"/><sdef n="np"/><sdef n="vblex"/><sdef n="vbser"/><sdef n="adj"/><sdef n="pr"/>
    <sdef n="prn"/><sdef n="sg"/><sdef n="pl"/><sdef n="num"/><sdef n="comp"/><sdef n="pp"/><sdef n="vbmod"/>
    <sdef n="nom"/><sdef n="gen"/><sdef n="acc"/><sdef n="enc"/><sdef n="det"/><sdef n="pass"/>
    <sdef n="f"/><sdef n="dg"/><sdef n="vbavea"/><sdef n="imp"/><sdef n="inf"/><sdef n="past"/>
    <sdef n="tn"/><sdef n="pers"/><sdef n="p3"/><sdef n="sep"/><sdef n="pres"/><sdef n="p1"/>
    <sdef n="ord"/><sdef n="p2"/>
  </sdefs>
  <pardefs>
    <pardef n="luz__n"><e><p><l>z</l><r>z<s n="n"/><s n="sg"/></r></p></e>
      <e><p><l>ces</l><r>z<s n="n"/><s n="pl"/></r></p></e></pardef>
  </pardefs>
  <section id="main" type="standard">
    <e lm="luz"><i>lu</i><par n="luz__n"/></e>
    <e><p><l>luces</l><r>lucir<s n="vblex"/></r></p></e>
    <e><p><l>vino</l><r>venir<s n="vblex"/></r></p></e>
    <e><p><l>vengo</l><r>vengar<s n="vblex"/></r></p></e>
    <e><p><l>vengo</l><r>venir<s n="vblex"/></r></p></e>
    <e><p><l>dam</l><r>dama<s n="n"/><s n="pl"/><s n="gen"/></r></p></e>
    <e><p><l>dam</l><r>dama<s n="n"/><s n="pl"/><s n="acc"/></r></p></e>
    <e><p><l>dam</l><r>dat<s n="vblex"/></r></p></e>
    <e><p><l>stali</l><r>stal<s n="n"/><s n="pl"/><s n="gen"/></r></p></e>
    <e><p><l>stali</l><r>stal<s n="n"/><s n="pl"/><s n="nom"/></r></p></e>
    <e><p><l>stali</l><r>stat<s n="vblex"/></r></p></e>
    <e><p><l>vezi</l><r>vază<s n="n"/><s n="f"/><s n="sg"/><s n="dg"/></r></p></e>
    <e><p><l>vezi</l><r>vedea<s n="vblex"/></r></p></e>
    <e><p><l>are</l><r>ar<s n="n"/><s n="pl"/><s n="nom"/></r></p></e>
    <e><p><l>are</l><r>avea<s n="vbavea"/></r></p></e>
    <e><p><l>vino</l><r>vino<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>est</l><r>est<s n="n"/></r></p></e>
    <e><p><l>est</l><r>être<s n="vbser"/></r></p></e>
    <e><p><l>fui</l><r>ir<s n="vblex"/></r></p></e>
    <e><p><l>fui</l><r>ser<s n="vbser"/></r></p></e>
    <e><p><l>pu</l><r>paître<s n="vblex"/><s n="pp"/></r></p></e>
    <e><p><l>pu</l><r>pouvoir<s n="vbmod"/><s n="pp"/></r></p></e>
    <e><p><l>été</l><r>été<s n="n"/></r></p></e>
    <e><p><l>fatto</l><r>fare<s n="vblex"/><s n="pp"/></r></p></e>
    <e><p><l>fatto</l><r>fatto<s n="n"/></r></p></e>
    <e><p><l>ginge</l><r>gehen<s n="vblex"/></r></p></e>
    <e><p><l>meer</l><r>meer<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>meer</l><r>veel<s n="adj"/><s n="comp"/></r></p></e>
    <e><p><l>ate</l><r>eat¹<s n="vblex"/></r></p></e>
    <e><p><l>París</l><r>París<s n="np"/></r></p></e>
    <e><p><l>Luces</l><r>Luces<s n="np"/></r></p></e>
    <e><p><l>dímelo</l><r>decir<s n="vblex"/><j/>me<s n="prn"/><s n="enc"/><j/>lo<s n="prn"/><s n="enc"/></r></p></e>
    <e><p><l>del</l><r>de<s n="pr"/><j/>el<s n="det"/></r></p></e>
    <e><p><l>nahoditsa</l><r>nahoditsa<s n="vblex"/></r></p></e>
    <e><p><l>nahoditsa</l><r>nahodit<s n="vblex"/><s n="pass"/></r></p></e>
    <e><p><l>nahodit</l><r>nahodit<s n="vblex"/></r></p></e>
    <e><p><l>nahodil</l><r>nahodit<s n="vblex"/></r></p></e>
    <e><p><l>gjor</l><r>gjo<s n="vblex"/></r></p></e>
    <e><p><l>gjor</l><r>gjore<s n="vblex"/></r></p></e>
    <e><p><l>gjore</l><r>gjore<s n="vblex"/></r></p></e>
    <e><p><l>gjorde</l><r>gjore<s n="vblex"/></r></p></e>
    <e><p><l>aille</l><r>aller<s n="vblex"/></r></p></e>
    <e><p><l>hij</l><r>prpers<s n="prn"/><s n="sg"/></r></p></e>
    <e><p><l>het</l><r>de<s n="det"/><s n="sg"/></r></p></e>
    <e><p><l>het</l><r>prpers<s n="prn"/><s n="sg"/></r></p></e>
    <e w="2"><p><l>fil</l><r>fil<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>fil</l><r>file<s n="vblex"/><s n="imp"/></r></p></e>
    <e><p><l>filte</l><r>file<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>skriv</l><r>skrive<s n="vblex"/><s n="imp"/></r></p></e>
    <e w="2"><p><l>ver</l><r>ver<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>ver</l><r>vere<s n="vblex"/><s n="imp"/></r></p></e>
    <e><p><l>var</l><r>vere<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>trana</l><r>trana<s n="vblex"/><s n="imp"/></r></p></e>
    <e w="1"><p><l>trana</l><r>tra<s n="n"/><s n="pl"/></r></p></e>
    <e w="2"><p><l>trana</l><r>trana<s n="vblex"/><s n="inf"/></r></p></e>
    <e><p><l>tranade</l><r>trana<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>a<b/>pesar</l><r>a<b/>pesar<s n="pr"/></r></p></e>
    <e><p><l>elle</l><r>il<s n="prn"/><s n="tn"/><s n="p3"/><s n="f"/><s n="sg"/></r></p></e>
    <e><p><l>henne</l><r>hon<s n="prn"/><s n="pers"/><s n="p3"/><s n="f"/><s n="sg"/><s n="acc"/></r></p></e>
    <e><p><l>invoer</l><r>invoeren<s n="vblex"/><s n="sep"/><s n="pres"/><s n="p1"/><s n="sg"/></r></p></e>
    <e><p><l>voer</l><r>voeren<s n="vblex"/><s n="pres"/><s n="p1"/><s n="sg"/></r></p></e>
    <e><p><l>s</l><r>salphabet<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>s-ene</l><r>salphabet<s n="n"/><s n="pl"/></r></p></e>
    <e><p><l>ås</l><r>åalphabet<s n="n"/><s n="gen"/></r></p></e>
    <e><p><l>ås</l><r>ås<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>trzecie</l><r>trzeć<s n="vblex"/><s n="pres"/><s n="p2"/><s n="pl"/></r></p></e>
    <e><p><l>trzecie</l><r>trzeci<s n="det"/><s n="ord"/><s n="pl"/><s n="nom"/></r></p></e>
    <e><p><l>dziesiec</l><r>dziesiaty<s n="det"/><s n="ord"/><s n="pl"/><s n="nom"/></r></p></e>
    <e><p><l>dziesiec</l><r>dziesiec<s n="num"/><s n="pl"/><s n="nom"/></r></p></e>
    <e><p><l>primera</l><r>primer<s n="det"/><s n="ord"/><s n="f"/><s n="sg"/></r></p></e>
    <e><p><l>primera</l><r>primero<s n="adj"/><s n="f"/><s n="sg"/></r></p></e>
  </section>
  <section id="numbers" type="inconditional">
    <e><re>[0-9]+</re><p><l></l><r><s n="num"/></r></p></e>
  </section>
</dictionary>
)";

// A second analyser of the same language, which knows a rarer verb of "aille" and more of its
// forms.
constexpr const char* kSecondApertiumDix = R"(<?xml version="1.0" encoding="UTF-8"?>
<dictionary>
  <alphabet>abcdefghijklmnopqrstuvwxyz</alphabet>
  <sdefs><sdef n="vblex"/></sdefs>
  <section id="main" type="standard">
    <e><p><l>aille</l><r>ailler<s n="vblex"/></r></p></e>
    <e><p><l>aille</l><r>aller<s n="vblex"/></r></p></e>
    <e><p><l>ailler</l><r>ailler<s n="vblex"/></r></p></e>
    <e><p><l>aillons</l><r>ailler<s n="vblex"/></r></p></e>
    <e><p><l>aillez</l><r>ailler<s n="vblex"/></r></p></e>
  </section>
</dictionary>
)";

// Where an analyser knows a form, its analyses decide the lemma, whatever hunspell says; a form
// only hunspell knows keeps hunspell's stem, unless the analyser leads that stem on. Between the
// plain readings (the form itself, nouns, adjectives, verbs, passives) the class the analyser
// lists first when it runs wins (but a weak verb's imperative, listed first whatever it is spelt
// like, goes last), then the lemma more analysers give, then the one with more forms. (This small analyser
// lists "vino" and "stali" as verbs first, unlike Spanish's.)
TEST(BuildLemmaPack, TakesLemmasFromAnApertiumAnalyserBeforeHunspell) {
  test::TempDir dir;
  test::write_file(dir / "xx.dix", kApertiumDix);
  test::write_file(dir / "yy.dix", kSecondApertiumDix);
  test::run_program({"lt-comp", "lr", (dir / "xx.dix").string(), (dir / "xx.bin").string()}, {});
  test::run_program({"lt-comp", "lr", (dir / "yy.dix").string(), (dir / "yy.bin").string()}, {});
  // The order lt-proc gives, on which the cases below rest.
  test::write_file(dir / "forms", "vino\nstali\ngjor\nfil\nver\ntrana\n");
  EXPECT_EQ(test::run_program({"lt-proc", (dir / "xx.bin").string(), (dir / "forms").string()}, {}),
            "^vino/venir<vblex>/vino<n><sg>$\n^stali/stat<vblex>/stal<n><pl><gen>/stal<n><pl><nom>$\n"
            "^gjor/gjo<vblex>/gjore<vblex>$\n^fil/file<vblex><imp>/fil<n><sg>$\n^ver/vere<vblex><imp>/ver<n><sg>$\n"
            "^trana/trana<vblex><imp>/tra<n><pl>/trana<vblex><inf>$\n");
  auto table =
      pack_of_hunspell_files(dir,
                             "SET UTF-8\nSFX S Y 1\nSFX S 0 s .\nSFX T Y 1\nSFX T 0 st .\n"
                             "SFX V Y 1\nSFX V ir es ir\n",
                             "4\nperro/S\nlucir/V\nginge/T\ninvoer\n",
                             {"--analyser", (dir / "xx.bin").string(), "--analyser", (dir / "yy.bin").string()});
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"luces", "luz"},           // a noun's plural before a verb form and a name
      {"luz", "luz"},             //
      {"vino", "venir"},          // the verb the analyser lists before the word itself
      {"vengo", "venir"},         // between two verbs, the one with more forms
      {"gjor", "gjore"},          // also where the analyser lists the other first
      {"aille", "aller"},         // but first the one both analysers give
      {"dam", "dat"},             // a verb's form before a noun's oblique case
      {"stali", "stat"},          // the verb the analyser lists before a noun's nominative
      {"vezi", "vedea"},          // Romanian's genitive-dative is an oblique case
      {"are", "avea"},            // Romanian's auxiliary "avea" before a noun
      {"est", "être"},            // an auxiliary's form before everything
      {"fui", "ser"},             // an auxiliary before another verb
      {"pu", "pouvoir"},          // an auxiliary's participle before another verb's
      {"fatto", "fare"},          // a participle before the dictionary word it also is
      {"été", "été"},             //
      {"meer", "veel"},           // a comparative's base adjective before the form itself
      {"ate", "eat"},             // without the number of a homograph
      {"parís", "parís"},         // lower-cased
      {"perros", "perro"},        // hunspell alone
      {"lucir", "lucir"},         //
      {"gingest", "gehen"},       // hunspell's stem "ginge" led on by the analyser
      {"dímelo", "decir"},        // a verb joined to its clitic pronouns is the verb
      {"del", std::nullopt},      // another join is no one word
      {"nahoditsa", "nahodit"},   // the passive this analyser lists before the reflexive
      {"hij", "hij"},             // a personal pronoun, "prpers" to Apertium, is its own lemma
      {"het", "het"},             // also beside another word's reading
      {"fil", "fil"},             // the noun that is the form itself before a weak verb's imperative
      {"ver", "vere"},            // not before a strong verb's, listed first
      {"skriv", "skrive"},        // a spelling that is only an imperative keeps it
      {"trana", "trana"},         // and so does a weak verb whose infinitive it also is
      {"invoer", "invoer"},       // a separable verb's first person is left to hunspell's noun
      {"voer", "voeren"},         // another verb's is not
      {"elle", "elle"},           // a subject pronoun too, not the masculine "il"
      {"henne", "hon"},           // an object pronoun keeps its subject form
      {"s", "s"},                 // a letter, "salphabet" to Apertium, is its own lemma
      {"s-ene", "s"},             // and that of its forms written with a hyphen
      {"ås", "ås"},               // not of one written as a word
      {"trzecie", "trzeci"},      // an ordinal before a verb the analyser lists first
      {"dziesiec", "dziesiec"},   // not before the form itself, a word of its own
      {"primera", "primero"},     // nor before an adjective's reading
      {"a pesar", std::nullopt},  // nor is a multi-word entry
      {"123", std::nullopt}};     // nor a number
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
}

// An analyser with readings whose lemma a constraint grammar settles, as Apertium's pairs ship
// them: the analyser, its compiled grammar, and the mode file that chains them.
constexpr const char* kDisambiguatedDix = R"(<?xml version="1.0" encoding="UTF-8"?>
<dictionary>
  <alphabet>abcdefghijklmnopqrstuvwxyzå</alphabet>
  <sdefs>
    <sdef n="n"/><sdef n="vblex"/><sdef n="vbser"/><sdef n="pp"/><sdef n="sg"/><sdef n="pl"/><sdef n="def"/>
    <sdef n="pres"/><sdef n="f"/><sdef n="m"/><sdef n="sent"/>
  </sdefs>
  <section id="main" type="standard">
    <e><p><l>finner</l><r>finne<s n="vblex"/><s n="pres"/></r></p></e>
    <e><p><l>finner</l><r>finn<s n="n"/><s n="pl"/></r></p></e>
    <e><p><l>huset</l><r>huse<s n="vblex"/><s n="pp"/></r></p></e>
    <e><p><l>huset</l><r>hus<s n="n"/><s n="sg"/><s n="def"/></r></p></e>
    <e><p><l>hendene</l><r>hand<s n="n"/><s n="m"/><s n="pl"/><s n="def"/></r></p></e>
    <e><p><l>hendene</l><r>hånd<s n="n"/><s n="f"/><s n="pl"/><s n="def"/></r></p></e>
    <e><p><l>hendene</l><r>hånd<s n="n"/><s n="m"/><s n="pl"/><s n="def"/></r></p></e>
    <e><p><l>netter</l><r>nette<s n="vblex"/><s n="pres"/></r></p></e>
    <e><p><l>netter</l><r>natt<s n="n"/><s n="pl"/></r></p></e>
    <e><p><l>funnet</l><r>funn<s n="n"/><s n="sg"/><s n="def"/></r></p></e>
    <e><p><l>funnet</l><r>finne<s n="vblex"/><s n="pp"/></r></p></e>
    <e><p><l>er</l><r>være<s n="vbser"/><s n="pres"/></r></p></e>
    <e><p><l>er</l><r>er<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>fatto</l><r>fare<s n="vblex"/><s n="pp"/></r></p></e>
    <e><p><l>fatto</l><r>fatto<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>aille</l><r>aller<s n="vblex"/><s n="pres"/></r></p></e>
    <e><p><l>aille</l><r>ailler<s n="vblex"/><s n="pres"/></r></p></e>
  </section>
  <section id="final" type="standard">
    <e><p><l>.</l><r>.<s n="sent"/></r></p></e>
  </section>
</dictionary>
)";

// It removes the readings a learner would not mean, except on "netter" and "funnet", where it
// leaves both.
constexpr const char* kDisambiguationGrammar = R"(DELIMITERS = "<.>" ;
LIST Noun = n ;
LIST Verb = vblex ;
LIST Be = vbser ;
LIST M = m ;
LIST Aller = "aller" ;
REMOVE Noun IF (0 ("<finner>")) ;
REMOVE Verb IF (0 ("<huset>")) ;
REMOVE M IF (0 ("<hendene>")) ;
REMOVE Be IF (0 ("<er>")) ;
REMOVE Verb IF (0 ("<fatto>")) ;
REMOVE Aller IF (0 ("<aille>")) ;
)";

// A second analyser without a grammar, which knows one lemma of "aille".
constexpr const char* kUndisambiguatedDix = R"(<?xml version="1.0" encoding="UTF-8"?>
<dictionary>
  <alphabet>abcdefghijklmnopqrstuvwxyz</alphabet>
  <sdefs><sdef n="vblex"/><sdef n="pres"/></sdefs>
  <section id="main" type="standard">
    <e><p><l>aille</l><r>aller<s n="vblex"/><s n="pres"/></r></p></e>
  </section>
</dictionary>
)";

// Where the analyser's pair chains a constraint grammar after it, the lemma the grammar leaves a
// form alone in a sentence wins over a participle's and over the analyser's order, but not over an
// auxiliary's, nor over a lemma more analysers give, and a form that is a word of its own stays
// behind its participle's lemma; where the grammar leaves several lemmas, the order decides as
// before. The chain is cut before the statistical tagger and the translation: the tagger's file
// here does not exist.
TEST(BuildLemmaPack, TakesTheLemmaTheAnalysersConstraintGrammarLeaves) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "pair");
  std::filesystem::create_directories(dir / "modes");
  std::filesystem::create_directories(dir / "alone");
  test::write_file(dir / "zz.dix", kDisambiguatedDix);
  test::write_file(dir / "zz.rlx", kDisambiguationGrammar);
  const std::string bin = (dir / "pair" / "zz.automorf.bin").string();
  const std::string grammar = (dir / "pair" / "zz.rlx.bin").string();
  test::run_program({"lt-comp", "lr", (dir / "zz.dix").string(), bin}, {});
  test::run_program({"cg-comp", (dir / "zz.rlx").string(), grammar}, {});
  test::write_file(dir / "yy.dix", kUndisambiguatedDix);
  const std::string second = (dir / "yy.bin").string();
  test::run_program({"lt-comp", "lr", (dir / "yy.dix").string(), second}, {});
  std::filesystem::copy_file(bin, dir / "alone" / "zz.automorf.bin");
  test::write_file(dir / "modes" / "zz.mode",
                   fmt::format("lt-proc -w '{}' | cg-proc -w '{}' | apertium-tagger -g $2 '{}' | "
                               "apertium-pretransfer | lt-proc -b '{}'\n",
                               bin, grammar, (dir / "pair" / "zz.prob").string(), bin));
  struct Case {
    const char* form;
    const char* without_grammar;
    const char* with_grammar;
  };
  const Case cases[] = {
      {"finner", "finn", "finne"},   // the class the analyser lists first gives way
      {"huset", "huse", "hus"},      // so does a participle's rank
      {"hendene", "hand", "hånd"},   // and the byte order between two nouns
      {"netter", "natt", "natt"},    // two lemmas left: the analyser's order
      {"funnet", "finne", "finne"},  // and a participle's rank, though the grammar lists the noun first
      {"er", "være", "være"},        // an auxiliary keeps its place
      {"fatto", "fare", "fare"},     // a participle's lemma before the word the form is
      {"aille", "aller", "aller"},   // the lemma both analysers give before the grammar's
  };
  const std::string aff = "SET UTF-8\n", dic = "1\nord\n";
  {
    auto alone = pack_of_hunspell_files(
        dir, aff, dic, {"--analyser", (dir / "alone" / "zz.automorf.bin").string(), "--analyser", second});
    for (const Case& c : cases) EXPECT_EQ(lookup_lemma(*alone, c.form), c.without_grammar) << c.form;
  }
  auto chained = pack_of_hunspell_files(dir, aff, dic, {"--analyser", bin, "--analyser", second});
  for (const Case& c : cases) EXPECT_EQ(lookup_lemma(*chained, c.form), c.with_grammar) << c.form;
}

// Two analysers of one language, as Italian's two give "sorriso", "porto", "porti": the second
// adds a participle of a rarer verb ("porgere") beside readings both give, or alone.
constexpr const char* kParticipleDixes[] = {R"(<?xml version="1.0" encoding="UTF-8"?>
<dictionary>
  <alphabet>abcdefghijklmnopqrstuvwxyz</alphabet>
  <sdefs><sdef n="n"/><sdef n="adj"/><sdef n="vblex"/><sdef n="pp"/><sdef n="pri"/><sdef n="sg"/><sdef n="pl"/></sdefs>
  <section id="main" type="standard">
    <e><p><l>sorriso</l><r>sorriso<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>porto</l><r>porto<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>porto</l><r>portare<s n="vblex"/><s n="pri"/></r></p></e>
    <e><p><l>porti</l><r>porto<s n="n"/><s n="pl"/></r></p></e>
    <e><p><l>porti</l><r>portare<s n="vblex"/><s n="pri"/></r></p></e>
    <e><p><l>fatto</l><r>fatto<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>fatto</l><r>fare<s n="vblex"/><s n="pp"/></r></p></e>
    <e><p><l>scorso</l><r>scorso<s n="adj"/><s n="sg"/></r></p></e>
  </section>
</dictionary>
)",
                                            R"(<?xml version="1.0" encoding="UTF-8"?>
<dictionary>
  <alphabet>abcdefghijklmnopqrstuvwxyz</alphabet>
  <sdefs><sdef n="n"/><sdef n="adj"/><sdef n="vblex"/><sdef n="pp"/><sdef n="pri"/><sdef n="sg"/><sdef n="pl"/></sdefs>
  <section id="main" type="standard">
    <e><p><l>sorriso</l><r>sorriso<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>sorriso</l><r>sorridere<s n="vblex"/><s n="pp"/></r></p></e>
    <e><p><l>porto</l><r>porto<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>porto</l><r>portare<s n="vblex"/><s n="pri"/></r></p></e>
    <e><p><l>porto</l><r>porgere<s n="vblex"/><s n="pp"/><s n="sg"/></r></p></e>
    <e><p><l>porti</l><r>porto<s n="n"/><s n="pl"/></r></p></e>
    <e><p><l>porti</l><r>portare<s n="vblex"/><s n="pri"/></r></p></e>
    <e><p><l>porti</l><r>porgere<s n="vblex"/><s n="pp"/><s n="pl"/></r></p></e>
    <e><p><l>fatto</l><r>fatto<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>fatto</l><r>fare<s n="vblex"/><s n="pp"/></r></p></e>
    <e><p><l>morso</l><r>mordere<s n="vblex"/><s n="pp"/></r></p></e>
    <e><p><l>scorso</l><r>scorrere<s n="vblex"/><s n="pp"/></r></p></e>
  </section>
</dictionary>
)"};

// In Italian, a participle's lemma that fewer analysers give than another lemma of the form goes
// after the form's plain readings; a participle both give, or one beside lemmas no more analysers
// give, keeps its place. Other languages keep the participle first.
TEST(BuildLemmaPack, ItalianParticipleOnlyOneAnalyserGivesGoesAfterTheNoun) {
  test::TempDir dir;
  std::vector<std::string> analysers;
  for (size_t i = 0; i < std::size(kParticipleDixes); ++i) {
    const std::string dix = (dir / fmt::format("{}.dix", i)).string(), bin = (dir / fmt::format("{}.bin", i)).string();
    test::write_file(dix, kParticipleDixes[i]);
    test::run_program({"lt-comp", "lr", dix, bin}, {});
    analysers.insert(analysers.end(), {"--analyser", bin});
  }
  struct Case {
    const char* form;
    const char* italian;
    const char* other;
  };
  const Case cases[] = {
      {"sorriso", "sorriso", "sorridere"},  // the noun both give
      {"porto", "porto", "porgere"},        // the form itself before the verb both give, as without a participle
      {"porti", "porto", "porgere"},        // the plural of a noun
      {"fatto", "fare", "fare"},            // a participle both give
      {"morso", "mordere", "mordere"},      // a participle with no other reading
      {"scorso", "scorrere", "scorrere"},   // the adjective only one gives too
  };
  for (const char* code : {"it", "es"}) {
    SCOPED_TRACE(code);
    const test::TempDir out;
    auto table = pack_of_hunspell_files(out, "SET UTF-8\n", "1\nord\n", analysers, code);
    for (const Case& c : cases)
      EXPECT_EQ(lookup_lemma(*table, c.form), std::string(code) == "it" ? c.italian : c.other) << c.form;
  }
}

// A Romanian analyser that lists a verb's readings before those of the articled noun or adjective
// spelt like its infinitive, as Apertium's does.
constexpr const char* kRomanianInfinitiveDix = R"(<?xml version="1.0" encoding="UTF-8"?>
<dictionary>
  <alphabet>abcdefghijklmnopqrstuvwxyză</alphabet>
  <sdefs>
    <sdef n="n"/><sdef n="adj"/><sdef n="vblex"/><sdef n="inf"/><sdef n="pii"/><sdef n="prs"/><sdef n="p3"/>
    <sdef n="f"/><sdef n="nt"/><sdef n="sg"/><sdef n="pl"/><sdef n="nom"/><sdef n="def"/><sdef n="ind"/>
  </sdefs>
  <section id="main" type="standard">
    <e w="1"><p><l>eticheta</l><r>eticheta<s n="vblex"/><s n="inf"/></r></p></e>
    <e w="2"><p><l>eticheta</l><r>eticheta<s n="vblex"/><s n="pii"/><s n="p3"/><s n="sg"/></r></p></e>
    <e w="3"><p><l>eticheta</l><r>etichetă<s n="n"/><s n="f"/><s n="sg"/><s n="nom"/><s n="def"/></r></p></e>
    <e w="1"><p><l>completa</l><r>completa<s n="vblex"/><s n="inf"/></r></p></e>
    <e w="2"><p><l>completa</l><r>complet<s n="adj"/><s n="f"/><s n="sg"/><s n="nom"/><s n="def"/></r></p></e>
    <e w="1"><p><l>adrese</l><r>adresa<s n="vblex"/><s n="prs"/><s n="p3"/><s n="sg"/></r></p></e>
    <e w="2"><p><l>adrese</l><r>adresă<s n="n"/><s n="f"/><s n="pl"/><s n="nom"/><s n="ind"/></r></p></e>
    <e w="1"><p><l>lucra</l><r>lucra<s n="vblex"/><s n="inf"/></r></p></e>
  </section>
</dictionary>
)";

// Romanian's articled singular goes before the verb whose infinitive is spelt like it; a verb's
// form that is no infinitive, or an infinitive with no such reading beside it, keeps its place, and
// other languages keep the analyser's order.
TEST(BuildLemmaPack, RomanianArticledNounGoesBeforeTheInfinitiveSpeltLikeIt) {
  test::TempDir dir;
  const std::string dix = (dir / "ro.dix").string(), bin = (dir / "ro.bin").string();
  test::write_file(dix, kRomanianInfinitiveDix);
  test::run_program({"lt-comp", "lr", dix, bin}, {});
  test::write_file(dir / "forms", "eticheta\nadrese\n");
  EXPECT_EQ(test::run_program({"lt-proc", bin, (dir / "forms").string()}, {}),
            "^eticheta/eticheta<vblex><inf>/eticheta<vblex><pii><p3><sg>/etichetă<n><f><sg><nom><def>$\n"
            "^adrese/adresa<vblex><prs><p3><sg>/adresă<n><f><pl><nom><ind>$\n");
  struct Case {
    const char* form;
    const char* romanian;
    const char* other;
  };
  const Case cases[] = {
      {"eticheta", "etichetă", "eticheta"},  // the noun, articled
      {"completa", "complet", "completa"},   // the adjective, articled
      {"adrese", "adresa", "adresa"},        // a noun's plural beside a verb's form that is no infinitive
      {"lucra", "lucra", "lucra"},           // an infinitive alone
  };
  for (const char* code : {"ro", "es"}) {
    SCOPED_TRACE(code);
    const test::TempDir out;
    auto table = pack_of_hunspell_files(out, "SET UTF-8\n", "1\nord\n", {"--analyser", bin}, code);
    for (const Case& c : cases)
      EXPECT_EQ(lookup_lemma(*table, c.form), std::string(code) == "ro" ? c.romanian : c.other) << c.form;
  }
}

// Italian's article and its unstressed pronouns, as Apertium's analysers read them.
constexpr const char* kItalianArticleDix = R"(<?xml version="1.0" encoding="UTF-8"?>
<dictionary>
  <alphabet>abcdefghijklmnopqrstuvwxyz</alphabet>
  <sdefs>
    <sdef n="det"/><sdef n="detnt"/><sdef n="def"/><sdef n="prn"/><sdef n="pro"/><sdef n="p3"/><sdef n="m"/>
    <sdef n="f"/><sdef n="sg"/><sdef n="pl"/>
  </sdefs>
  <section id="main" type="standard">
    <e><p><l>gli</l><r>il<s n="det"/><s n="def"/><s n="m"/><s n="pl"/></r></p></e>
    <e><p><l>gli</l><r>gli<s n="prn"/><s n="pro"/><s n="p3"/><s n="m"/><s n="sg"/></r></p></e>
    <e><p><l>lo</l><r>lo<s n="detnt"/></r></p></e>
    <e><p><l>lo</l><r>il<s n="det"/><s n="def"/><s n="m"/><s n="sg"/></r></p></e>
    <e><p><l>lo</l><r>lo<s n="prn"/><s n="pro"/><s n="p3"/><s n="m"/><s n="sg"/></r></p></e>
    <e><p><l>ci</l><r>ci<s n="prn"/><s n="pro"/><s n="p3"/><s n="m"/><s n="pl"/></r></p></e>
  </section>
</dictionary>
)";

// In Italian, a form read as the definite article and as an unstressed pronoun that is its own
// lemma is the article; one that another reading keeps as its own lemma stays, and so does a
// pronoun that is no article. Other languages keep the pronoun.
TEST(BuildLemmaPack, ItalianPronounSpeltLikeTheArticleIsTheArticle) {
  test::TempDir dir;
  const std::string dix = (dir / "it.dix").string(), bin = (dir / "it.bin").string();
  test::write_file(dix, kItalianArticleDix);
  test::run_program({"lt-comp", "lr", dix, bin}, {});
  struct Case {
    const char* form;
    const char* italian;
    const char* other;
  };
  const Case cases[] = {
      {"gli", "il", "gli"},  // the article's other forms' lemma
      {"lo", "lo", "lo"},    // also the neuter determiner
      {"ci", "ci", "ci"},    // a pronoun alone
  };
  for (const char* code : {"it", "es"}) {
    SCOPED_TRACE(code);
    const test::TempDir out;
    auto table = pack_of_hunspell_files(out, "SET UTF-8\n", "1\nord\n", {"--analyser", bin}, code);
    for (const Case& c : cases)
      EXPECT_EQ(lookup_lemma(*table, c.form), std::string(code) == "it" ? c.italian : c.other) << c.form;
  }
}

// An analyser whose readings of one class leave the choice to the rules between lemmas of a class:
// a verb in -s beside another verb's passive, a noun of its own beside another noun's plural, an
// adjective the spelling dictionary lacks, and forms of verbs it does not know at all.
constexpr const char* kOneClassDix = R"(<?xml version="1.0" encoding="UTF-8"?>
<dictionary>
  <alphabet>abcdefghijklmnopqrstuvwxyzæабвгдеёжзийклмнопрстуфхцчшщъыьэюя</alphabet>
  <sdefs>
    <sdef n="n"/><sdef n="adj"/><sdef n="vblex"/><sdef n="pasv"/><sdef n="sg"/><sdef n="pl"/><sdef n="sp"/>
    <sdef n="f"/><sdef n="past"/><sdef n="pres"/><sdef n="pp"/>
  </sdefs>
  <section id="main" type="standard">
    <e><p><l>fanns</l><r>finna<s n="vblex"/><s n="past"/><s n="pasv"/></r></p></e>
    <e><p><l>fanns</l><r>finnas<s n="vblex"/><s n="past"/><s n="pasv"/></r></p></e>
    <e><p><l>finna</l><r>finna<s n="vblex"/></r></p></e>
    <e><p><l>finner</l><r>finna<s n="vblex"/></r></p></e>
    <e><p><l>vilades</l><r>vila<s n="vblex"/><s n="past"/><s n="pasv"/></r></p></e>
    <e><p><l>vilades</l><r>vilas<s n="n"/><s n="pl"/></r></p></e>
    <e><p><l>fils</l><r>fil<s n="n"/><s n="pl"/></r></p></e>
    <e><p><l>fils</l><r>fils<s n="n"/><s n="sp"/></r></p></e>
    <e><p><l>fil</l><r>fil<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>leik</l><r>lek<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>leik</l><r>leik<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>leken</l><r>lek<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>lever</l><r>leve<s n="vblex"/></r></p></e>
    <e><p><l>lever</l><r>lever<s n="n"/><s n="sg"/></r></p></e>
    <e><p><l>lever</l><r>levere<s n="vblex"/></r></p></e>
    <e><p><l>levde</l><r>leve<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>levere</l><r>levere<s n="vblex"/></r></p></e>
    <e><p><l>fortalte</l><r>fortale<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>fortalte</l><r>fortælle<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>fortalt</l><r>fortale<s n="vblex"/><s n="pp"/></r></p></e>
    <e><p><l>fortalt</l><r>fortælle<s n="vblex"/><s n="pp"/></r></p></e>
    <e><p><l>fortaler</l><r>fortale<s n="vblex"/><s n="pres"/></r></p></e>
    <e><p><l>vieille</l><r>vieil<s n="adj"/><s n="f"/></r></p></e>
    <e><p><l>vieille</l><r>vieux<s n="adj"/><s n="f"/></r></p></e>
    <e><p><l>пошла</l><r>пойти<s n="vblex"/><s n="past"/><s n="f"/></r></p></e>
    <e><p><l>пришла</l><r>прийти<s n="vblex"/><s n="past"/><s n="f"/></r></p></e>
    <e><p><l>нашла</l><r>найти<s n="vblex"/><s n="past"/><s n="f"/></r></p></e>
    <e><p><l>пошли</l><r>пойти<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>пришли</l><r>прийти<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>нашли</l><r>найти<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>башли</l><r>башли<s n="n"/><s n="pl"/></r></p></e>
    <e><p><l>кашли</l><r>кашель<s n="n"/><s n="pl"/></r></p></e>
    <e><p><l>машли</l><r>машля<s n="n"/><s n="pl"/></r></p></e>
    <e><p><l>пашли</l><r>пашля<s n="n"/><s n="pl"/></r></p></e>
    <e><p><l>пошло</l><r>пойти<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>войти</l><r>войти<s n="vblex"/></r></p></e>
    <e><p><l>liepen</l><r>lopen<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>aanliepen</l><r>aanlopen<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>wegliepen</l><r>weglopen<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>opliepen</l><r>oplopen<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>afliepen</l><r>aflopen<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>inliepen</l><r>inlopen<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>opsliepen</l><r>opslapen<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>sliepen</l><r>slapen<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>insliepen</l><r>inslapen<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>doorsliepen</l><r>doorslapen<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>maken</l><r>maken<s n="vblex"/></r></p></e>
    <e><p><l>raken</l><r>raken<s n="vblex"/></r></p></e>
    <e><p><l>smaken</l><r>smaken<s n="vblex"/></r></p></e>
    <e><p><l>braken</l><r>breken<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>spraken</l><r>spreken<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>staken</l><r>steken<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>haken</l><r>haken<s n="vblex"/></r></p></e>
    <e><p><l>maakte</l><r>maken<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>raakte</l><r>raken<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>smaakte</l><r>smaken<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>haakte</l><r>haken<s n="vblex"/><s n="past"/></r></p></e>
    <e><p><l>hallo</l><r>hallar<s n="vblex"/><s n="pres"/></r></p></e>
    <e><p><l>callo</l><r>callar<s n="vblex"/><s n="pres"/></r></p></e>
    <e><p><l>fallo</l><r>fallar<s n="vblex"/><s n="pres"/></r></p></e>
  </section>
</dictionary>
)";

// Between readings of one class: the verb in -s before another verb's passive, the form itself
// before another noun it would be the plural of (but not before another spelling of itself), the
// stem the spelling dictionary names for the form, and a lemma it holds before one it lacks. A verb
// the analyser lacks gets the lemma of its forms by analogy with the past tenses it knows, by the
// longest ending they show, where that lemma is a word of the spelling dictionary the analyser does
// not know; an ending fewer than three past tenses show, or more nouns than verbs end in, or one
// that verbs have as their own lemma, a lemma the analyser knows, or one the dictionary lacks,
// gives none, and so does one that hunspell leads to a stem the analogy reads otherwise.
TEST(BuildLemmaPack, SettlesBetweenLemmasOfOneClassAndLemmatisesVerbsTheAnalyserLacks) {
  test::TempDir dir;
  test::write_file(dir / "xx.dix", kOneClassDix);
  test::run_program({"lt-comp", "lr", (dir / "xx.dix").string(), (dir / "xx.bin").string()}, {});
  // The order lt-proc gives, on which the cases below rest: the other lemma comes first.
  test::write_file(dir / "forms", "fanns\nfils\nleik\nlever\nvieille\n");
  EXPECT_EQ(test::run_program({"lt-proc", (dir / "xx.bin").string(), (dir / "forms").string()}, {}),
            "^fanns/finna<vblex><past><pasv>/finnas<vblex><past><pasv>$\n^fils/fil<n><pl>/fils<n><sp>$\n"
            "^leik/lek<n><sg>/leik<n><sg>$\n^lever/leve<vblex>/lever<n><sg>/levere<vblex>$\n"
            "^vieille/vieil<adj><f>/vieux<adj><f>$\n");
  auto table = pack_of_hunspell_files(
      dir, "SET UTF-8\nSFX E Y 1\nSFX E 0 en .\n",
      "27\nfil\nfils\nlek\nleik\nvieux\nfortale\nfortælle\nfortalte po:vb "
      "st:fortælle\nfortalt\tst:fortælle\nушла\nуйти\nушли\nушло\nстошла\nвошла\nвойти\n"
      "ontsliepen\nontslapen\nontslopen\nontliepen\nontlopen\nontwaken\nontweken\nzapallo\nzapallar\n"
      "weerliep/E\nweerlopen\n",
      {"--analyser", (dir / "xx.bin").string()});
  const std::pair<const char*, std::string> cases[] = {
      {"fanns", "finnas"},          // the verb in -s before the passive of "finna"
      {"vilades", "vila"},          // a noun in -s is no verb of its own
      {"fils", "fils"},             // the noun of its own before the plural of "fil"
      {"leik", "lek"},              // another spelling: the lemma with more forms
      {"lever", "leve"},            // the form itself as a noun leaves the verbs' order alone
      {"vieille", "vieux"},         // the adjective the spelling dictionary holds before "vieil"
      {"fortalte", "fortælle"},     // the stem it names for the form before the lemma with more forms
      {"fortalt", "fortælle"},      // also between two participles
      {"ушла", "уйти"},             // "по|шла" is "по|йти", so "у|шла" is "уйти"
      {"ушли", "ушли"},             // more forms in "шли" are nouns than verbs
      {"ушло", "ушло"},             // one form shows "шло", fewer than three
      {"стошла", "стошла"},         // "стойти" is no word of the dictionary
      {"вошла", "вошла"},           // the analyser knows "войти", and not this form of it
      {"ontliepen", "ontlopen"},    // "liepen" is "lopen" more often than "slapen"
      {"ontsliepen", "ontslapen"},  // but "sliepen" is "slapen"
      {"ontwaken", "ontwaken"},     // more verbs in "aken" are their own lemma than a past
      {"weerliepen", "weerliep"},   // hunspell's stem, which no pair reads, disagrees
      {"zapallo", "zapallo"},       // a present tense, not a past, makes no pair
      {"нашли", "найти"},           // the analyser's own reading
      {"уйти", "уйти"},             //
  };
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
}

// A pack of a hunspell pair and an Apertium analyser compiled from `dix`.
auto pack_with_analyser(const test::TempDir& dir, const std::string& code, const char* dix, const std::string& aff,
                        const std::string& dic) {
  test::write_file(dir / (code + ".dix"), dix);
  test::run_program({"lt-comp", "lr", (dir / (code + ".dix")).string(), (dir / (code + ".bin")).string()}, {});
  return pack_of_hunspell_files(dir, aff, dic, {"--analyser", (dir / (code + ".bin")).string()}, code);
}

// The Russian analyser's entry of "хмель" lost its stem: it files bare endings ("ель", "ли",
// "лей") as its forms, and none of its forms is "хмель" itself; "отход" lost "от" the same way.
// Those readings go, and the forms keep hunspell's lemma; a verb whose infinitive the analyser lacks
// keeps its forms. A stem of the Russian spelling dictionary, a nominative, that the analyser
// reads only as another noun's oblique case ("адам", dative plural of "ада") keeps its forms; one
// with a nominative reading leads them on.
constexpr const char* kLostStemDix = R"(<?xml version="1.0" encoding="UTF-8"?>
<dictionary>
  <alphabet>абвгдеёжзийклмнопрстуфхцчшщъыьэюя</alphabet>
  <sdefs>
    <sdef n="n"/><sdef n="part"/><sdef n="vblex"/><sdef n="sg"/><sdef n="pl"/><sdef n="nom"/><sdef n="dat"/>
    <sdef n="gen"/>
  </sdefs>
  <section id="main" type="standard">
    <e><p><l>ель</l><r>хмель<s n="n"/><s n="sg"/><s n="nom"/></r></p></e>
    <e><p><l>ли</l><r>хмель<s n="n"/><s n="pl"/><s n="nom"/></r></p></e>
    <e><p><l>ли</l><r>ли<s n="part"/></r></p></e>
    <e><p><l>лей</l><r>хмель<s n="n"/><s n="pl"/><s n="gen"/></r></p></e>
    <e><p><l>хода</l><r>отход<s n="n"/><s n="sg"/><s n="gen"/></r></p></e>
    <e><p><l>ход</l><r>ход<s n="n"/><s n="sg"/><s n="nom"/></r></p></e>
    <e><p><l>следует</l><r>следовать<s n="vblex"/></r></p></e>
    <e><p><l>ада</l><r>ада<s n="n"/><s n="sg"/><s n="nom"/></r></p></e>
    <e><p><l>адам</l><r>ада<s n="n"/><s n="pl"/><s n="dat"/></r></p></e>
    <e><p><l>мышки</l><r>мышка<s n="n"/><s n="pl"/><s n="nom"/></r></p></e>
    <e><p><l>мышка</l><r>мышка<s n="n"/><s n="sg"/><s n="nom"/></r></p></e>
  </section>
</dictionary>
)";

TEST(BuildLemmaPack, DropsRussianEndingsWhoseStemTheAnalyserLostAndKeepsNominativesOfTheSpellingDictionary) {
  test::TempDir dir;
  auto table =
      pack_with_analyser(dir, "ru", kLostStemDix, "SET UTF-8\nSFX A Y 1\nSFX A 0 а .\nSFX M Y 1\nSFX M 0 ми .\n",
                         "5\nель/M\nлей\nход/A\nадам/A\nмышки/M\n");
  const std::pair<const char*, std::string> cases[] = {
      {"ель", "ель"},            // hunspell's word, not the analyser's stemless "хмель"
      {"ельми", "ель"},          //
      {"ли", "ли"},              // the analyser's other reading
      {"лей", "лей"},            //
      {"хода", "ход"},           // hunspell leads it to "ход", not "отход"
      {"следует", "следовать"},  // made on its lemma's start: kept
      {"адама", "адам"},         // "адам" is only an oblique case to the analyser
      {"адам", "ад"},            // the analyser still decides the forms it knows ("ада", which
                                 // the corrections lead to "ад")
      {"мышкими", "мышка"},      // a nominative reading leads on
  };
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
}

// Polish in the analyser's shape: it knows the masculine "fizyk" only as the genitive plural of
// "fizyka", and "wnuka" only as the genitive of "wnuk"; the spelling dictionary builds forms on
// both, "wnuka" as a feminine whose plural "wnuki" is also the masculine's.
constexpr const char* kPolishObliqueStemsDix = R"(<?xml version="1.0" encoding="UTF-8"?>
<dictionary>
  <alphabet>abcdefghijklmnoprstuwyzóąćęłńśźż</alphabet>
  <sdefs>
    <sdef n="n"/><sdef n="f"/><sdef n="mp"/><sdef n="sg"/><sdef n="pl"/><sdef n="nom"/><sdef n="gen"/>
  </sdefs>
  <section id="main" type="standard">
    <e><p><l>fizyka</l><r>fizyka<s n="n"/><s n="f"/><s n="sg"/><s n="nom"/></r></p></e>
    <e><p><l>fizyk</l><r>fizyka<s n="n"/><s n="f"/><s n="pl"/><s n="gen"/></r></p></e>
    <e><p><l>wnuk</l><r>wnuk<s n="n"/><s n="mp"/><s n="sg"/><s n="nom"/></r></p></e>
    <e><p><l>wnuka</l><r>wnuk<s n="n"/><s n="mp"/><s n="sg"/><s n="gen"/></r></p></e>
  </section>
</dictionary>
)";

TEST(BuildLemmaPack, KeepsPolishFormsOnAStemTheAnalyserOnlyKnowsAsAnotherWordsOtherCase) {
  test::TempDir dir;
  auto table =
      pack_with_analyser(dir, "pl", kPolishObliqueStemsDix,
                         "SET UTF-8\nSFX M Y 1\nSFX M 0 iem .\nSFX F Y 1\nSFX F a i a\n", "2\nfizyk/M\nwnuka/F\n");
  const std::pair<const char*, std::string> cases[] = {
      {"fizykiem", "fizyk"},  // a stem in a consonant is a nominative of its own
      {"fizyk", "fizyka"},    // the analyser still decides the forms it knows
      {"wnuki", "wnuk"},      // a stem in a vowel leads on to the analyser's lemma
      {"wnuka", "wnuk"},      //
  };
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
}

// A suffix's condition with a group of two-byte letters after another letter: unmunch tests the
// group against one byte, so the letter before it must not be tested at all.
TEST(BuildLemmaPack, ExpandsSuffixesWhoseConditionHasAGroupOfTwoByteLetters) {
  test::TempDir dir;
  auto table = pack_of_hunspell_files(dir, "SET UTF-8\nSFX A Y 2\nSFX A ь ю с[лт]ь\nSFX A ість ості ість\n",
                                      "2\nсумісність/A\nкіль/A\n", {}, "uk");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"сумісністю", "сумісність"},  // с[лт]ь
      {"сумісності", "сумісність"},  //
      {"кілю", std::nullopt},        // hunspell refuses what the looser condition lets unmunch make
  };
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
}

// The German side of a German–English dictionary: conjugation lines with the person forms their
// stems give, plurals in the places of their singulars, adjectives' endings, comparatives and
// superlatives; between readings, the lemma more lines use.
TEST(BuildLemmaPack, TakesGermanInflectionsFromDictionaryLines) {
  test::TempDir dir;
  test::write_file(dir / "de-en",
                   "# comment line\n"
                   "gehen {vi} | gehend | gegangen | er/sie geht | ich/er/sie ging | wir/sie gingen | er/sie ist/war "
                   "gegangen | ich/er/sie ginge | Gehen wir! :: to go | going | gone\n"
                   "halten {vt} | haltend | gehalten | er/sie hält | ich/er/sie hielt :: to hold\n"
                   "laufen {vi}; rennen {vi} | laufend; rennend | er/sie läuft; er/sie rennt :: to run\n"
                   "Haus {n} | Häuser {pl} | ein Haus bauen :: house | houses | to build a house\n"
                   "Kind {n}; Säugling {m} | Kinder {pl}; Säuglinge {pl} :: infant | infants\n"
                   "Frau {f} | Frauen {pl} :: woman | women\n"
                   "alt {adj} | älter | am ältesten | oll [ugs.] :: old | older | oldest\n"
                   "groß; hochgewachsen {adj} (Körperbau) | größer | am größten :: tall | taller | tallest\n"
                   "Wort {n} [ling.] | Worte {pl}; Wörter {pl} :: word | words\n"
                   "etw. haben {vt} | habend | gehabt | du hast | er/sie/es hat | ich/er/sie/es hatte :: to have\n"
                   "aufnehmen {vt} | aufnehmend | aufgenommen | er/sie nimmt auf :: to absorb\n"
                   "sein {vi} | seiend | gewesen | ich bin | wir/sie waren :: to be\n"
                   "Ware {f} | Waren {pl} :: product | products\n"
                   "müde sein; Zeit sein; da sein :: to be tired; to be time; to be there\n"
                   "zimmern {vi} | zimmernd | gezimmert :: to do joinery work\n"
                   "Zimmer {n} /Zi./ | Zimmer {pl} :: room | rooms\n"
                   "Zimmer frei; Zimmer mit Bad :: vacancy; room with bath\n"
                   "Doppelzimmer {n}; Zimmer für zwei :: double room\n"
                   "im Zimmer :: in the room\n"
                   "Zimmer aufräumen :: to tidy the room\n"
                   "neu {adj} | neuer | am neuesten :: new | newer | newest\n"
                   "leise {adj} :: quiet\n"
                   "blutgetränkt {adj} | blutig {adj} :: blood-drenched | blood-drenched\n"
                   "vorherig {adj}; Vor… | vor (einem Ereignis) :: prior | prior to (an event)\n"
                   "namentlich {adj} | Name {m} :: nominal | name\n"
                   "Zustand {m}; Status {m} | Status {pl}; Zustände {pl} :: state; status | states\n"
                   "Apfel {m} | Äpfel {pl} :: apple | apples\n"
                   "jdn./etw. mit jdm./einer Sache vergleichen {vt} | vergleichend | verglichen | er/sie vergleicht "
                   "| ich/er/sie verglich :: to compare\n"
                   "jdn. dazu bringen, etw. zu tun {vt} | dazu bringend | gebracht :: to get sb. to do sth.\n"
                   "um sich greifen {vi} | um sich greifend; blühend {adj} :: to run rampant | rampant\n"
                   "über jdn. kommen; jdn. überkommen {vi} | über kommend; überkommend | jdn. beschleichen :: to "
                   "come over sb.\n");
  test::run_program({BUILD_LEMMA_PACK, "xx", (dir / "out").string(), "--inflections", (dir / "de-en").string()}, {});
  auto table = open_lemma_table(dir / "out" / "xx.fst", dir / "out" / "xx.lemmas", "xx");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"ging", "gehen"},       {"gingst", "gehen"},   {"gingen", "gehen"},       {"gingt", "gehen"},
      {"ginge", "gehen"},      {"gingest", "gehen"},  {"gegangen", "gehen"},     {"gegangene", "gehen"},
      {"geht", "gehen"},       {"hält", "halten"},    {"hältst", "halten"},      {"hielten", "halten"},
      {"läuft", "laufen"},     {"läufst", "laufen"},  {"rennt", "rennen"},       {"rennst", "rennen"},
      {"häuser", "haus"},      {"häusern", "haus"},   {"säuglinge", "säugling"}, {"kinder", "kind"},
      {"frauen", "frau"},      {"älter", "alt"},      {"älteren", "alt"},        {"ältesten", "alt"},
      {"oll", std::nullopt},   {"wir", std::nullopt}, {"gehen", "gehen"},        {"haus", "haus"},
      {"größer", "groß"},      {"größten", "groß"},   {"wörter", "wort"},        {"worte", "wort"},
      {"hast", "haben"},       {"hatten", "haben"},   {"etw.", std::nullopt},    {"nimmt", std::nullopt},
      {"neuen", "neu"},        {"neues", "neu"},      {"neueren", "neu"},        {"leisen", "leise"},
      {"zustände", "zustand"}, {"status", "status"},  {"äpfel", "apfel"}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
  // A verb named with its objects is its last word; not the last verb of a clause ("zu tun"), nor
  // of a head beside others, whose parts may be another verb's, nor a tagged word beside it.
  const std::pair<const char*, std::optional<std::string>> named_with_objects[] = {
      {"vergleicht", "vergleichen"}, {"verglich", "vergleichen"},   {"verglichen", "vergleichen"},
      {"gebracht", std::nullopt},    {"tun", std::nullopt},         {"greifen", "greifen"},
      {"blühend", std::nullopt},     {"beschleichen", std::nullopt}};
  for (const auto& [form, want] : named_with_objects) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
  // Another entry on an adjective's line is no comparative of it ("blutig {adj}", "vor", "Name
  // {m}"), and a plural that starts unlike the singular in its place is another noun's (above,
  // "Zustände" is not "Status"'s).
  for (const char* other : {"blutig", "vor", "name"}) EXPECT_EQ(lookup_lemma(*table, other), std::nullopt) << other;
  // Between readings, the lemma more lines use wins over a rare one of the same spelling, whatever
  // its class: the verb "sein" over the noun "Ware", the noun "Zimmer" (5 lines) over the verb
  // "zimmern" (1 line), which as the form itself counts four times.
  const std::pair<const char*, const char*> by_use[] = {
      {"waren", "sein"}, {"bin", "sein"}, {"zimmern", "zimmer"}, {"gezimmert", "zimmern"}};
  for (const auto& [form, want] : by_use) EXPECT_EQ(lookup_lemma(*table, form), want) << form;
}

// The accuracy check looks forms up as the app does and counts a form right when its lemma is
// one of those the list gives; a wrong one is either another word's lemma or the form kept.
TEST(BuildLemmaPack, ChecksAListOfFormsAgainstAPack) {
  test::TempDir dir;
  test::write_file(dir / "de-en", "gehen {vi} | gehend | gegangen | ich/er/sie ging :: to go\n");
  test::run_program({BUILD_LEMMA_PACK, "xx", (dir / "out").string(), "--inflections", (dir / "de-en").string()}, {});
  test::write_file(dir / "xx.tsv",
                   "# form, lemma\nging\tgehen\nGegangen\tgeh|gehen\ngeht\tgehen\ngegangen\tgegangen\n");
  const std::string printed =
      test::run_program({BUILD_LEMMA_PACK, "--check", "xx", (dir / "out").string(), (dir / "xx.tsv").string()}, {});
  EXPECT_EQ(printed,
            "xx: 2/4 right (50.0%), without the correction table's forms 2/4 (50.0%), 1 to another word, 1 kept as "
            "they are; another word: gegangen → gehen (gegangen); kept: geht (gehen)\n");
  // Under a language with a correction table, its forms count in the whole score only: "είναι"
  // is the Greek table's, "ging" no Greek word and "geht" kept.
  std::filesystem::copy_file(dir / "out" / "xx.fst", dir / "out" / "el.fst");
  std::filesystem::copy_file(dir / "out" / "xx.lemmas", dir / "out" / "el.lemmas");
  test::write_file(dir / "el.tsv", "είναι\tείμαι\nging\tgehen\ngeht\tgehen\n");
  EXPECT_EQ(
      test::run_program({BUILD_LEMMA_PACK, "--check", "el", (dir / "out").string(), (dir / "el.tsv").string()}, {}),
      "el: 2/3 right (66.7%), without the correction table's forms 1/2 (50.0%), 0 to another word, 1 kept as "
      "they are; kept: geht (gehen)\n");
}

// English: a form made on an entry with a regular ending is that entry's form where hunspell
// reads it as a shorter stem of which it is none; a form made on a letter is its own; an -ly form
// takes the lemma WordNet gives it. The affixes are en_US's.
TEST(BuildLemmaPack, LeadsEnglishFormsToTheEntriesTheyAreRegularFormsOf) {
  test::TempDir dir;
  test::write_file(dir / "en.aff",
                   "SET UTF-8\nSFX J Y 2\nSFX J e ings e\nSFX J 0 ings [^e]\nSFX D Y 2\nSFX D 0 d e\n"
                   "SFX D 0 ed [^e]\nSFX T Y 2\nSFX T 0 st e\nSFX T 0 est [^e]\nSFX R Y 1\nSFX R 0 er .\n"
                   "SFX Y Y 1\nSFX Y 0 ly .\nSFX S Y 1\nSFX S 0 s .\n");
  test::write_file(dir / "en.dic",
                   "12\nthe/J\nthing\nhat/DS\nhate\nlow/T\nlowe\nh/RS\nsimp/Y\non/Y\nnormal/Y\nking\nk/J\n");
  // WordNet's data files: "only" an adjective of its own, "simply" made from "simple"; a
  // synset's offset is the byte its line starts at.
  const std::string simple = "00000000 00 a 01 simple 0 000 | having few parts\n";
  const std::string normal = "00000001 00 a 01 normal 0 000 | usual\n";
  const std::string only = "00000002 00 a 01 only 0 000 | being the single one\n";
  test::write_file(dir / "data.adj", "  1 licence line\n" + simple + normal + only);
  const size_t simple_at = std::string("  1 licence line\n").size();
  test::write_file(dir / "data.adv",
                   "  1 licence line\n" +
                       fmt::format("00000100 02 r 01 simply 0 001 \\ {:08} a 0101 | plainly\n", simple_at) +
                       "00000200 02 r 01 normally 0 000 | as a rule\n");
  test::run_program({BUILD_LEMMA_PACK, "en", (dir / "out").string(), (dir / "en.dic").string(),
                     (dir / "en.aff").string(), "--adverbs", (dir / "data.adv").string()},
                    {});
  auto table = open_lemma_table(dir / "out" / "en.fst", dir / "out" / "en.lemmas", "xx");
  const std::pair<const char*, const char*> cases[] = {
      {"things", "thing"},      // "the" with "-ings" is no regular form of "the"
      {"kings", "king"},        // nor of "k"
      {"hated", "hate"},        // "hat" would double its "t"
      {"hats", "hat"},          //
      {"lowest", "low"},        // a regular form of hunspell's stem keeps it, whatever "lowe" is
      {"her", "her"},           // a letter's only forms are its plural and possessive
      {"hs", "h"},              //
      {"simply", "simple"},     // the adjective WordNet names, not the stem "simp"
      {"only", "only"},         // an adjective of its own, not a form of "on"
      {"normally", "normal"}};  // an adjective's adverb keeps hunspell's stem
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form).value_or(form), want) << form;
}

// German: a headword the German–English dictionary gives only as a conjunction or a preposition
// is its own lemma, not a form of the shorter word hunspell builds it on; one it also gives as
// another class is left to hunspell.
TEST(BuildLemmaPack, KeepsGermanConjunctionsAndPrepositionsAsThemselves) {
  test::TempDir dir;
  test::write_file(dir / "de.aff", "SET UTF-8\nSFX N Y 1\nSFX N 0 n .\nSFX T Y 1\nSFX T 0 t .\n");
  test::write_file(dir / "de.dic", "4\nwen/N\nsei/T\nsolle/N\nhabe/N\n");
  test::write_file(dir / "deu-eng.index", "00databaseshort\tA\tB\nwenn\tA\tB\nseit\tA\tB\nsollen\tA\tB\n");
  test::write_file(dir / "deu-eng.dict",
                   "wenn /vɛn/ <conj>\nif\nseit /zaɪ̯t/ <conj, prep>\nsince\nsollen /ˈzɔlən/ <conj>\nin case\n"
                   "sollen /ˈzɔlən/ <v>\nshall\n");
  test::run_program({"gzip", "-S", ".dz", (dir / "deu-eng.dict").string()}, {});
  test::run_program({BUILD_LEMMA_PACK, "de", (dir / "out").string(), (dir / "de.dic").string(),
                     (dir / "de.aff").string(), "--headwords", (dir / "deu-eng.index").string()},
                    {});
  auto table = open_lemma_table(dir / "out" / "de.fst", dir / "out" / "de.lemmas", "xx");
  const std::pair<const char*, const char*> cases[] = {
      {"wenn", "wenn"}, {"seit", "seit"}, {"sollen", "solle"}, {"haben", "habe"}, {"wen", "wen"}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form).value_or(form), want) << form;
}

// German: a noun in -ung that hunspell builds on its verb ("verwenden" + "-ung") is its own
// lemma, and its plural's; a form that only ends like one keeps the verb.
TEST(BuildLemmaPack, LeadsGermanNounsInUngToThemselves) {
  test::TempDir dir;
  test::write_file(dir / "de.aff",
                   "SET UTF-8\nSFX U Y 3\nSFX U en ung en\nSFX U en ungen en\nSFX U ln lung ln\n"
                   "SFX P Y 1\nSFX P ingen ungen ingen\n");
  test::write_file(dir / "de.dic", "3\nverwenden/U\nverschlüsseln/U\nüberspringen/P\n");
  test::run_program(
      {BUILD_LEMMA_PACK, "de", (dir / "out").string(), (dir / "de.dic").string(), (dir / "de.aff").string()}, {});
  auto table = open_lemma_table(dir / "out" / "de.fst", dir / "out" / "de.lemmas", "xx");
  const std::pair<const char*, const char*> cases[] = {{"verwendung", "verwendung"},
                                                       {"verwendungen", "verwendung"},
                                                       {"verschlüsselung", "verschlüsselung"},
                                                       {"verwenden", "verwenden"},
                                                       {"übersprungen", "überspringen"}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form).value_or(form), want) << form;
}

// German: a verb's forms that hunspell builds on its infinitive stay the verb's, though the
// dictionary's lines also read the infinitive's spelling as the dative plural of a noun they use far
// more ("urteilen" of "Urteil"), and lead that spelling itself to the noun; the infinitive less its
// ending ("bette", "im Bette") is the noun's old dative, and follows the spelling's lemma.
TEST(BuildLemmaPack, KeepsGermanVerbFormsBuiltOnAnInfinitiveSpeltLikeANounsPlural) {
  test::TempDir dir;
  test::write_file(dir / "de.aff", "SET UTF-8\nSFX X Y 2\nSFX X en t en\nSFX X en st en\nSFX E Y 1\nSFX E n 0 n\n");
  test::write_file(dir / "de.dic", "2\nurteilen/X\nbetten/XE\n");
  std::string lines =
      "Urteil {n} | Urteile {pl} :: judgement | judgements\n"
      "urteilen {vi} | urteilend | geurteilt :: to judge | judging | judged\n"
      "Bett {n} | Betten {pl} :: bed | beds\n"
      "betten {vt} | bettend | gebettet :: to bed | bedding | bedded\n";
  for (const char* noun : {"Urteil", "Bett"})
    for (int i = 0; i < 9; ++i) lines += fmt::format("{} Nummer{} :: {} number {}\n", noun, i, noun, i);
  test::write_file(dir / "de-en", lines);
  test::run_program({BUILD_LEMMA_PACK, "de", (dir / "out").string(), (dir / "de.dic").string(),
                     (dir / "de.aff").string(), "--inflections", (dir / "de-en").string()},
                    {});
  auto table = open_lemma_table(dir / "out" / "de.fst", dir / "out" / "de.lemmas", "xx");
  const std::pair<const char*, const char*> cases[] = {{"urteilt", "urteilen"},
                                                       {"urteilst", "urteilen"},
                                                       {"urteilen", "urteil"},
                                                       {"urteile", "urteil"},
                                                       {"bette", "bett"}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form).value_or(form), want) << form;
}

// A Greek pack built from a flat list of `words` (Greek's hunspell list has no affixes) and a
// dictd dictionary of the Greek–English articles `index` and `articles` name.
auto greek_pack(const test::TempDir& dir, const std::vector<std::string>& words, const std::string& index,
                const std::string& articles) {
  std::string dic = fmt::format("{}\n", words.size());
  for (const std::string& w : words) dic += w + "\n";
  test::write_file(dir / "el.aff", "SET UTF-8\n");
  test::write_file(dir / "el.dic", dic);
  test::write_file(dir / "ell-eng.index", index);
  test::write_file(dir / "ell-eng.dict", articles);
  test::run_program({"gzip", "-S", ".dz", (dir / "ell-eng.dict").string()}, {});
  test::run_program({BUILD_LEMMA_PACK, "el", (dir / "out").string(), (dir / "el.dic").string(),
                     (dir / "el.aff").string(), "--headwords", (dir / "ell-eng.index").string()},
                    {});
  return open_lemma_table(dir / "out" / "el.fst", dir / "out" / "el.lemmas", "xx");
}

// Greek's hunspell list has no affixes: the paradigms give the lemmas, each accepted only where
// the list has enough of its forms, the accent telling νόμος from νομός, a subjunctive that looks
// like a present (γράψω) no lemma of its own, and the dictionary's headwords settling between a
// feminine in -α and a masculine in -ας of the same forms.
TEST(BuildLemmaPack, GivesGreekFormsTheirLemmasByTheParadigms) {
  test::TempDir dir;
  const std::vector<std::string> words = {
      "γράφω",     "γράφεις",   "γράφει",    "γράφουμε", "γράφετε",  "γράφουν",  "έγραφα",     "έγραψα",   "έγραψε",
      "έγραψαν",   "γράψω",     "γράψεις",   "γράψει",   "γράψουμε", "γράψετε",  "γράψουν",    "γράφτηκε", "γράφτηκαν",
      "γραφτεί",   "γραφτώ",    "πέφτω",     "πέφτεις",  "πέφτει",   "πέφτουμε", "πέφτετε",    "πέφτουν",  "έπεσα",
      "έπεσε",     "πέσω",      "πέσει",     "κοιμάμαι", "κοιμάσαι", "κοιμάται", "κοιμόμαστε", "κοιμάστε", "κοιμούνται",
      "κοιμήθηκα", "κοιμήθηκε", "κοιμηθεί",  "κοιμηθώ",  "καλός",    "καλή",     "καλό",       "καλοί",    "καλούς",
      "καλής",     "καλές",     "καλού",     "καλά",     "νόμος",    "νόμου",    "νόμο",       "νόμοι",    "νόμους",
      "νομός",     "νομού",     "νομό",      "νομοί",    "νομούς",   "νύχτα",    "νύχτας",     "νύχτες",   "νυχτών",
      "πόρτα",     "πόρτας",    "πόρτες",    "πορτών",   "ψηλός",    "ψηλή",     "ψηλό",       "ψηλοί",    "ψηλούς",
      "ψηλής",     "ψηλές",     "ψηλότερος", "ψηλότερη"};
  // A dictd dictionary of two articles (the builder reads the headwords' lines, not the offsets).
  auto table = greek_pack(dir, words, "00databaseshort\tA\tB\nνύχτα\tA\tB\nψηλότερος\tA\tB\n",
                          "νύχτα /ˈnix.ta/ <n>\nnight\nψηλότερος /psiˈlo.te.ɾos/ <adj>\ntaller\n");
  const std::pair<const char*, const char*> cases[] = {
      {"γράφεις", "γράφω"},      {"έγραφα", "γράφω"},      {"έγραψα", "γράφω"}, {"γράψω", "γράφω"},
      {"γράψει", "γράφω"},       {"γραφτεί", "γράφω"},     {"έπεσα", "πέφτω"},  {"πέσει", "πέφτω"},
      {"κοιμήθηκα", "κοιμάμαι"}, {"κοιμάται", "κοιμάμαι"}, {"καλή", "καλός"},   {"καλού", "καλός"},
      {"νόμου", "νόμος"},        {"νομού", "νομός"},       {"νομό", "νομός"},   {"νύχτας", "νύχτα"},
      {"νύχτα", "νύχτα"},        {"πόρτα", "πόρτα"},       {"πορτών", "πόρτα"}, {"ψηλότερη", "ψηλός"},
      {"ψηλότερος", "ψηλός"},    {"γράφω", "γράφω"}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form).value_or(form), want) << form;
}

// Greek's neuters in -ος (μέγεθος, μεγέθους, μεγέθη) and adjectives in -ής (πλήρης, πλήρους,
// πλήρεις) have paradigms of their own; a masculine in -ος whose accusative plural and a
// feminine's nominative look alike (νόμους, νομή) is no neuter.
TEST(BuildLemmaPack, GivesGreekNeutersInOsAndAdjectivesInIsTheirLemmas) {
  test::TempDir dir;
  const std::vector<std::string> words = {"μέγεθος", "μεγέθους", "μεγέθη", "μεγεθών", "πλήρης", "πλήρους",
                                          "πλήρεις", "πλήρες",   "πλήρη",  "πληρών",  "νόμος",  "νόμου",
                                          "νόμο",    "νόμοι",    "νόμους", "νομή"};
  auto table = greek_pack(dir, words, "00databaseshort\tA\tB\nνόμος\tA\tB\n", "νόμος /ˈno.mos/ <n>\nlaw\n");
  const std::pair<const char*, const char*> cases[] = {
      {"μεγέθους", "μέγεθος"}, {"μεγέθη", "μέγεθος"}, {"μεγεθών", "μέγεθος"}, {"πλήρους", "πλήρης"},
      {"πλήρεις", "πλήρης"},   {"πλήρες", "πλήρης"},  {"νόμους", "νόμος"},    {"νομή", "νομή"}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form).value_or(form), want) << form;
}

// The dictionary's headwords keep Greek's function words and adverbs their own (δεν is no form
// of δέω, αλλά none of άλλος, πότε none of πότος) where a paradigm of a word they look like
// takes them, a stem without a vowel has no aorist of its own but μπ(ήκα), and a passive's
// present is filed under its passive lemma, else under the active verb.
TEST(BuildLemmaPack, KeepsGreekHeadwordsAndFilesPassivesAndShortStems) {
  test::TempDir dir;
  // The list's words, a lemma's forms to a line.
  const char* lines[] = {"ζω ζεις ζει ζούμε ζείτε ζουν σα σε σαν",
                         "μπαίνω μπαίνεις μπαίνει μπαίνουμε μπαίνετε μπαίνουν μπήκα μπήκε μπήκαν μπω μπεις μπει",
                         "χαίνω χαίνεις χαίνει χαίνουμε χαίνετε χαίνουν χε χει",
                         "δέω δες δει δέμε δέτε δεν",
                         "βαλίτσα βαλίτσας βαλίτσες",
                         "αυτός αυτή αυτό αυτού αυτοί αυτούς αυτής αυτές",
                         "άλλος άλλη άλλο άλλου άλλοι άλλους άλλης άλλες άλλα αλλά",
                         "πότος πότου πότο πότοι πότους πότη πότης πότες πότε",
                         "σωστός σωστή σωστό σωστού σωστοί σωστούς σωστής σωστές σωστά",
                         "ζητώ ζήτω ζητείς ζητεί ζητούμε ζητείτε ζητούν ζητούσα ζητείται ζητούνται",
                         "επιτρέπω επιτρέπεις επιτρέπει επιτρέπουμε επιτρέπετε επιτρέπουν επιτρέπεται επιτρέπονται",
                         "χρησιμοποιούμαι χρησιμοποιείσαι χρησιμοποιείται χρησιμοποιούνται",
                         "αγγίζω αγγίζεις αγγίζει αγγίζουμε αγγίζετε αγγίζουν",
                         "αγγίζομαι αγγίζεσαι αγγίζεται αγγιζόμαστε αγγίζονται",
                         "δρομέας δρομέα δρομείς δρομέων",
                         "προεπιλογή προεπιλογής προεπιλογές εκβίαση εκβίασης εκβίασες",
                         "μαθητής μαθητή μαθητές διαμπερής διαμπερή διαμπερές διαμπερούς διαμπερείς",
                         "εγκαθιστώ εγκαθιστάς εγκαθιστά εγκαθιστάμε εγκαθιστάτε εγκαθιστούσα εγκαθιστούσε",
                         "εγκατέστησα εγκατέστησε εγκαταστήσω εγκαταστήσει εγκαταστήσουμε εγκαταστήσουνε",
                         "εγκατασταθώ εγκατασταθεί εγκαταστάθηκε εγκαταστάθηκαν",
                         "δω δεις δει δούμε δείτε δουν δε",
                         "λαμβάνω λαμβάνεις λαμβάνει λαμβάνουμε λαμβάνετε λαμβάνουν έλαβα έλαβε λάβω λάβει",
                         "επαναλαμβάνω επαναλαμβάνεις επαναλαμβάνει επαναλαμβάνουμε επαναλαμβάνετε",
                         "επαναλαμβάνουν επανέλαβα επανέλαβε επαναλάβω επαναλάβει",
                         "επαναληφθώ επαναληφθεί επαναληφθούν επαναλήφθηκε",
                         "διαδραστικός διαδραστική διαδραστικής διαδραστικές",
                         "παραλαμβάνω παραλαμβάνεις παραλαμβάνει παραλαμβάνουμε παραλαμβάνετε παραλαμβάνουν",
                         "παραλάβω παραλάβει παρέλαβα παρέλαβε παραλαβή παραλαβής παραλαβές"};
  std::vector<std::string> words;
  for (const char* line : lines) {
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
  }
  // Headwords whose articles name no part of speech, two adverbs and a noun.
  std::string index = "00databaseshort\tA\tB\n", articles;
  for (const char* bare : {"δεν", "βαλίτσες", "αυτός", "αυτή", "άλλος", "αλλά", "ζήτω"}) {
    index += fmt::format("{}\tA\tB\n", bare);
    articles += fmt::format("{} /x/\nword\n", bare);
  }
  for (const auto& [word, pos] : {std::pair{"πότε", "adv"}, {"σωστά", "adv"}, {"βαλίτσα", "n"}}) {
    index += fmt::format("{}\tA\tB\n", word);
    articles += fmt::format("{} /x/ <{}>\nword\n", word, pos);
  }
  auto table = greek_pack(dir, words, index, articles);
  const std::pair<const char*, const char*> cases[] = {
      {"σε", "σε"},  // no "past" of ζω's ζ
      {"ζει", "ζω"},
      {"μπήκα", "μπαίνω"},  // a past in -ηκα on a stem without a vowel
      {"μπει", "μπαίνω"},
      {"χει", "χει"},           // χ has no past in -ηκα
      {"δεν", "δεν"},           // a headword naming no part of speech
      {"βαλίτσες", "βαλίτσα"},  // ... whose lemma is a headword noun
      {"αυτή", "αυτός"},        // ... or one naming none, with the accent kept
      {"αλλά", "αλλά"},         // ... but not with the accent moved
      {"άλλα", "άλλος"},
      {"πότε", "πότε"},  // an adverb that is no adjective's neuter plural
      {"σωστά", "σωστός"},
      {"ζητείται", "ζητώ"},                     // ζήτω names no part of speech: no verb
      {"επιτρέπεται", "επιτρέπω"},              // a passive's present without a passive lemma
      {"χρησιμοποιούνται", "χρησιμοποιούμαι"},  // a lemma in -ούμαι
      {"αγγίζεται", "αγγίζομαι"},               // the passive lemma first
      {"δρομείς", "δρομέας"},
      {"προεπιλογής", "προεπιλογή"},  // a feminine's genitive, no masculine in -ής
      {"εκβίασης", "εκβίαση"},
      {"μαθητής", "μαθητής"},  // ... but for one in -τής
      {"διαμπερής", "διαμπερής"},
      {"διαδραστικής", "διαδραστικής"},  // ... or an adjective's feminine
      {"εγκατέστησε", "εγκαθιστώ"},      // καθιστώ's compounds: the augment inside, the passive's stem
      {"εγκατασταθεί", "εγκαθιστώ"},
      {"εγκαταστήσουνε", "εγκαθιστώ"},
      {"δε", "δε"},          // no imperative or past of δω's δ
      {"έλαβε", "λαμβάνω"},  // λαμβάνω's compounds: the augment after the prefix, the passive's stem
      {"επανέλαβε", "επαναλαμβάνω"},
      {"επαναληφθεί", "επαναλαμβάνω"},
      {"παρέλαβε", "παραλαμβάνω"},
      {"παραλαβές", "παραλαβή"}};  // no past without the augment  // ... or an adjective
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*table, form).value_or(form), want) << form;
}

// Czech lemmas come from hunspell's analysis of the lower-cased form ("Kluci", a name's form,
// is spelled first but is not analysed), and the stems that are another word's forms (a past
// stem, a present stem, a first person, a comparative, a noun's form listed bare) are led back to
// the lemma of the dictionary they belong to; a present stem by the endings of its class
// ("dovedu", "pošlu"), but not over a noun's stem with a paradigm ("klubu" of "klub").
TEST(BuildLemmaPack, LeadsCzechStemsBackToTheirLemmas) {
  test::TempDir dir;
  test::write_file(dir / "cs.aff",
                   "SET UTF-8\nPFX N Y 1\nPFX N 0 ne .\nSFX P Y 2\nSFX P k ci k\nSFX P 0 i c\nSFX H Y 1\n"
                   "SFX H 0 u [^ey]\nSFX O Y 1\nSFX O l la l\nSFX B Y 1\nSFX B u eš u\nSFX Y Y 2\n"
                   "SFX Y ý ého ý\nSFX Y í ího í\nSFX I Y 1\nSFX I t ti t\n");
  test::write_file(dir / "cs.dic",
                   "19\nKluc/P\nkluk/P\nmuset/IN\nmusel/ON\nmusím/N\njet/I\njedu/B\njed/H\nhezký/Y\nhezčí/Y\n"
                   "stůl\nstolu\ndovést/I\ndovedu/B\nposlat/I\npošlu/B\nklub/H\nklubat/I\nklubu/B\n");
  test::run_program(
      {BUILD_LEMMA_PACK, "cs", (dir / "out").string(), (dir / "cs.dic").string(), (dir / "cs.aff").string()}, {});
  auto czech = open_lemma_table(dir / "out" / "cs.fst", dir / "out" / "cs.lemmas", "xx");
  const std::pair<const char*, const char*> cases[] = {
      {"kluci", "kluk"},    {"musela", "muset"}, {"musel", "muset"},    {"musím", "muset"},   {"nemusím", "muset"},
      {"jedeš", "jet"},     {"jedu", "jet"},     {"hezčí", "hezký"},    {"hezčího", "hezký"}, {"stolu", "stůl"},
      {"hezkého", "hezký"}, {"jed", "jed"},      {"dovedeš", "dovést"}, {"dovedu", "dovést"}, {"pošleš", "poslat"},
      {"klubu", "klub"},    {"klubeš", "klubat"}};
  for (const auto& [form, want] : cases) EXPECT_EQ(lookup_lemma(*czech, form).value_or(form), want) << form;
}

// The same inputs give the same bytes: the analyses are applied in the order of their forms, and
// each hunspell speller judges the same words in the same order on every run.
TEST(BuildLemmaPack, WritesTheSameBytesForTheSameInputs) {
  test::TempDir dir;
  test::write_file(dir / "xx.dix", kApertiumDix);
  test::run_program({"lt-comp", "lr", (dir / "xx.dix").string(), (dir / "xx.bin").string()}, {});
  test::write_file(dir / "xx.aff", "SET UTF-8\nCOMPOUNDFLAG C\nSFX S Y 2\nSFX S 0 s .\nSFX S 0 en .\n");
  std::string dic = "3000\n";
  for (int i = 0; i < 3000; ++i) dic += fmt::format("w{}ord/S{}\n", i, i % 3 == 0 ? "C" : "");
  test::write_file(dir / "xx.dic", dic);
  std::string bytes[2];
  for (std::string& pack : bytes) {
    test::run_program({BUILD_LEMMA_PACK, "xx", (dir / "out").string(), (dir / "xx.dic").string(),
                       (dir / "xx.aff").string(), "--analyser", (dir / "xx.bin").string()},
                      {});
    pack = test::read_file(dir / "out" / "xx.fst") + test::read_file(dir / "out" / "xx.lemmas");
  }
  EXPECT_FALSE(bytes[0].empty());
  EXPECT_TRUE(bytes[0] == bytes[1]);
}

}  // namespace
}  // namespace japanese
