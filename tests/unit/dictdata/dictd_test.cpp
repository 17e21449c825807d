// dictd: index numbers and lines, articles, language guesses, and .tar.xz unpacking with hostile
// entries.

#include <fcntl.h>

#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dict_fixtures.h"
#include "dictdata/article_file.h"
#include "dictdata/dictd.h"
#include "dictdata/dictdata.h"
#include "dictdata/gzip_data.h"
#include "dictdata/limits.h"
#include "shell/owned_fd.h"

namespace dictdata {
namespace {

namespace fs = std::filesystem;

// Index offsets and sizes are numbers in base 64, most significant digit first, with 'A' worth 0
// and '/' worth 63. So "Cg" is 2 * 64 + 32 = 160 and "/+" is 4032 + 62 = 4094. ArticleFile finds
// an article by the offset and size of such an entry, so a digit misread here would cut articles
// at the wrong bytes.
TEST(DictdIndex, DecodesNumbersAndSkipsLinesByRule) {
  EXPECT_EQ(decode_dictd_number("B"), 1u);
  EXPECT_EQ(decode_dictd_number("Cg"), 160u);
  EXPECT_EQ(decode_dictd_number("B-"), 64u);  // '-' is no digit of the alphabet: it counts as 0
  EXPECT_EQ(decode_dictd_number("/+"), 63u * 64 + 62);
  // Nine lines go in and two entries come out. The two names starting with "00" describe the
  // dictionary itself, the blank line holds nothing, "two" has too few fields, "four" has one too
  // many, and the line opening with a tab has an empty headword. A line that breaks the form is
  // passed over without an error, so one bad line does not cost the rest of the index.
  std::vector<IdxEntry> entries = read_index_lines(
      "00databaseinfo\tB\tC\n00-database-"
      "url\tB\tC\n\nword\tB\tCg\r\ntwo\tfields\nfour\tA\tB\tC\n\tA\tB\nzeta\tBA\tE\n");
  // An ASSERT rather than an EXPECT, because the lines below index entries[0] and entries[1]: with
  // fewer entries they would read past the end of the vector, so the test has to stop here.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].headword, "word");
  EXPECT_EQ(entries[0].offset, 1u);
  // This line of the index ends in "\r\n", so 160 also shows that the carriage return is cut
  // before the number is decoded. Counted as a digit of value 0, as '-' is above, it would give
  // 160 * 64 = 10240.
  EXPECT_EQ(entries[0].size, 160u);
  // "BA" is 1 * 64 + 0. The trailing 'A' is a digit of value 0 that still shifts the others, so it
  // cannot be dropped as padding.
  EXPECT_EQ(entries[1].offset, 64u);
}

TEST(DictdArticles, HeadwordLineAndSenses) {
  // One row is an article and what parse_dictd must make of it. The senses are the JSON text as it
  // is stored, and an ipa of std::nullopt means that the field has to stay unset, which is not the
  // same as an empty string.
  struct Case {
    const char* name;
    const char* article;
    std::string senses;
    std::optional<std::string> ipa;
  };
  // The rows go by how much of the headword line is known. With a line break, the first line is
  // the headword's and each later line is a sense, trimmed: "  house " gives "house". On a single
  // line, a transcription marks where the translation starts, so "x /a/ translation" gives
  // "translation", while "water agua" has no such mark and is kept whole. An article of blanks
  // gives "[]", an empty list and not an unset field.
  const Case cases[] = {
      {"TranscriptionAndTwoLines", "Haus /haʊs/\n  house \nhome\n", R"([{"glosses":["house"]},{"glosses":["home"]}])",
       "/haʊs/"},
      {"OneLine", "water agua", R"([{"glosses":["water agua"]}])", std::nullopt},
      {"OneLineWithLetter", "x /a/ translation", R"([{"glosses":["translation"]}])", "/a/"},
      {"SingleSlash", "a/b\n", R"([{"glosses":["b"]}])", std::nullopt},
      {"AdjacentSlashes", "a // b", R"([{"glosses":["b"]}])", std::nullopt},
      {"Blank", " \n ", "[]", std::nullopt},
      {"ParenthesisedLine", "cane /kan/\n(female) duck\n", R"([{"glosses":["(female) duck"]}])", "/kan/"},
  };
  for (const Case& c : cases) {
    // EXPECT failures do not end the loop, and the line number is the same for every row. The
    // trace adds the row's name to the message, which is how a failing article is found.
    SCOPED_TRACE(c.name);
    ArticleFields got = parse_dictd(c.article);
    // The comparison is of text, not of parsed JSON, so the order of the keys and the absence of
    // spaces are part of what is checked. A change in how the senses are written out fails here
    // even where the meaning stays the same.
    EXPECT_EQ(got.senses, c.senses);
    EXPECT_EQ(got.ipa, c.ipa);
    // None of these articles carries a grammar tag. The check keeps words in parentheses, such as
    // "(female)" before "duck", from being read as one.
    EXPECT_EQ(got.pos, std::nullopt);
  }
}

// Articles as FreeDict writes them (taken from its German-English and English-Spanish files).
TEST(DictdArticles, FreeDictLayout) {
  // The table leaves headwords out, since these rows are about the body of the article and the
  // tags on its first line. What parse_dictd finds as headwords is checked by the tests further
  // down.
  struct Case {
    const char* name;
    const char* article;
    std::string senses;
    // These four have the same type and are filled by position, so two values swapped in a row
    // still compile and show up only as failed comparisons. The order is pos, gender, ipa,
    // related.
    std::optional<std::string> pos, gender, ipa, related;
  };
  // In the first row "trouble <n>" loses its tag and becomes the gloss. Each indented quoted line
  // becomes an example of the sense above it, with the " - " between the two languages turned into
  // a dash. Synonyms and "see:" feed one list: {Sorge}, {Zoff}, {Ärger bekommen}, {Zoff} gives
  // three related words, since the second Zoff is dropped and the order of first appearance is
  // kept.
  const Case cases[] = {
      {"ExamplesAndReferences",
       "Ärger /ˈɛɾɡɜ/ <masc, n, sg>\ntrouble <n>\n"
       "      \"Da bekommst du Ärger.\"  - You'll be in trouble for this.\n"
       "      \"Willst du Ärger haben?\"  - Are you looking for trouble?\n"
       "   Synonyms: {Sorge}, {Zoff}\n\n see: {Ärger bekommen}, {Zoff}\n",
       R"([{"glosses":["trouble"],"examples":[{"text":"Da bekommst du Ärger. — You'll be in trouble for this."},)"
       R"({"text":"Willst du Ärger haben? — Are you looking for trouble?"}]}])",
       "noun", "masculine", "/ˈɛɾɡɜ/", R"(["Sorge","Zoff","Ärger bekommen"])"},
      // Labels around the translation become tags; the article's own headword is no related word.
      {"LabelsAndOwnReference",
       "Fenster /fˈɛnstɜ/ <neut, n, sg>\n [comp.]  [fest eingeblendetes] box <n> [fixed inserted]\n"
       " see: {Fenster}, {Dialogfenster}\n",
       R"([{"glosses":["box"],"tags":["comp.","fest eingeblendetes","fixed inserted"]}])", "noun", "neuter",
       "/fˈɛnstɜ/", R"(["Dialogfenster"])"},
      {"NotesAfterTheirSense",
       "Nebel /nˈeːbəl/ <masc, n, sg>\n [chem.] vapour <n>\n         Note: outgassing from liquids/solids\n"
       "   Synonym: {Dampf}\n\n         Note: Ausgasung\n",
       R"([{"glosses":["vapour"],"tags":["chem.","outgassing from liquids/solids","Ausgasung"]}])", "noun", "masculine",
       "/nˈeːbəl/", R"(["Dampf"])"},
      {"SeeAlso", "abetter /ə'betər/ <n>\nkurstytojas, bendrininkas\n   See also: {abettor}\n\n",
       R"([{"glosses":["kurstytojas, bendrininkas"]}])", "noun", std::nullopt, "/ə'betər/", R"(["abettor"])"},
      {"NoteWithGrammarTags",
       "aalglatt /ˈɑːlɡlat/ <adj>\n [pej.] slippery <adj>\n         Note: as an eel, slick <adj>\n",
       R"([{"glosses":["slippery"],"tags":["pej.","as an eel, slick"]}])", "adjective", std::nullopt, "/ˈɑːlɡlat/",
       std::nullopt},
      // What the words govern, in brackets inside parentheses, is read with them; any other label
      // so bracketed is a tag like any other.
      {"LabelsInParentheses", "ganz /ɡˈants/\nall of ([+ sg])\n[fig.] the whole of ([+ gen]) <prep>\núsečka ([mat.])\n",
       R"j([{"glosses":["all of (+ sg)"]},{"glosses":["the whole of (+ gen)"],"tags":["fig."]},)j"
       R"j({"glosses":["úsečka"],"tags":["mat."]}])j",
       std::nullopt, std::nullopt, "/ɡˈants/", std::nullopt},
      {"SeveralTranslationsOnALine", "Ärger /ˈɛɾɡɜ/ <masc, n, sg>\naggravation <n>, aggro <n> [Br.]  [coll.]\n",
       R"([{"glosses":["aggravation, aggro"],"tags":["Br.","coll."]}])", "noun", "masculine", "/ˈɛɾɡɜ/", std::nullopt},
      // Without a grammar tag, a label that opens the only translation is told by its brackets.
      {"LabelOpensTheOnlyTranslation", "A-level /ˈeɪˌlevəl/\n  [BR dawniej]  matura\n",
       R"([{"glosses":["matura"],"tags":["BR dawniej"]}])", std::nullopt, std::nullopt, "/ˈeɪˌlevəl/", std::nullopt},
      {"NumberedSenses", "water /wˈɔːtə/\n1. agua\n2. regar\n", R"([{"glosses":["agua"]},{"glosses":["regar"]}])",
       std::nullopt, std::nullopt, "/wˈɔːtə/", std::nullopt},
      {"VerbWithQualifier", "üben /ˈyːbən/ <v, trans>\ntrain <v>\n", R"([{"glosses":["train"]}])", "verb (transitive)",
       std::nullopt, "/ˈyːbən/", std::nullopt},
      {"PluralOnly", "Fenster /fˈɛnstɜ/ <pl>\nwindows\n", R"([{"glosses":["windows"]}])", "plural", std::nullopt,
       "/fˈɛnstɜ/", std::nullopt},
      {"TwoGenders", "Single /sˈɪŋɡl̩/ <masc, fem, n, sg>\nsingle <n>\n", R"([{"glosses":["single"]}])", "noun",
       "masculine, feminine", "/sˈɪŋɡl̩/", std::nullopt},
      {"SlashInHeadword", "er/sie übt /eːɐ ziː yːpt/ <v>\npractises <v>\n", R"([{"glosses":["practises"]}])", "verb",
       std::nullopt, "/eːɐ ziː yːpt/", std::nullopt},
      {"FrenchGrammarOrder", "élève /elɛv/ <n, masc>\npupil\n", R"([{"glosses":["pupil"]}])", "noun", "masculine",
       "/elɛv/", std::nullopt},
      // Polish-English writes the next sense's number at the end of a line, or alone on one.
      {"StrayNumbers",
       "aalen /aˈalɛn/ <n>\naalenian 2.\n(geologia, geologiczny) najniższe piętro jury środkowej;\n 3.\n"
       "(geologia, geologiczny) najstarszy wiek jury środkowej;\n",
       R"([{"glosses":["aalenian"]},{"glosses":["(geologia, geologiczny) najniższe piętro jury środkowej;"]},)"
       R"({"glosses":["(geologia, geologiczny) najstarszy wiek jury środkowej;"]}])",
       "noun", std::nullopt, "/aˈalɛn/", std::nullopt},
      // Italian-Bulgarian doubles the slashes, adds a phonetic form, and explains a sense in
      // Italian after "}}".
      // Without a transcription or a tag on the headword line, translations ending with their tag.
      {"TagsOnlyAfterTheTranslation", "acordar\nconsensuar  <v>\n", R"([{"glosses":["consensuar"]}])", std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      {"DoubledSlashesAndExplanations", "cancro //'kan.kro// /['kaŋkro]/ <n>\nрак\n}} tumore maligno\n",
       R"([{"glosses":["рак"],"source_gloss":"tumore maligno"}])", "noun", std::nullopt, "/'kan.kro/", std::nullopt},
      {"WikiLinksShowTheirText",
       "aberrante //aberˈrante// <adj>\n[[отклоняться|отклоня́ющийся]] от [[норма|но́рмы]] [[вообще]]\n",
       R"([{"glosses":["отклоня́ющийся от но́рмы вообще"]}])", "adjective", std::nullopt, "/aberˈrante/", std::nullopt},
      {"ExplanationAfterRepeatedBraces", "airone //ai'rone// <n>\nцапля\n}}, }} uccello [[acquatico]]\n",
       R"([{"glosses":["цапля"],"source_gloss":"uccello acquatico"}])", "noun", std::nullopt, "/ai'rone/",
       std::nullopt},
      {"UnevenSlashes", "adenina //adeˈnina/ <n>\nаденин\n", R"([{"glosses":["аденин"]}])", "noun", std::nullopt,
       "/adeˈnina/", std::nullopt},
      {"TripledSlashes", "accovacciarsi ///akkovatˈʧarsi/// <v>\nприсе́сть\n", R"([{"glosses":["присе́сть"]}])", "verb",
       std::nullopt, "/akkovatˈʧarsi/", std::nullopt},
      // Italian-Japanese wraps a headword line inside its transcription.
      {"HeadwordLineWrappedInsideTheTranscription", "cagione //kaˈʤo\nne// <n>\n原因\ncausa\n",
       R"([{"glosses":["原因"]},{"glosses":["causa"]}])", "noun", std::nullopt, "/kaˈʤone/", std::nullopt},
      // German-English and English-German write a translation's abbreviation and its
      // transcription after its grammar tag or label; the other forms of the headword on its
      // headword line stay off the senses.
      {"AbbreviationAfterTheGrammarTag",
       "organisierte Kriminalität /ˌɔɾɡaniːzˈiːɾtə/ (OK /oːkˈeː/) <fem, n, sg>\norganized crime <n>OC,  /ˈoːk/\n",
       R"j([{"glosses":["organized crime (OC)"]}])j", "noun", "feminine", "/ˌɔɾɡaniːzˈiːɾtə/", std::nullopt},
      {"AbbreviationAfterALabel", "Middle Ages /mˈɪdəl ˈeɪdʒɪz/ (MA /mˈɑː/)\nMittelalter <neut> [hist.] MA,  /mˈɑː/\n",
       R"j([{"glosses":["Mittelalter (MA)"],"tags":["hist."]}])j", std::nullopt, std::nullopt, "/mˈɪdəl ˈeɪdʒɪz/",
       std::nullopt},
      {"AbbreviationBeforeAnotherTranslation",
       "century /sˈɛntʃəɹi/ (c /sˈiː/, ) (cent. /sˈɛnt/)\n"
       "Jahrhundert <neut>Jh.,  /dʒˌeɪˈeɪtʃ/ , Säkulum <neut> [geh.]\n",
       R"j([{"glosses":["Jahrhundert (Jh.), Säkulum"],"tags":["geh."]}])j", std::nullopt, std::nullopt, "/sˈɛntʃəɹi/",
       std::nullopt},
      // Glued to a word with no tag before it, the abbreviation cannot be told from the word:
      // only its transcription goes.
      {"AbbreviationGluedToTheWord",
       "self-injury /sˈɛlf ˈɪndʒəɹi/\nSelbstverletzung <fem>, selbstverletzendes VerhaltenSVV,  /ˌɛsvˌiːvˈiː/ , "
       "autoaggressives Verhalten [psych.]\n",
       R"([{"glosses":["Selbstverletzung, selbstverletzendes VerhaltenSVV, autoaggressives Verhalten"],)"
       R"("tags":["psych."]}])",
       std::nullopt, std::nullopt, "/sˈɛlf ˈɪndʒəɹi/", std::nullopt},
      {"OtherFormsOfAnArticleWithoutTranslation", "pounds per square inch /pˈaʊndz/ (PSI /sˈaɪ/, ) (psi /sˈaɪ/)\n\n",
       R"([{"glosses":["PSI, psi"]}])", std::nullopt, std::nullopt, "/pˈaʊndz/", std::nullopt},
      {"OtherFormIsNoSense", "laughing /lˈafɪŋ/ (L /ˈɛl/)\nlachend\n", R"([{"glosses":["lachend"]}])", std::nullopt,
       std::nullopt, "/lˈafɪŋ/", std::nullopt},
      // French-Breton gives each translation's plural with its transcription: the plural stays, the
      // transcription goes, also where it holds parentheses of its own. Alternatives separated by
      // slashes are no transcription.
      {"InflectedFormsOfTranslations",
       "défaut /defˈo/\nperzh-fall (perzhioù-fall /pɛʁzjˈu (en)fˈɔːl(fr)/), dienez, faot (faotoù /faotˈu/ )\n",
       R"j([{"glosses":["perzh-fall (perzhioù-fall), dienez, faot (faotoù)"]}])j", std::nullopt, std::nullopt,
       "/defˈo/", std::nullopt},
      {"SeveralInflectedFormsAndAnExample",
       "arcade /aʁkˈad/\ngor (goroù /ɡoʁˈu/, gorioù /ɡoʁjˈu/), bolzwareg (bolzwaregoù /(en)bˈɒlzweəɡˌuː(fr)/)\n"
       "      \"arcade soucilière\"  - gwareg-abrant (gwaregoù-abrant /(en)ɡwˈeəɡuː(fr) abʁˈɑ̃/, gwaregi-abrant "
       "/(en)ɡwˈeəɡɪ(fr) abʁˈɑ̃/)\n",
       R"j([{"glosses":["gor (goroù, gorioù), bolzwareg (bolzwaregoù)"],)j"
       R"j("examples":[{"text":"arcade soucilière — gwareg-abrant (gwaregoù-abrant, gwaregi-abrant)"}]}])j",
       std::nullopt, std::nullopt, "/aʁkˈad/", std::nullopt},
      {"InflectedFormsOfNumberedTranslations",
       "format /fɔʁmˈa/ <n, m>\n1. ment g (mentoù /mɑ̃tˈu/)\n      \"format A3/A4\"  - ment A-tri/A-pevar...\n"
       "2. mentrezh g (mentrezhoù /mɑ̃tʁəzˈu/) [stlenneg]\n",
       R"j([{"glosses":["ment g (mentoù)"],"examples":[{"text":"format A3/A4 — ment A-tri/A-pevar..."}]},)j"
       R"j({"glosses":["mentrezh g (mentrezhoù)"],"tags":["stlenneg"]}])j",
       "noun", "masculine", "/fɔʁmˈa/", std::nullopt},
      // Character references left from the wiki some files were made from, in a transcription and
      // in translations.
      {"CharacterReferences",
       "Hunde, die bellen, beißen nicht /ˈhʊndə diː ˈbɛlən &#124; ˈbaɪ̯sn̩ nɪçt/\n1. γραπτή&nbsp;εξέταση\n"
       "2. Bardet&ndash;Biedl-Syndrom\n",
       "[{\"glosses\":[\"γραπτή εξέταση\"]},{\"glosses\":[\"Bardet\u2013Biedl-Syndrom\"]}]", std::nullopt, std::nullopt,
       "/ˈhʊndə diː ˈbɛlən | ˈbaɪ̯sn̩ nɪçt/", std::nullopt},
      // Grammar as the files made from Wiktionary and the English-Hindi one write it.
      {"GenderAlone", "Mann /mˈan/ <m>\nmerî\n", R"([{"glosses":["merî"]}])", "noun", "masculine", "/mˈan/",
       std::nullopt},
      {"KindOfPartOfSpeech", "etwas /ˈɛtvas/ <indefinitePronoun>\n1. нещо\n", R"([{"glosses":["нещо"]}])",
       "pronoun (indefinite)", std::nullopt, "/ˈɛtvas/", std::nullopt},
      {"ProperNoun", "Andrea /an'drɛːa/ <pn>\n1. Андрей\n", R"([{"glosses":["Андрей"]}])", "proper noun", std::nullopt,
       "/an'drɛːa/", std::nullopt},
      {"GrammarInCapitals", "anoint /ɐnˈɔɪnt/ <VT>\n1. तेल~लगाना\n", R"([{"glosses":["तेल~लगाना"]}])",
       "verb (transitive)", std::nullopt, "/ɐnˈɔɪnt/", std::nullopt},
      // Breton-French's "place name" holds an apostrophe; the headword line has no transcription.
      {"TagWithAnApostrophe", "Afrika <anv lec'h>\nAfrique\n", R"([{"glosses":["Afrique"]}])", "anv lec'h",
       std::nullopt, std::nullopt, std::nullopt},
      // German-English's abbreviations between slashes are no transcription: the article keeps its layout.
      {"AbbreviationBetweenSlashesInParentheses",
       "great saphenous vein /GSV/\n   große Rosenvene {f} (vena saphena magna, /VSM/)\n",
       R"j([{"glosses":["große Rosenvene (f) (vena saphena magna, /VSM/)"]}])j", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {"SlashedAlternativesInParentheses",
       "etniczny /ɛtɲˈitʂnɨ/ <adj>\nethnic (grup etnicznych / religijnych / rasowych)\n",
       R"j([{"glosses":["ethnic (grup etnicznych / religijnych / rasowych)"]}])j", "adjective", std::nullopt,
       "/ɛtɲˈitʂnɨ/", std::nullopt},
  };
  // One call of parse_dictd fills all five fields, and each is compared with EXPECT, so a row
  // whose layout is misread reports each field that went wrong. A transcription left in the gloss,
  // for example, often comes with an unset ipa, and seeing both points at the headword line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArticleFields got = parse_dictd(c.article);
    // Labels in square brackets leave the gloss and become tags in the order they are met, whether
    // they stand before or after the translation: "[comp.]  [fest eingeblendetes] box <n> [fixed
    // inserted]" gives the gloss "box" and three tags. Notes join the same list after the labels.
    // Translations separated by commas stay one gloss, so "aggravation <n>, aggro <n>" becomes
    // "aggravation, aggro".
    EXPECT_EQ(got.senses, c.senses);
    // Grammar tags are spelled out, and a qualifier goes into parentheses: "<v, trans>" and "<VT>"
    // both give "verb (transitive)". A gender with no part of speech, as in "<m>", implies a noun.
    // A tag that is not recognised is kept as written, which is why "anv lec'h" comes back
    // unchanged. The tags after translations do not count: "consensuar  <v>" leaves the field
    // unset.
    EXPECT_EQ(got.pos, c.pos);
    // The gender is read from the same tag as the part of speech, in either order: "<masc, n, sg>"
    // and "<n, masc>" both give masculine. Two genders are joined in the order written, as
    // "masculine, feminine". The "<neut>" after a translation belongs to the other language and
    // leaves this field unset.
    EXPECT_EQ(got.gender, c.gender);
    // However many slashes the source puts on each side, one on each side is stored: "//adeˈnina/"
    // and "///akkovatˈʧarsi///" are both brought to that form. The pieces of a transcription
    // broken over two lines are joined without a space, so "kaˈʤo" and "ne" give "/kaˈʤone/". A
    // second, phonetic form in brackets is left out. "/GSV/" is capitals only and counts as an
    // abbreviation, so no ipa is set.
    EXPECT_EQ(got.ipa, c.ipa);
    // A list that would be empty is left unset rather than stored as "[]". The article's own
    // headword is dropped before that is decided, so under Fenster "see: {Fenster},
    // {Dialogfenster}" leaves one word.
    EXPECT_EQ(got.related, c.related);
  }
}

// Layouts other than FreeDict's, told apart by the article: the 1913 Webster's of the large
// English dictionary, and FreeDict's Japanese-English one (grammar lines, kana readings, machine
// transcriptions). Abridged real articles.
TEST(DictdArticles, WebsterAndJapaneseLayouts) {
  // There is no gender column, because none of these rows checks one. The headwords column is new
  // here: both layouts can name several spellings in the first line, and their order counts.
  struct Case {
    const char* name;
    const char* article;
    std::string senses;
    // For the Japanese articles, ipa holds the reading in kana and not the text between slashes,
    // and for the Webster ones it holds the respelling with its stress marks. The expected values
    // are therefore not phonetic symbols and carry no slashes.
    std::optional<std::string> pos, ipa, related;
    std::vector<std::string> headwords;
  };
  // Numbers need the most care in the Webster rows. In the Boron article "5.", "572." and a second
  // "2." each open a line, yet stay in the running text, while "1." and the first "2." open
  // senses. None of the three is the number due at its place: 1 is due at "5.", 2 at "572." and 3
  // at the second "2.". Reading each number at the start of a line as a sense would split
  // sentences in the middle.
  const Case cases[] = {
      {"WrappedNumberedSensesNotesAndPhrases",
       "Apple \\Ap\"ple\\ ([a^]p\"p'l), n. [OE. appel, eppel, AS. [ae]ppel,\n"
       "   [ae]pl; akin to Lith. ob[*u]lys; of\n   unknown origin.]\n"
       "   1. The fleshy pome or fruit of a rosaceous tree ({Pyrus\n"
       "      malus}) cultivated in the\n      temperate zones.\n      [1913 Webster]\n\n"
       "   Note: The European crab apple is supposed to be the original\n         kind.\n"
       "         [1913 Webster]\n\n"
       "   2. (bot.) Any tree genus {Pyrus}; an apple tree.\n      [1913 Webster]\n\n"
       "   {Apple of the eye}, the pupil.\n",
       R"([{"glosses":["The fleshy pome or fruit of a rosaceous tree (Pyrus malus) cultivated in the temperate zones."],)"
       R"("tags":["The European crab apple is supposed to be the original kind."]},)"
       R"({"glosses":["(bot.) Any tree genus Pyrus; an apple tree."]},{"glosses":["Apple of the eye, the pupil."]}])",
       "noun",
       "ăp\"p'l",
       std::nullopt,
       {"Apple"}},
      {"TwoSpellingsDefinitionOnTheHeadLineAndSynonyms",
       "Aberrance \\Ab*er\"rance\\, Aberrancy \\Ab*er\"ran*cy\\, n.\n"
       "   the state or condition of being aberrant; a wandering from\n   the right way.\n\n"
       "   Syn: aberrance, aberration, deviance\n        [1913 Webster WordNet 1.5]\n",
       R"([{"glosses":["the state or condition of being aberrant; a wandering from the right way."]}])",
       "noun",
       "Ab*er\"rance",
       R"(["aberration","deviance"])",
       {"Aberrance", "Aberrancy"}},
      {"LetterCodes",
       "Macron \\Ma\"cron\\, n.\n   A mark placed over vowels; as, [=a], in d[=a]me; Sw. [*a]ker; Skr. t[.r];\n"
       "   fa[,c]ade, se[~n]or, na[\"i]ve, caf['e], the [ae] of [AE]sop.\n   [1913 Webster]\n",
       R"([{"glosses":["A mark placed over vowels; as, ā, in dāme; Sw. åker; Skr. tṛ; façade, señor, naïve, café, )"
       R"(the æ of Æsop."]}])",
       "noun",
       "Ma\"cron",
       std::nullopt,
       {"Macron"}},
      {"InflectionsBeforeTheEtymology",
       "Abacus \\Ab\"a*cus\\ ([a^]b\"[.a]*k[u^]s), n.; E. pl. {Abacuses}; L.\n   pl. {Abaci} (-s[imac]). [L. abacus, "
       "abax]\n   1. A table or tray strewn with sand.\n      [1913 Webster]\n",
       R"([{"glosses":["A table or tray strewn with sand."]}])",
       "noun",
       "ăb\"ȧ*kŭs",
       std::nullopt,
       {"Abacus"}},
      {"InflectionsWithoutEtymologyAndASourceNoteMidParagraph",
       "Abdominal \\Ab*dom\"i*nal\\, n.; E. pl. {Abdominals}, L. pl.\n   {Abdominales}.\n"
       "   A fish of the group Abdominales.\n   [1913 Webster] It has ventral fins.\n   [PJC]\n",
       R"([{"glosses":["A fish of the group Abdominales. It has ventral fins."]}])",
       "noun",
       "Ab*dom\"i*nal",
       std::nullopt,
       {"Abdominal"}},
      {"VerseOfACitationWrappedUnderIt",
       "Other \\Oth\"er\\, a.\n   1. Left, as opposed to right. [Obs.]\n      [1913 Webster]\n\n"
       "            The one shall be taken, and the other left.\n"
       "                                                  --Matt. xxiv.\n"
       "                                                  41.\n\n"
       "            If he is trimming, others are true. --Thackeray.\n      [1913 Webster]\n\n"
       "   2. Not this, but the contrary.\n      [1913 Webster]\n",
       R"([{"glosses":["Left, as opposed to right. [Obs.] The one shall be taken, and the other left. --Matt. xxiv. 41. )"
       R"(If he is trimming, others are true. --Thackeray."]},{"glosses":["Not this, but the contrary."]}])",
       "adjective",
       "Oth\"er",
       std::nullopt,
       {"Other"}},
      {"NumberWrappedBeforeTheSourceNote",
       "Era \\E\"ra\\, n.\n   A period reckoned from the battle of Pharsalia, B.C.\n   48.\n   [1913 Webster]\n\n"
       "   1. A fixed point of time.\n   [1913 Webster]\n",
       R"([{"glosses":["A period reckoned from the battle of Pharsalia, B.C. 48."]},{"glosses":["A fixed point of time."]}])",
       "noun",
       "E\"ra",
       std::nullopt,
       {"Era"}},
      {"NumbersWrappedMidSentenceAreNoSenses",
       "Boron \\Bo\"ron\\, n.\n   A nonmetallic element occurring in borax, tourmaline, and some other\n"
       "   minerals. Atomic number\n   5. Atomic weight 10.81. Symbol B.\n   [1913 Webster]\n\n"
       "   1. A fixed point of time.\n      [1913 Webster]\n\n"
       "            The experiment is described in Partington J.R.,\n"
       "            6th ed, Macmillan 1957, p\n            572. (So, inter alia, is much other chemistry.)\n"
       "      Dr. Rod Beavon\n      e-mail: rod.beavon@westminster.org.uk\n      [PJC]\n\n"
       "   2. Fig.: A misleading influence; a decoy. See {Tattler},\n   2. [Local, U.S.]\n      [1913 Webster]\n",
       R"([{"glosses":["A nonmetallic element occurring in borax, tourmaline, and some other minerals. Atomic number 5. )"
       R"(Atomic weight 10.81. Symbol B."]},{"glosses":["A fixed point of time. The experiment is described in )"
       R"(Partington J.R., 6th ed, Macmillan 1957, p 572. (So, inter alia, is much other chemistry.) Dr. Rod Beavon )"
       R"(e-mail: rod.beavon@westminster.org.uk"]},{"glosses":["Fig.: A misleading influence; a decoy. See Tattler, 2. )"
       R"([Local, U.S.]"]}])",
       "noun",
       "Bo\"ron",
       std::nullopt,
       {"Boron"}},
      {"FirstSenseAfterAHeadLineEndingInAComma",
       "Lockup \\Lock\"up`\\,\n   1. n. A place where persons under arrest are locked up.\n      [1913 Webster]\n\n"
       "   2. The act or state of temporary imprisonment.\n      [PJC]\n",
       R"([{"glosses":["n. A place where persons under arrest are locked up."]},)"
       R"({"glosses":["The act or state of temporary imprisonment."]}])",
       std::nullopt,
       "Lock\"up`",
       std::nullopt,
       {"Lockup"}},
      {"VerbWithUnknownCodeKept",
       "Apple \\Ap\"ple\\, v. i.\n   To grow like an apple [zz]. --Holland.\n",
       R"([{"glosses":["To grow like an apple [zz]. --Holland."]}])",
       "verb (intransitive)",
       "Ap\"ple",
       std::nullopt,
       {"Apple"}},
      {"NumberedWithGrammarAndReferences",
       " [ichi1]  [news1]  [nf07]  猫 /(en)tʃˈaɪniːz(ja)lˈe̞tə/,  [ichi1]  [news1]  [nf07]  ねこ /nˈe̞ko̞/,  () ネコ "
       "/nˈe̞ko̞/\n1. (noun (common) (futsuumeishi))\ncat\n2. shamisen\n3. {猫車}\n"
       "         Note: abbreviationwheelbarrow\n",
       R"([{"glosses":["cat"]},{"glosses":["shamisen"]},{"glosses":["wheelbarrow"],"tags":["abbreviation"]}])",
       "noun (common) (futsuumeishi)",
       "ねこ",
       R"(["猫車"])",
       {"猫", "ねこ", "ネコ"}},
      {"TwoGrammarLines",
       " [ichi1]  食べる /bˈe̞ɽɯᵝ/,  (word containing irregular kanji usage)  喰べる /bˈe̞ɽɯᵝ/,  [ichi1] たべる "
       "/täbˈe̞ɽɯᵝ/\n1. (Ichidan verb)\n (transitive verb)\nto eat\n2. (archaism)\nto live on (e.g. a salary)\n",
       R"j([{"glosses":["to eat"]},{"glosses":["to live on (e.g. a salary)"],"tags":["archaism"]}])j",
       "Ichidan verb; transitive verb",
       "たべる",
       std::nullopt,
       {"食べる", "喰べる", "たべる"}},
      {"TranslationsGluedToNotes",
       "ああ /ˈää/,  () アー /ˈää/\n1. (interjection (kandoushi))\n\n         Note: word usually written using kana "
       "alone (also written as 於乎)\nAh!, Oh!\n2.\n         Note: word usually written using kana aloneYes, Indeed\n"
       "3. (noun)\n         Note: archaism (orig. meaning)\n         Note: slangsomething\n",
       R"j([{"glosses":["Ah!, Oh!"],"tags":["word usually written using kana alone (also written as 於乎)"]},)j"
       R"j({"glosses":["Yes, Indeed"],"tags":["word usually written using kana alone"]},)j"
       R"j({"glosses":["something"],"tags":["noun","archaism (orig. meaning)","slang"]}])j",
       "interjection (kandoushi)",
       "ああ",
       std::nullopt,
       {"ああ", "アー"}},
      {"Unnumbered",
       "猫 /(en)tʃˈaɪniːz(ja)lˈe̞tə/, ねこま /ne̞kˈo̞mä/\n(noun (common) (futsuumeishi))\n{猫・1}\n",
       R"([{"glosses":["猫・1"]}])",
       "noun (common) (futsuumeishi)",
       "ねこま",
       R"(["猫・1"])",
       {"猫", "ねこま"}},
      // A note in parentheses, as the Japanese-German file writes it: no part of speech.
      {"NoteInParentheses",
       " [ichi1]  [news1]  [nf01]  九 /(en)tʃˈaɪniːz(ja)lˈe̞tə/, 玖 /(en)tʃˈaɪniːz(ja)lˈe̞tə/,  [ichi1]  く /kˈɯᵝ/\n"
       "(numeric)\n (玖 is used in legal documents)\nneun, 9\n",
       R"([{"glosses":["neun, 9"],"tags":["玖 is used in legal documents"]}])",
       "numeric",
       "く",
       std::nullopt,
       {"九", "玖", "く"}},
      // The braces mark the antonym: a related word, not part of the translation.
      {"ReferenceBeforeTheTranslation",
       "劣性遺伝子 /(en)tʃˈaɪniːz(ja)lˈe̞tə/, れっせいいでんし /ɽˌe̞sse̞ˌiːde̞ˈũɕi/\n"
       "(noun (common) (futsuumeishi))\n{優性遺伝子}recessive gene\n",
       R"([{"glosses":["recessive gene"]}])",
       "noun (common) (futsuumeishi)",
       "れっせいいでんし",
       R"(["優性遺伝子"])",
       {"劣性遺伝子", "れっせいいでんし"}},
      {"TranslationAfterANoteLabel",
       "明かん /kˈäɴ/, あかん /ˈäkäɴ/,  () アカン /ˈäkäɴ/\n(expressions (phrases, clauses, etc.))\n\n"
       "         Note: word usually written using kana alone [Kansai-ben] useless, no good, hopeless\n",
       R"([{"glosses":["useless, no good, hopeless"],"tags":["word usually written using kana alone","Kansai-ben"]}])",
       "expressions (phrases, clauses, etc.)",
       "あかん",
       std::nullopt,
       {"明かん", "あかん", "アカン"}},
      {"TranslationOpeningWithParenthesesAfterANoteLabel",
       " [ichi1]  姉 /(en)tʃˈaɪniːz(ja)lˈe̞tə/,  [ichi1] あね /ˈäne̞/\n(noun (common) (futsuumeishi))\n\n"
       "         Note: humble (kenjougo) language (meine) ältere (f) Schwester, größere (f) Schwester\n",
       R"j([{"glosses":["(meine) ältere (f) Schwester, größere (f) Schwester"],)j"
       R"j("tags":["humble (kenjougo) language"]}])j",
       "noun (common) (futsuumeishi)",
       "あね",
       std::nullopt,
       {"姉", "あね"}},
      {"MeaningsNumberedInsideALine",
       "β版 /(el)vˈita(ja)/, ベータばん /be̞e̞tˈäbäɴ/\n(noun (common) (futsuumeishi))\n"
       " [computer terminology] (1) (f) Beta-Version (Testversion, 2. Stufe), (2) (f) Betaversion (Videosystem)\n",
       R"j([{"glosses":["(f) Beta-Version (Testversion, 2. Stufe)"],"tags":["computer terminology"]},)j"
       R"j({"glosses":["(f) Betaversion (Videosystem)"],"tags":["computer terminology"]}])j",
       "noun (common) (futsuumeishi)",
       "ベータばん",
       std::nullopt,
       {"β版", "ベータばん"}},
      {"LabelAndReferenceBeforeAGluedNote",
       "青歯 /(en)tʃˈaɪniːz(ja)lˈe̞tə/, あおば /äˈo̞bä/\n(noun (common) (futsuumeishi))\n"
       "{ブルートゥース} [computer terminology]\n         Note: slangBluetooth (short-range wireless LAN)\n",
       R"j([{"glosses":["Bluetooth (short-range wireless LAN)"],"tags":["computer terminology","slang"]}])j",
       "noun (common) (futsuumeishi)",
       "あおば",
       R"(["ブルートゥース"])",
       {"青歯", "あおば"}},
      // Inflections that end at a capitalised form, and a definition that looks like an abbreviation.
      {"InflectionsEndingAtAForm",
       "Apaches \\A*pa\"ches\\, n. pl.; sing. Apache. (Ethnol.)\n   A group of nomadic North American Indians "
       "including several\n   tribes native of Arizona, New Mexico, etc.\n   [1913 Webster]\n",
       R"([{"glosses":["(Ethnol.) A group of nomadic North American Indians including several tribes native of )"
       R"(Arizona, New Mexico, etc."]}])",
       "n. pl.",
       "A*pa\"ches",
       std::nullopt,
       {"Apaches"}},
      {"DefinitionThatLooksLikeAnAbbreviation",
       "bleeping \\bleep\"ing\\ adj.\n   damned.\n\n   Note: Used as a euphemistic emphatic adjective.\n"
       "         [PJC]\n",
       R"([{"glosses":["damned."],"tags":["Used as a euphemistic emphatic adjective."]}])",
       "adjective",
       "bleep\"ing",
       std::nullopt,
       {"bleeping"}},
  };
  // The layout is not passed in. parse_dictd has to tell it from the text of the article alone, so
  // each row also checks that a Webster or Japanese article is not taken for one of the other
  // layouts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArticleFields got = parse_dictd(c.article);
    // Source notes such as "[1913 Webster]" and "[PJC]" vanish, while "[Obs.]" and the unknown
    // "[zz]" stay in the text. In the Japanese rows a note can run straight into the translation:
    // "Note: abbreviationwheelbarrow" must give the tag "abbreviation" and the gloss
    // "wheelbarrow", so the parser has to know where the note's own wording ends. A sense made up
    // of a reference alone, "{猫・1}", uses the reference as its gloss.
    EXPECT_EQ(got.senses, c.senses);
    // Two grammar lines under the first number are joined with "; ", as in "Ichidan verb;
    // transitive verb". Grammar under a later number does not change the entry's own: in the ああ
    // article "(noun)" under 3 becomes a tag of that sense, and the entry stays an interjection.
    // "n. pl." is expected as written.
    EXPECT_EQ(got.pos, c.pos);
    // The form in parentheses after the headword wins over the one between backslashes, with its
    // letter codes replaced: "([a^]p\"p'l)" gives "ăp\"p'l". With no such form, the one between
    // backslashes is used, and of two spellings the first: "Ab*er\"rance". For 猫, ねこ and ネコ, the
    // first form in kana, ねこ, is the reading.
    EXPECT_EQ(got.ipa, c.ipa);
    // The Syn line of Aberrance names aberrance, aberration and deviance. The first is the
    // headword in another case, so two words are left. A reference that stands before a
    // translation, as {優性遺伝子} does, goes here and is cut from the gloss.
    EXPECT_EQ(got.related, c.related);
    // The labels before a spelling, such as "[ichi1]", "()" or "(word containing irregular kanji
    // usage)", are not part of it. The spellings keep the order of the line: 食べる, 喰べる, たべる.
    EXPECT_EQ(got.headwords, c.headwords);
  }
}

// Articles of no more particular layout share one structure: a headword line, perhaps a grammar
// line indented by one space, then senses at the source's own markers or blank-line paragraphs,
// wrapped at about 70 columns. Abridged real articles of the German-English dictionary (both
// directions), WordNet, the Jargon File, FOLDOC and the Devil's Dictionary.
TEST(DictdArticles, SharedPlainStructure) {
  // This table checks six fields, the most of any here. Such articles have little markup, so a
  // line taken for the wrong thing tends to show in two fields at once: a grammar line read as
  // text would add a sense and leave pos unset.
  struct Case {
    const char* name;
    const char* article;
    std::string senses;
    std::optional<std::string> pos, gender, ipa, related;
    // Most rows expect one headword. Several come from commas ("CONFIDANT, CONFIDANTE"), from a
    // second line ("artificial intelligence" over "AI") or from a spelling on the grammar line
    // ("BIFF" under "B1FF").
    std::vector<std::string> headwords;
  };
  // Whether a line break ends something depends on the text around it. "Symbol: Fe" and "Atomic
  // number: 26" are two short lines and two senses, while in the carbon article "life" and
  // "chemical" stand alone on a line and are still joined into the sentence. A long first line can
  // be a wrapped headword, as with "Stadtwohnnung" and "zusammengetragen.", or a whole headword
  // over its translation, as with the American Federation of Labor.
  const Case cases[] = {
      {"GrammarLineIsNoSense",
       "Ärger\n {m}\n   anger\n",
       R"j([{"glosses":["anger"]}])j",
       "noun",
       "masculine",
       std::nullopt,
       std::nullopt,
       {"Ärger"}},
      {"PhraseCutAtItsMark",
       "Haus\n {n} der Begegnung\n   community centre [Br.]; community center [Am.]\n",
       R"j([{"glosses":["community centre [Br.]; community center [Am.]"]}])j",
       "noun",
       "neuter",
       std::nullopt,
       std::nullopt,
       {"Haus der Begegnung"}},
      {"NotesOnTheGrammarLineAndAContinuationAtColumnZero",
       "Ärger\n {m} (wegen Brüskierung / unfairer Behandlung)\n"
       "   resentment; resentfulness; pique [formal] (indignation at having been\nslighted or treated unfairly)\n",
       R"j([{"glosses":["resentment; resentfulness; pique [formal] (indignation at having been slighted or treated )j"
       R"j(unfairly)"],"tags":["wegen Brüskierung / unfairer Behandlung"]}])j",
       "noun",
       "masculine",
       std::nullopt,
       std::nullopt,
       {"Ärger"}},
      {"AbbreviationInSlashesIsATagNoPronunciation",
       "Aargau /AG/\n\n   Aargau (Swiss canton)\n",
       R"j([{"glosses":["Aargau (Swiss canton)"],"tags":["abbr. AG"]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"Aargau"}},
      {"AbbreviationsOfSeveralWordsOnTheHeadwordLine",
       "New York /N. York/ /NY/\n (state of the US; capital: Albany)\n"
       "   New York (US-Bundesstaat; Hauptstadt: Albany) [geogr.]\n",
       R"j([{"glosses":["New York (US-Bundesstaat; Hauptstadt: Albany) [geogr.]"],)j"
       R"j("tags":["abbr. N. York","abbr. NY","state of the US; capital: Albany"]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"New York"}},
      {"AbbreviationAfterTheGrammarMark",
       "Straße\n {f} /Str./ (in der Stadt)\n   street /St/\n",
       R"j([{"glosses":["street /St/"],"tags":["abbr. Str.","in der Stadt"]}])j",
       "noun",
       "feminine",
       std::nullopt,
       std::nullopt,
       {"Straße"}},
      {"AbbreviationOfMixedCaseIsNoPronunciation",
       "Gold\n {n} /Au/ [chem.]\n   gold\n",
       R"j([{"glosses":["gold"],"tags":["abbr. Au","chem."]}])j",
       "noun",
       "neuter",
       std::nullopt,
       std::nullopt,
       {"Gold"}},
      {"AbbreviationAloneUnderTheHeadword",
       "apartment\n [Am.] /apt./\n   Wohnung {f} /Whg./\n",
       R"j([{"glosses":["Wohnung (f) /Whg./"],"tags":["Am.","abbr. apt."]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"apartment"}},
      {"SlashesBetweenWords",
       "abseits zelten / kampieren / campen\n [ugs.]\n   to camp out\n",
       R"j([{"glosses":["to camp out"],"tags":["ugs."]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"abseits zelten / kampieren / campen"}},
      {"SlashesInsideWords",
       "er/sie hat/hatte gefochten\n\n   he/she has/had fenced\n",
       R"j([{"glosses":["he/she has/had fenced"]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"er/sie hat/hatte gefochten"}},
      {"GendersInsideTranslations",
       "house\n\n   Geschlecht {n}; Familie {f}\n",
       R"j([{"glosses":["Geschlecht (n); Familie (f)"]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"house"}},
      {"VerbWithItsForms",
       "to deal\n {dealt; dealt}\n   austeilen {vt}\n",
       R"j([{"glosses":["austeilen (vt)"],"tags":["dealt; dealt"]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"to deal"}},
      {"WrappedHeadword",
       "Das Sammlerehepaar hat wunderschöne Werke in seiner Stadtwohnnung\nzusammengetragen.\n\n"
       "   The collector couple has beautiful pieces in their city flat.\n",
       R"j([{"glosses":["The collector couple has beautiful pieces in their city flat."]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"Das Sammlerehepaar hat wunderschöne Werke in seiner Stadtwohnnung zusammengetragen."}},
      {"WordNetMarkersSynonymsAndExamples",
       "run\n    n 1: a score in baseball made by a runner touching all four\n"
       "         bases safely; \"the Yankees scored 3 runs in the bottom of\n"
       "         the 9th\"; \"their first tally came in the 3rd inning\" [syn:\n         {run}, {tally}]\n"
       "    2: a regular trip; \"the ship made its run in record time\"\n"
       "    v 1: move fast by using one's feet, with one foot off the ground\n"
       "         at any given time [syn: {scat}, {run}, {turn tail}, {run\n         away}]\n",
       R"j([{"glosses":["a score in baseball made by a runner touching all four bases safely"],"tags":["noun"],)j"
       R"j("examples":[{"text":"the Yankees scored 3 runs in the bottom of the 9th"},)j"
       R"j({"text":"their first tally came in the 3rd inning"}]},)j"
       R"j({"glosses":["a regular trip"],"tags":["noun"],"examples":[{"text":"the ship made its run in record time"}]},)j"
       R"j({"glosses":["move fast by using one's feet, with one foot off the ground at any given time"],)j"
       R"j("tags":["verb"]}])j",
       "noun, verb",
       std::nullopt,
       std::nullopt,
       R"j(["tally","scat","turn tail","run away"])j",
       {"run"}},
      {"WordNetHyphenAtTheWrap",
       "hacker\n    n 1: someone who plays golf poorly\n"
       "    2: a programmer who breaks into computer systems in order to\n"
       "       steal or change or destroy information as a form of cyber-\n       terrorism\n",
       R"j([{"glosses":["someone who plays golf poorly"]},)j"
       R"j({"glosses":["a programmer who breaks into computer systems in order to steal or change or destroy )j"
       R"j(information as a form of cyber-terrorism"]}])j",
       "noun",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"hacker"}},
      {"JargonPronunciationsAndPartOfSpeech",
       "grok\n /grok/, /grohk/, vt.\n\n"
       "    1. To understand. Connotes intimate and exhaustive knowledge. When you\n"
       "    claim to grok some knowledge. Contrast {zen}. See also {glark\n    }.\n\n"
       "    2. Used of programs, may connote merely sufficient understanding.\n",
       R"j([{"glosses":["To understand. Connotes intimate and exhaustive knowledge. When you claim to grok some )j"
       R"j(knowledge. Contrast zen."]},{"glosses":["Used of programs, may connote merely sufficient understanding."]}])j",
       "verb (transitive)",
       std::nullopt,
       "/grok/, /grohk/",
       R"j(["glark"])j",
       {"grok"}},
      {"FoldocAliasesSubjectLinksAndDate",
       "artificial intelligence\nAI\n\n"
       "   <artificial intelligence> (AI) The subfield of computer\n"
       "   science concerned with {symbolic inference} by computer.\n\n"
       "   See also {AI-complete}, {neats vs. scruffies}, {neural\n   network}.\n\n   (2002-01-19)\n",
       R"j([{"glosses":["(AI) The subfield of computer science concerned with symbolic inference by computer."],)j"
       R"j("tags":["artificial intelligence"]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       R"j(["AI-complete","neats vs. scruffies","neural network"])j",
       {"artificial intelligence", "AI"}},
      {"HeadwordPartOfSpeechAndSenseOnOneLine",
       "ABASEMENT, n.  A decent and customary mental attitude in the presence\n"
       "of wealth of power.  Peculiarly appropriate in an employee when\naddressing an employer.\n",
       R"j([{"glosses":["A decent and customary mental attitude in the presence of wealth of power. Peculiarly )j"
       R"j(appropriate in an employee when addressing an employer."]}])j",
       "noun",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"ABASEMENT"}},
      {"DottedMarksWithStopsInsideAndTwoHeadwords",
       "CONFIDANT, CONFIDANTE, v.t. & n.pl.  One entrusted by A with the secrets of B.\n",
       R"j([{"glosses":["One entrusted by A with the secrets of B."]}])j",
       "verb (transitive), noun (plural)",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"CONFIDANT", "CONFIDANTE"}},
      {"CapitalHeadwordEndsAtItsStopWithALabel",
       "CUI BONO?  [Latin]  What good would that do _me_?\n",
       R"j([{"glosses":["What good would that do _me_?"],"tags":["Latin"]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"CUI BONO"}},
      {"CapitalHeadwordWithASingleSpace",
       "BRAIN, n. An apparatus with which we think what we think.\n",
       R"j([{"glosses":["An apparatus with which we think what we think."]}])j",
       "noun",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"BRAIN"}},
      {"TranscriptionOfSeveralWordsWithSyllableStops",
       "Amt / Amtszeit eines Friedensrichters /ˈamt ˈamtstsaɪt ˌaɪnəs frˈiːdənsrˌɪçtɜs/\nmagistracy\n",
       R"j([{"glosses":["magistracy"]}])j",
       std::nullopt,
       std::nullopt,
       "/ˈamt ˈamtstsaɪt ˌaɪnəs frˈiːdənsrˌɪçtɜs/",
       std::nullopt,
       {"Amt / Amtszeit eines Friedensrichters"}},
      {"RomanGroupsNameTheirPartOfSpeech",
       "abstract\nI.  <Adj> 1.  abstrakcyjny\n 2.  oderwany\nII.  <N>  streszczenie\n",
       R"j([{"glosses":["abstrakcyjny"],"tags":["adjective"]},{"glosses":["oderwany"],"tags":["adjective"]},)j"
       R"j({"glosses":["streszczenie"],"tags":["noun"]}])j",
       "adjective, noun",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"abstract"}},
      {"GermanEnglishSearchWordsAreRelatedNotGrammar",
       "address book <address-book> <addressbook>\n\n   Adressbuch {n}; Adreßbuch {n} [alt]\n",
       R"j([{"glosses":["Adressbuch (n); Adreßbuch (n) [alt]"]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       R"j(["address-book"])j",
       {"address book"}},
      {"GermanEnglishPhraseContinuesUnderItsHeadword",
       "be\n (stuck) in a rut/groove [Br.]\n   sich in/auf ausgefahrenen Gleisen bewegen\n",
       R"j([{"glosses":["sich in/auf ausgefahrenen Gleisen bewegen"],"tags":["Br."]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"be (stuck) in a rut/groove"}},
      {"GermanEnglishQualifierAndSearchWordUnderTheHeadword",
       "aloes\n (botanical genus) <aloe>\n   Aloen {pl} (Aloe) [bot.] <Aloe>\n",
       R"j([{"glosses":["Aloen (pl) (Aloe) [bot.]"],"tags":["botanical genus"]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       R"j(["aloe"])j",
       {"aloes"}},
      {"SeveralSpellingsEachWithItsTranscription",
       "aleatorio /ˌaleatˈoɾjo/, aleatoria /ˌaleatˈoɾja/\nvom Zufall abhängig\n",
       R"j([{"glosses":["vom Zufall abhängig"]}])j",
       std::nullopt,
       std::nullopt,
       "/ˌaleatˈoɾjo/, /ˌaleatˈoɾja/",
       std::nullopt,
       {"aleatorio", "aleatoria"}},
      {"SeveralTranscriptions",
       "guten Morgen /ˈɡuːtn̩ ˈmɔʁɡn̩/ /ˈɡuːtn̩ ˈmɔʁɡŋ̍/\nselamat pagi\n",
       R"j([{"glosses":["selamat pagi"]}])j",
       std::nullopt,
       std::nullopt,
       "/ˈɡuːtn̩ ˈmɔʁɡn̩/, /ˈɡuːtn̩ ˈmɔʁɡŋ̍/",
       std::nullopt,
       {"guten Morgen"}},
      {"JargonSpellingAndPartsOnTheGrammarLine",
       "B1FF\n /bif/, BIFF, n.,vi\n\n    The most famous pseudo.\n",
       R"j([{"glosses":["The most famous pseudo."]}])j",
       "noun, verb (intransitive)",
       std::nullopt,
       "/bif/",
       std::nullopt,
       {"B1FF", "BIFF"}},
      {"LongHeadwordOverItsTranslation",
       "American Federation of Labor and Congress of Industrial Organizations\n"
       "americká federace práce a kongres průmyslových organizací\n",
       R"j([{"glosses":["americká federace práce a kongres průmyslových organizací"]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"American Federation of Labor and Congress of Industrial Organizations"}},
      {"ArticleOpeningWithProseHasNoHeadwordLine",
       "I is the first letter of the alphabet, the first word of the language,\n"
       "the first thought of the mind, the first object of affection.  In\n"
       "grammar it is a pronoun of the first person and singular number.\n",
       R"j([{"glosses":["I is the first letter of the alphabet, the first word of the language, the first thought )j"
       R"j(of the mind, the first object of affection. In grammar it is a pronoun of the first person and singular )j"
       R"j(number."]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"I"}},
      {"VerseUnderTheProseIsOneExample",
       "ABSTAINER, n.  A weak person who yields to the temptation of denying\nhimself a pleasure.\n\n"
       "    Said a man to a crapulent youth:  \"I thought\n        You a total abstainer, my son.\"\n"
       "                                                                  G.J.\n",
       R"j([{"glosses":["A weak person who yields to the temptation of denying himself a pleasure."],)j"
       R"j("examples":[{"text":"Said a man to a crapulent youth: \"I thought / You a total abstainer, my son.\" — G.J."}]}])j",
       "noun",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"ABSTAINER"}},
      {"VerseAloneIsTheSense",
       "FORCE, n.\n\n    \"Force is but might,\" the teacher said --\n        \"That definition's just.\"\n",
       R"j([{"glosses":["\"Force is but might,\" the teacher said -- / \"That definition's just.\""]}])j",
       "noun",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"FORCE"}},
      {"ShortLinesOfAHandRewrappedSentence",
       "carbon\nSymbol: C\nCarbon is a member of group 14 of the periodic table. It has three\n"
       "allotropic forms of it, diamonds, graphite and fullerite. Carbon-14\n"
       "is commonly used in radioactive dating. Carbon occurs in all organic\nlife\n"
       "and is the basis of organic chemistry. Carbon has the interesting\nchemical\n"
       "property of being able to bond with itself, and a wide variety of other\nelements.\n",
       R"j([{"glosses":["Symbol: C"]},{"glosses":["Carbon is a member of group 14 of the periodic table. It has three )j"
       R"j(allotropic forms of it, diamonds, graphite and fullerite. Carbon-14 is commonly used in radioactive )j"
       R"j(dating. Carbon occurs in all organic life and is the basis of organic chemistry. Carbon has the )j"
       R"j(interesting chemical property of being able to bond with itself, and a wide variety of other elements."]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"carbon"}},
      {"PronunciationOpeningTheBody",
       "TELNET\n\n   /tel'net/ 1. The Internet {standard} protocol for remote\n   login.\n\n   2. A program.\n",
       R"j([{"glosses":["The Internet standard protocol for remote login."]},{"glosses":["A program."]}])j",
       std::nullopt,
       std::nullopt,
       "/tel'net/",
       std::nullopt,
       {"TELNET"}},
      {"JargonGrammarLineWithoutPronunciation",
       "(TM)\n //\n\n    ASCII rendition of the trademark sign.\n",
       R"j([{"glosses":["ASCII rendition of the trademark sign."]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"(TM)"}},
      {"WordNetAntonymsTagTheirSense",
       "a la carte\n    adj 1: having unlimited choices with a separate price for each\n"
       "           item [ant: {prix fixe}, {table\n           d'hote}]\n",
       R"j([{"glosses":["having unlimited choices with a separate price for each item"],)j"
       R"j("tags":["antonym: prix fixe, table d'hote"]}])j",
       "adjective",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"a la carte"}},
      {"ListOfShortLines",
       "iron\nSymbol: Fe\nAtomic number: 26\n",
       R"j([{"glosses":["Symbol: Fe"]},{"glosses":["Atomic number: 26"]}])j",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"iron"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No index word is passed, so what is found comes from the article's text alone. Tests further
    // down pass the word as a second argument, and there it can change the order of the senses.
    ArticleFields got = parse_dictd(c.article);
    // A part of speech becomes a tag of each sense only where the article has more than one: "run"
    // has noun and verb senses and tags them, "hacker" has nouns alone and does not. Quoted text
    // after a WordNet gloss becomes examples, and "[syn: ...]" leaves the gloss. Words broken at a
    // hyphen close up without a space: "cyber-" and "terrorism" give "cyber-terrorism". Lines of
    // verse are joined with " / ", so their breaks can still be seen.
    EXPECT_EQ(got.senses, c.senses);
    // Several parts of speech are listed in the order they appear, joined with a comma: "v.t. &
    // n.pl." gives "verb (transitive), noun (plural)". A mark after a translation, as in
    // "austeilen {vt}", says nothing about the headword and leaves this unset.
    EXPECT_EQ(got.pos, c.pos);
    // The gender is taken from a mark under the headword, as in " {m}". Marks inside translations
    // stay in the text with their braces turned into parentheses, so "Geschlecht {n}; Familie {f}"
    // gives "Geschlecht (n); Familie (f)" and no gender.
    EXPECT_EQ(got.gender, c.gender);
    // Text between slashes can be three things here. "/AG/", "/Au/" and "/apt./" are abbreviations
    // and become tags such as "abbr. AG". In "abseits zelten / kampieren / campen" the slashes are
    // part of the headword. "/bif/" is a pronunciation. An empty pair, "//", is none of them and
    // sets nothing. Several pronunciations are kept, joined with a comma.
    EXPECT_EQ(got.ipa, c.ipa);
    // Synonyms are gathered from the senses of the whole article. For "run" the two lists hold
    // run, tally, scat, run, turn tail and "run" + "away" broken over a line; without the headword
    // and with the break closed, four are left. "Contrast {zen}" is part of a sentence and stays
    // in the gloss, while the words after "See also" move here.
    EXPECT_EQ(got.related, c.related);
    EXPECT_EQ(got.headwords, c.headwords);
  }
}

// dictd's index keeps its own form of a headword; the article's spelling is the one stored.
TEST(DictdArticles, HeadwordOfTheArticle) {
  // Here the index has "email" and the article "E-Mail". The two are the same word once case and
  // the hyphen are set aside, and that match is what lets the article's spelling replace the
  // index's.
  const char* email = "E-Mail /ˈiːmeɪl/ <fem, n, sg>\nelectronic mail <n>\n";
  // article_headword takes the parsed fields and the index's word. It returns the article's
  // spelling when the two match and the index's word when they do not, so the caller gets a
  // headword in either case.
  EXPECT_EQ(article_headword(parse_dictd(email), "email"), "E-Mail");
  EXPECT_EQ(article_headword(parse_dictd("hors d'oeuvre /ɔʁ dœvʁ/\nstarter\n"), "hors doeuvre"), "hors d'oeuvre");
  EXPECT_EQ(article_headword(parse_dictd("Polska /ˈpɔlska/ <pn>\nPoland\n"), "polska"), "Polska");
  EXPECT_EQ(article_headword(parse_dictd("Afrika <anv lec'h>\nAfrique\n"), "afrika"), "Afrika");
  EXPECT_EQ(article_headword(parse_dictd("BOTTLE-NOSED, adj.  Having a nose.\n"), "bottlenosed"), "BOTTLE-NOSED");
  // An article about another word, or of one line, leaves the index's headword.
  EXPECT_EQ(article_headword(parse_dictd("Gebäude\nbuilding\n"), "haus"), "haus");
  // On a single line nothing marks where the headword ends, so "water agua" names none that could
  // be trusted over the index. The same article gives its whole line as the sense in the
  // HeadwordLineAndSenses test.
  EXPECT_EQ(article_headword(parse_dictd("water agua"), "water"), "water");
  // The index drops slashes and cuts a phrase at its grammar mark; the article's form is shown.
  EXPECT_EQ(article_headword(parse_dictd("er/sie hat/hatte gefochten\n\n   he/she has/had fenced\n"),
                             "ersie hathatte gefochten"),
            "er/sie hat/hatte gefochten");
  // The index word is only the first word of the phrase here. It still counts as a match, because
  // the index stops at the mark {n} that stands between "Haus" and "der Begegnung".
  EXPECT_EQ(article_headword(parse_dictd("Haus\n {n} der Begegnung\n   community centre\n"), "haus"),
            "Haus der Begegnung");
  // Words between slashes that the index files the article under are the headword's, not its
  // transcription; a transcription stays one, and the index's form does not make it a headword.
  struct Slashed {
    // The index word decides how the slashes are read. The index's "admission entrance charge"
    // contains "entrance", so those slashes belong to the headword; "ich" has nothing for "ˈɪç",
    // so there they hold a transcription.
    const char* article;
    const char* index;
    const char* headword;
    // The value compared with this one comes from reading_for and not from the ipa field itself,
    // because the reading depends on which headword was chosen.
    std::optional<std::string> ipa;
  };
  const Slashed slashed[] = {
      {"admission /entrance/ charge\n [eko] vstupní poplatek\n", "admission entrance charge",
       "admission /entrance/ charge", std::nullopt},
      {"balance of trade /trade balance/\n [eko] obchodní bilance\n", "balance of trade trade balance",
       "balance of trade /trade balance/", std::nullopt},
      {"ich /ˈɪç/ <pron, pers>\nI <pron, pers>\n", "ich", "ich", "/ˈɪç/"},
      {"Akkad /…/ <n>\nAkkad <n>\n", "akkad", "Akkad", "/…/"},
      {"Dear Mr / Mr. … /dˈiə mˈɪstə mˈɪstə/\nSehr geehrter Herr …\n", "dear mr mr", "Dear Mr / Mr. …",
       "/dˈiə mˈɪstə mˈɪstə/"},
  };
  for (const Slashed& c : slashed) {
    SCOPED_TRACE(c.article);
    const ArticleFields fields = parse_dictd(c.article);
    // The headword has to be settled first, since reading_for is asked about the headword that was
    // chosen. For "balance of trade /trade balance/" the words between slashes go into the
    // headword, and the reading must then be unset, or the same text would be shown twice.
    const std::string headword = article_headword(fields, c.index);
    EXPECT_EQ(headword, c.headword);
    EXPECT_EQ(reading_for(fields, headword), c.ipa);
  }
  // "Hausbau" begins with "haus" but is another word. Matching the start of the text is not
  // enough: the index's word has to end where a word or a mark of the article does, as it does in
  // "Haus {n} der Begegnung" above.
  EXPECT_EQ(article_headword(parse_dictd("Hausbau\n {m}\n   house building\n"), "haus"), "haus");
  // A phrase explained inside another word's article heads its own entry, its line first.
  const char* snowy =
      "Snowy \\Snow\"y\\, a.\n   1. White like snow.\n      [1913 Webster]\n\n"
      "   {Snowy owl} (Zool.), a large white owl.\n      [1913 Webster]\n";
  // The second argument names the word the index filed the article under. The parser looks for the
  // paragraph that explains it and moves that paragraph to the front of the senses, so the entry
  // for "Snowy owl" does not open with "White like snow."
  const ArticleFields owl = parse_dictd(snowy, "Snowy owl");
  EXPECT_EQ(article_headword(owl, "Snowy owl"), "Snowy owl");
  EXPECT_EQ(owl.senses,
            R"j([{"glosses":["Snowy owl (Zool.), a large white owl."]},{"glosses":["White like snow."]}])j");
  // The part of speech and the respelling belong to "Snowy", an adjective. Carried over to "Snowy
  // owl" they would be wrong, so both are cleared.
  EXPECT_EQ(owl.pos, std::nullopt);
  EXPECT_EQ(owl.ipa, std::nullopt);
  // The article's own headword becomes the related word, which leaves a way back from the phrase
  // to the word it was explained under.
  EXPECT_EQ(owl.related, R"(["Snowy"])");
  // "white owl" is not in braces anywhere; it stands in the explanation, "a large white owl". That
  // is enough to choose the paragraph, so the senses come in the same order as for "Snowy owl".
  const ArticleFields named = parse_dictd(snowy, "white owl");
  EXPECT_EQ(article_headword(named, "white owl"), "white owl");
  EXPECT_EQ(named.senses, owl.senses);
  // With the article's own headword, in whatever case, nothing is moved. The grammar is kept, and
  // the phrase "Snowy owl" comes second, as in the source.
  const ArticleFields own = parse_dictd(snowy, "snowy");
  EXPECT_EQ(own.pos, "adjective");
  EXPECT_EQ(own.headwords, std::vector<std::string>{"Snowy"});
  EXPECT_EQ(own.senses,
            R"j([{"glosses":["White like snow."]},{"glosses":["Snowy owl (Zool.), a large white owl."]}])j");
  // A kana headword is read as written, not as the article's first kana spelling.
  const ArticleFields storm = parse_dictd(
      " [news1]  暴風 /(en)tʃˈaɪniːz(ja)lˈe̞tə/,  [news1]  ぼうふう /bo̞ˈɯᵝɸɯᵝɯᵝ/,  (gikun) あらし /äɽˈäɕi/\n"
      "(noun (common) (futsuumeishi))\nstorm, windstorm, gale\n");
  // The article lists 暴風, ぼうふう and あらし, and its own reading is ぼうふう. Asked about あらし, reading_for
  // has to return that same word. Asked about 暴風, which is not kana, it falls back to the
  // article's first kana form.
  EXPECT_EQ(reading_for(storm, article_headword(storm, "あらし")), "あらし");
  EXPECT_EQ(reading_for(storm, article_headword(storm, "暴風")), "ぼうふう");
  EXPECT_EQ(reading_for(storm, article_headword(storm, "ぼうふう")), "ぼうふう");
  // The index files an article under the other forms after the headword's transcription as
  // well: the entry it makes is headed by the article's headword ("war" is the German verb's
  // form, not "WaR"'s, and a learner meeting "OK" is not shown a row headed "OK" for
  // "organisierte Kriminalität").
  const char* war =
      "Wassermannreaktion /vˈasɜmˌanreːaktsjˌoːn/ (WaR /vˈɑː ˈɛɾ/) <fem, n, sg>\n"
      " [med.] Wassermann reaction <n>WaR,  /vˈɑː ˈɛɾ/\n";
  // The index word matches "WaR", the form in parentheses after the transcription. This is a third
  // outcome beside a match and no match: neither "war" nor "WaR" is returned, but the headword the
  // form stands for.
  EXPECT_EQ(article_headword(parse_dictd(war), "war"), "Wassermannreaktion");
  EXPECT_EQ(article_headword(parse_dictd(war), "wassermannreaktion"), "Wassermannreaktion");
  // The parentheses hold one form each, the first with a stray comma after its transcription. The
  // comma must not yield an empty form, so exactly "c" and "cent." are expected.
  const ArticleFields century = parse_dictd("century /sˈɛntʃəɹi/ (c /sˈiː/, ) (cent. /sˈɛnt/)\nJahrhundert <neut>\n");
  EXPECT_EQ(century.headwords, std::vector<std::string>{"century"});
  // The short forms are kept in a list of their own. Put into headwords, "c" or "cent." could head
  // an entry; here they serve to recognise the index's word and nothing is headed by them.
  EXPECT_EQ(century.head_line_forms, (std::vector<std::string>{"c", "cent."}));
  // The index drops the full stop of "cent.", so the comparison has to drop it as well before the
  // form is found and traced back to "century".
  EXPECT_EQ(article_headword(century, "cent"), "century");
  // Latin-German names inflected forms there ("abaci", the genitive).
  EXPECT_EQ(
      article_headword(parse_dictd("abacus /ˈabakʊs/ (abaci /ˈabakɪ/ <gen>) <n, sg, m>\n1. Rechengerät\n"), "abaci"),
      "abacus");
  // A short form written with a slash is a form of the headword too: "As" opening a sentence is
  // "as" before it is "all square" or "anti-submarine".
  struct ShortForm {
    // These rows have no name, so the article text itself is used for the trace. index_word is the
    // form with its slash removed: "a/s" and "A/S" both become "as", and "km/h" becomes "kmh".
    const char* article;
    const char* index_word;
    const char* headword;
  };
  // The last row is the counterweight to the others: there "as" is the article's real headword and
  // has to come back as itself. Together the rows show that three articles found under "as" keep
  // three different headwords.
  for (const ShortForm& c : {
           ShortForm{"all square /ˈɔːl skwˈeə/ (a/s /ɐ ˈɛs/)\nGleichstand <masc> [sport]\n         Note: golf\n", "as",
                     "all square"},
           ShortForm{"anti-submarine /ˈanti sˈʌbməɹˌiːn/ (A/S /ɐ ˈɛs/)\nU-Boot-Abwehr… [mil.]\n", "as",
                     "anti-submarine"},
           ShortForm{"kilometers per hour /kɪlˈɒmɪtəz pɜːɹ ˈaʊə/ (km/h /kˌeɪˈɛm ˈeɪtʃ/, ) (kph /kˌeɪpˌiːˈeɪtʃ/)\n"
                     "Kilometer pro Stunde\n",
                     "kmh", "kilometers per hour"},
           ShortForm{"as /ˈaz/\nals, wie, während <conj>\n", "as", "as"},
       }) {
    SCOPED_TRACE(c.article);
    EXPECT_EQ(article_headword(parse_dictd(c.article), c.index_word), c.headword);
  }
  // A parenthesis without a transcription names no other form.
  EXPECT_EQ(parse_dictd("mit /mˈɪt/ ([+ dat]) <prep>\nwith <prep>\n").head_line_forms, std::vector<std::string>{});
  // A word in parentheses without a transcription after it is a remark on the meaning, as
  // "(Besteck)" is for "Gabel". Taken for another form, it would let the index's word "besteck"
  // lead to the headword "Gabel".
  EXPECT_EQ(parse_dictd("Gabel /ɡˈɑːbəl/ (Besteck) <fem, n, sg>\nfork <n>\n").head_line_forms,
            std::vector<std::string>{});
  // Slashes of a transcription never stay in the headword, however many there are on each side.
  EXPECT_EQ(parse_dictd("adenina //adeˈnina/ <n>\nаденин\n").headwords, std::vector<std::string>{"adenina"});
  // The counts of slashes differ on the two sides, three before and two after, so the parser
  // cannot look for a closing run of the same length as the opening one.
  EXPECT_EQ(parse_dictd("allodola ///alˈlɔdola// <n>\nжа́воронок\n").headwords, std::vector<std::string>{"allodola"});
  // The headword line runs over a line break inside the transcription here. Ending it at the first
  // "\n" would leave "//kaˈʤo" in the headword and turn "ne// <n>" into a sense.
  EXPECT_EQ(parse_dictd("cagione //kaˈʤo\nne// <n>\n原因\n").headwords, std::vector<std::string>{"cagione"});
}

// English-Polish: Roman groups with their parts of speech, numbers and letters ("a.", " b." alone
// over the sense's example) are no text of a sense; a phrase with its search keys and its
// translation on the next line are one sense; a phrase heading a group is what its senses
// translate. Cut from the source's "all", "second" and "able".
TEST(DictdArticles, EnglishPolishGroupsAndPhrases) {
  // pos and senses are plain C strings, compared by content with the parsed fields. A row
  // therefore has to name a part of speech: this table has no way to say that the field is unset.
  struct Case {
    const char* article;
    const char* pos;
    const char* senses;
  };
  // In the first row the numbers run from 1 to 5 and the letter "b." stands alone over an example,
  // so neither may be required to follow in order or to have text behind it. The example goes to
  // the sense already open, "całkiem, całkowicie".
  const Case cases[] = {
      {"all /ɔ:l/\nI.  <Det>  wszyscy\nII.  <Adv> 1.  a. całkiem, całkowicie\n b.\n      \"I'm all alone\"  - jestem "
       "całkiem sam\n 5.  above all (:above :all)\n - przede wszystkim\nIII.  <N>all clear /ˌɔ:l ˈklɪə/   koniec "
       "niebezpieczeństwa\n",
       "determiner, adverb, noun",
       R"j([{"glosses":["wszyscy"],"tags":["determiner"]},{"glosses":["całkiem, całkowicie"],"tags":["adverb"],)j"
       R"j("examples":[{"text":"I'm all alone — jestem całkiem sam"}]},{"glosses":["above all — przede wszystkim"],)j"
       R"j("tags":["adverb"]},{"glosses":["all clear — koniec niebezpieczeństwa"],"tags":["noun"]}])j"},
      {"second /ˈsekənd/\nI.  <Adv> 1.  drugi\nII.  <N> 1.  [czasu]  sekunda\n 2.  (in/within) seconds ([:in | "
       ":within] :seconds)\n - w ciągu sekund, w kilka chwil\n",
       "adverb, noun",
       R"j([{"glosses":["drugi"],"tags":["adverb"]},{"glosses":["sekunda"],"tags":["noun","czasu"]},)j"
       R"j({"glosses":["(in/within) seconds — w ciągu sekund, w kilka chwil"],"tags":["noun"]}])j"},
      {"able /ˈeɪbəl/ <Adj>\n 1.  zdolny\n 2.  be able to (be V: :able :to VERB)\n - móc\n", "adjective",
       R"j([{"glosses":["zdolny"]},{"glosses":["be able to — móc"]}])j"},
      // Roman groups with no phrase and no transcription; a label is its sense's tag.
      {"abstract\nI.  <Adj> 1.  abstrakcyjny\nII.  <N>  streszczenie\nIII.  <V> 1.  streszczać\n 2.  [treść]  "
       "wyciągnąć\n",
       "adjective, noun, verb",
       R"j([{"glosses":["abstrakcyjny"],"tags":["adjective"]},{"glosses":["streszczenie"],"tags":["noun"]},)j"
       R"j({"glosses":["streszczać"],"tags":["verb"]},{"glosses":["wyciągnąć"],"tags":["verb","treść"]}])j"},
      // A group's tag on a line alone, a reference under it.
      {"cert.\nI.  <N>\n   See also: {certificate}\n  świadectwo\nII.  <Adj>\n   See also: {certified}\n  "
       "poświadczony\n",
       "noun, adjective",
       R"j([{"glosses":["świadectwo"],"tags":["noun"]},{"glosses":["poświadczony"],"tags":["adjective"]}])j"},
      // Search keys with a group inside; asterisks around a phrase's alternatives.
      {"greengrocer /ˈgri:ngrəʊsə/ <N>\n 1.  sprzedawca jarzyn\n 2.  the greengrocer('s) (:the :greengrocer (:'s))\n"
       " - sklep warzywny\n",
       "noun", R"j([{"glosses":["sprzedawca jarzyn"]},{"glosses":["the greengrocer('s) — sklep warzywny"]}])j"},
      {"account /əˈkaʊnt/\nI.  <N> 1.  konto\n 2.  *take sth into account/take account of sth* ([take V: NP "
       ":into :account|take V: :account :of NP])\n - brać coś pod uwagę\n",
       "noun",
       R"j([{"glosses":["konto"]},{"glosses":["take sth into account/take account of sth — brać coś pod uwagę"]}])j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.article);
    // Groups are read before numbers: "II.  <Adv> 1.  a. całkiem" opens the adverb group, its
    // first sense and that sense's first part at once. The group's part of speech lasts until the
    // next Roman numeral, so "above all", under 5, is an adverb too.
    const ArticleFields fields = parse_dictd(c.article);
    EXPECT_EQ(fields.pos, c.pos);
    // The search keys in parentheses are told by their colons: "(:above :all)" and "(be V: :able
    // :to VERB)" go, while "(in/within) seconds" keeps its parentheses. The translation on the
    // line below, after " - ", is joined with a dash: "be able to — móc". With several groups, the
    // group's part of speech comes before a sense's own label, as in "noun", "czasu"; in an
    // article with one part of speech it is not repeated on the senses.
    EXPECT_EQ(fields.senses, c.senses);
  }
}

// The bracket groups between a Webster head's part of speech and its definition: the etymology
// is kept as the entry's, and the notes on the word's inflections, spelling or use, before or after
// it, go with the first sense; none of them reads as a sense. Abridged real articles.
TEST(DictdArticles, WebsterHeadNotesAndEtymology) {
  // The table has no pos column. What it checks is where each bracket group of the head ends up:
  // in the etymology, in the tags of the first sense, or nowhere.
  struct Case {
    const char* name;
    const char* article;
    std::string senses;
    // The text is stored without its outer brackets, with braces removed and letter codes
    // replaced, so "[OE. litel, AS. l[=y]tel.]" becomes "OE. litel, AS. lȳtel." The inner brackets
    // mean that the group cannot simply end at the first "]".
    std::optional<std::string> etymology;
  };
  // The same words are treated differently by what surrounds them. "pl. {Abaci}." only lists a
  // form of Abacus and is dropped. "pl. of {Life}." says what Lives is, and is its one meaning.
  // "compar. of Good." also says so, but a definition follows there, so it becomes a tag of that
  // sense.
  const Case cases[] = {
      {"UsageNoteBeforeTheEtymology",
       "Little \\Lit\"tle\\ (l[i^]t\"t'l), a. [The regular comparative and\n   superlative are littler and "
       "littlest. --Shak.] [OE. litel,\n   AS. l[=y]tel.]\n   1. Small in size.\n      [1913 Webster]\n",
       R"([{"glosses":["Small in size."],"tags":["The regular comparative and superlative are littler and littlest. )"
       R"(--Shak."]}])",
       "OE. litel, AS. lȳtel."},
      {"InflectionsThenEtymologyWithTheDefinitionOnTheHead",
       "Shear \\Shear\\, v. t. [imp. {Sheared} or {Shore}; p. p. {Shorn}.] [OE.\n   sheren.] To cut.\n",
       R"([{"glosses":["To cut."],"tags":["imp. Sheared or Shore; p. p. Shorn."]}])", "OE. sheren."},
      {"SpellingNoteBeforeAReferenceEtymology",
       "Omicron \\O*mi\"cron\\, n. [Written also {omikron}.] [See {Micro-}.]\n   A letter.\n",
       R"([{"glosses":["A letter."],"tags":["Written also omikron."]}])", "See Micro-."},
      // "F." is French here, not the feminine; "Compar." is grammar before its form in braces.
      {"CapitalisedGrammarAndLanguage",
       "Glad \\Glad\\, a. [Compar. {Gladder}; superl. {Gladdest}.] [F. glad.]\n   Pleased.\n",
       R"([{"glosses":["Pleased."],"tags":["Compar. Gladder; superl. Gladdest."]}])", "F. glad."},
      // The word it is a form of is a meaning, whether or not a definition follows.
      {"FormOfAnotherWordAlone", "Lives \\Lives\\ (l[imac]vz), n.;\n   pl. of {Life}.\n   [1913 Webster]\n",
       R"([{"glosses":["pl. of Life."]}])", std::nullopt},
      {"FormOfAnotherWordBeforeTheEtymologyAndDefinition",
       "Better \\Bet\"ter\\, a.; compar. of Good. [OE. betere.]\n   1. Having good qualities in a greater degree.\n",
       R"([{"glosses":["Having good qualities in a greater degree."],"tags":["compar. of Good."]}])", "OE. betere."},
      {"InflectionsStillNoMeaning", "Abacus \\Ab\"a*cus\\, n.; pl. {Abaci}. [L. abacus]\n   A table.\n",
       R"([{"glosses":["A table."]}])", "L. abacus"},
      {"LabelAfterTheEtymology", "Lucern \\Lu\"cern\\, n. [Etymology uncertain.] [Obs.]\n   A hunting dog.\n",
       R"([{"glosses":["A hunting dog."],"tags":["Obs."]}])", "Etymology uncertain."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArticleFields got = parse_dictd(c.article);
    // The notes go to the first sense as tags even when they stand before the etymology and the
    // definition is still to come. "[Obs.]" after the etymology is treated the same way. Read as
    // text instead, they would be glued to the front of the gloss or form a sense of their own.
    EXPECT_EQ(got.senses, c.senses);
    // In two rows the group kept here is not an ordinary derivation: "See Micro-." only refers to
    // another word, and "Etymology uncertain." says that nothing is known. Both are kept as the
    // etymology, and the row without such a group leaves it unset.
    EXPECT_EQ(got.etymology, c.etymology);
  }
}

// GCIDE's index files a word under every article that names it: a single word named among others
// there heads no entry of its own (it would come before the word's own article, "It", for a
// learner reading "it"); a phrase the paragraph explains does.
TEST(DictdArticles, WebsterArticleFiledUnderANamedWord) {
  // Two kinds of named words stand side by side in this article. "Personal pronoun" opens a
  // paragraph that explains it, while {I}, {thou}, {he}, {she} and {it} are merely listed inside
  // that paragraph.
  const char* personal =
      "Personal \\Per\"son*al\\, a.\n   1. Pertaining to a person.\n      [1913 Webster]\n\n"
      "   {Personal action} (Law), a suit for damages in lieu of it.\n      [1913 Webster]\n\n"
      "   {Personal pronoun} (Gram.), one of the pronouns {I}, {thou}, {he}, {she}, {it}.\n"
      "      [1913 Webster]\n";
  const char* snowy =
      "Snowy \\Snow\"y\\, a.\n   1. White like snow.\n      [1913 Webster]\n\n"
      "   {Snowy owl} (Zool.), a large white owl.\n      [1913 Webster]\n";
  // The form asked for, "Abandoning", stands in the bracketed note on inflections, which itself
  // runs over a line break. The word has to be found there even though no sense mentions it.
  const char* abandon =
      "Abandon \\A*ban\"don\\, v. t. [imp. & p. p. {Abandoned}; p. pr. &\n   vb. n. {Abandoning}.] "
      "[OF. abandoner.]\n   1. To give up.\n      [1913 Webster]\n";
  const char* ether = "Ether \\E\"ther\\, n. [Written also {aether}.] [L. aether.]\n   A medium.\n";
  // "wiste" appears only inside the etymology and without braces, the weakest link between an
  // index word and an article in this test. It still leads to "Wit" and does not become a
  // headword.
  const char* wit = "Wit \\Wit\\, v. t. [imp. {Wist}.] [OE. witen, imp. wiste.]\n   To know.\n";
  // The phrase is named in a note after the second sense, so the sense to put first is 2 and not
  // 1. An article with a single sense could not tell the two apart.
  const char* bdellium =
      "bdellium \\bdel\"lium\\, n. [L.]\n   1. A substance mentioned in the Bible.\n      [1913 Webster]\n\n"
      "   2. A gum resin.\n      [1913 Webster]\n\n"
      "   Note: Other kinds are known as {African bdellium}, etc.\n         [1913 Webster]\n";
  // pos shows which of the two readings was taken. It is set where the entry stays with the
  // article's headword and std::nullopt where a phrase heads an entry of its own.
  struct Case {
    const char* article;
    const char* index_word;
    const char* headword;
    std::optional<std::string> pos;
    const char* first_gloss;
  };
  const Case cases[] = {
      {personal, "it", "Personal", "adjective", "Pertaining to a person."},
      {personal, "thou", "Personal", "adjective", "Pertaining to a person."},
      {personal, "personal pronoun", "personal pronoun", std::nullopt,
       "Personal pronoun (Gram.), one of the pronouns I, thou, he, she, it."},
      {snowy, "white owl", "white owl", std::nullopt, "Snowy owl (Zool.), a large white owl."},
      {snowy, "snowy", "Snowy", "adjective", "White like snow."},
      // Forms and spellings the head's notes or the etymology name are the headword's: the entry
      // is shown under the word it explains, once beside the headword's own.
      {abandon, "abandoning", "Abandon", "verb (transitive)", "To give up."},
      {ether, "aether", "Ether", "noun", "A medium."},
      {wit, "wiste", "Wit", "verb (transitive)", "To know."},
      // A phrase a note names is explained by the sense the note follows.
      {bdellium, "african bdellium", "african bdellium", std::nullopt, "A gum resin."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index_word);
    // The index's word is needed twice: here, so that the senses are put in order for it, and in
    // article_headword below, which chooses the heading. The same word has to go to both, or the
    // heading and the first sense could be about different things.
    const ArticleFields fields = parse_dictd(c.article, c.index_word);
    // A phrase takes the index's spelling, "personal pronoun", although the article writes
    // "Personal pronoun". A listed word, a form or another spelling gives the article's headword
    // in the article's own case.
    EXPECT_EQ(article_headword(fields, c.index_word), c.headword);
    EXPECT_EQ(fields.pos, c.pos);
    // Only the start of the JSON is compared, so tags and later senses are left open. The doubled
    // braces print one each, and the text ends in "\"]", so the first sense must have exactly one
    // gloss and nothing after the expected words. The gloss is pasted in unescaped: a quotation
    // mark in it would have to be written in its JSON form in the table. The whole value is
    // streamed because EXPECT_TRUE alone would print just "false".
    EXPECT_TRUE(fields.senses.starts_with(fmt::format(R"([{{"glosses":["{}"])", c.first_gloss))) << fields.senses;
  }
}

// An article may hold senses of two words that differ only in case, such as the element "Be" and
// the verb "be". case_variant_pieces cuts it into one article text per spelling, and each piece
// then goes through parse_dictd and article_headword like any other. The synonyms are the
// evidence: a sense that lists {Be} belongs to the capitalised word.
TEST(DictdArticles, WordNetCaseVariantsReadApart) {
  // The first verb sense lists no synonyms at all, yet it must land in the piece for "be". Its
  // spelling has to be settled by the senses around it, here by the second verb sense with {be}.
  const char* be =
      "Be\n    n 1: a light strong brittle grey toxic bivalent metallic element\n"
      "         [syn: {beryllium}, {Be}, {glucinium}, {atomic number 4}]\n"
      "    v 1: have the quality of being; (copula, used with an adjective\n"
      "         or a predicate noun); \"John is rich\"\n"
      "    2: have an existence, be extant; \"Is there a God?\" [syn:\n       {exist}, {be}]\n";
  // In this article the change of spelling falls inside the noun senses: 1 is the month and 2 is
  // the act of marching. Cutting at the change from noun to verb would not do.
  const char* march =
      "March\n    n 1: the month following February and preceding April [syn:\n         {March}, {Mar}]\n"
      "    2: the act of marching; walking with regular steps (especially\n"
      "       in a procession of some kind) [syn: {march}, {marching}]\n"
      "    3: a steady advance; \"the march of science\"\n"
      "    v 1: march in a procession [syn: {march}, {process}]\n";
  // {He} is listed under the first sense, but no sense lists "he". There is no evidence for a
  // second word, so the article is not divided.
  const char* he =
      "He\n    n 1: a very light colorless element that is one of the six inert\n"
      "         gasses [syn: {helium}, {He}, {atomic number 2}]\n"
      "    2: the 5th letter of the Hebrew alphabet\n";
  struct Piece {
    const char* headword;
    const char* pos;
    const char* first_gloss;
  };
  struct Case {
    const char* article;
    const char* index_word;
    // The pieces are listed in the order expected, the capitalised spelling first. An empty list
    // stands for an article returned undivided, and the loop below then has nothing to check.
    std::vector<Piece> pieces;  // none: the article stays one
  };
  // The same article is divided for "be" and not for "Be". When the index's word already has the
  // case of the article's headword, no piece is made, so the result depends on the word asked for
  // and not on the article alone.
  const Case cases[] = {
      {be,
       "be",
       {{"Be", "noun", "a light strong brittle grey toxic bivalent metallic element"},
        {"be", "verb", "have the quality of being; (copula, used with an adjective or a predicate noun)"}}},
      {march,
       "march",
       {{"March", "noun", "the month following February and preceding April"},
        {"march", "noun, verb",
         "the act of marching; walking with regular steps (especially in a procession of some kind)"}}},
      // No synonym names "he": the Hebrew letter has no spelling of its own here.
      {he, "he", {}},
      {be, "Be", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index_word);
    const std::vector<std::string> pieces = case_variant_pieces(c.article, c.index_word);
    // The loop below indexes both vectors with one counter, so the sizes have to agree before it
    // runs; an ASSERT stops the test where an EXPECT would carry on into a read past the end.
    ASSERT_EQ(pieces.size(), c.pieces.size());
    for (size_t p = 0; p < pieces.size(); ++p) {
      // A piece has to be a complete article with a headword line of its own, since it is handed
      // to the same parser. The word passed along is the index's one, "be", for both pieces.
      const ArticleFields fields = parse_dictd(pieces[p], c.index_word);
      // The index's word is the same for both pieces, so the difference between "Be" and "be" can
      // only come from the headword line written into each piece. A match that ignores case must
      // still return the piece's own spelling.
      EXPECT_EQ(article_headword(fields, c.index_word), c.pieces[p].headword);
      // The part of speech is worked out anew for each piece. "Be" is left with noun senses and
      // "be" with verb senses, so neither shows "noun, verb" as the whole article would. The
      // lower-case march keeps a noun and a verb sense and shows both.
      EXPECT_EQ(fields.pos, c.pieces[p].pos);
      EXPECT_TRUE(fields.senses.starts_with(fmt::format(R"([{{"glosses":["{}"])", c.pieces[p].first_gloss)))
          << fields.senses;
    }
  }
}

// Covers the inflating of a gzip file from one descriptor to another: files of several members,
// bytes after the last one, a file that ends early, and the limit on the output.
TEST(DictdData, InflatedIntoAFileMemberByMember) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string packed;
    // The text and the error share one column, since a row ends in one or the other. A row that
    // should fail but succeeds then shows the inflated text in the message.
    std::string inflated;  // or the error's text
  };
  // A gzip member ends in eight bytes, a checksum and the length. Cutting six of them leaves the
  // compressed text whole and only its end incomplete, so the test shows that a member counts as
  // finished only when its trailer has been read.
  std::string cut = testing::gzip("some article text");
  // Gzip members may follow one another in a file and inflate to their texts joined, so stopping
  // after the first would lose "second". The bytes "xyz" do not start a member and are ignored.
  // The last row packs 2 MiB of one letter into a small file, so the limit has to be applied to
  // what comes out and not to the size of the input.
  const Case cases[] = {
      {"TwoMembers", testing::gzip("first ") + testing::gzip("second"), "first second"},
      {"TrailingGarbage", testing::gzip("only") + "xyz", "only"},
      {"Cut", cut.substr(0, cut.size() - 6), "unexpected end of file"},
      {"OverTheCap", testing::gzip(std::string(2 * kMiB, 'x')), "size limit of 1 MiB exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "in.gz", c.packed);
    shell::OwnedFd in(::open((dir / "in.gz").c_str(), O_RDONLY | O_CLOEXEC));
    // Each row writes to the same file name. O_TRUNC empties it first; without it, a row with a
    // shorter text would leave the tail of the one before and fail the comparison.
    shell::OwnedFd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::string got;
    try {
      uint64_t written = gunzip_file_to(in.get(), out.get(), kMiB);
      // The file is read while the descriptor is still open, so the function must have passed on
      // all its bytes by the time it returns and may not hold some back until the close.
      got = test::read_file(dir / "out");
      // The returned count is checked against the file itself, so it has to cover the members
      // together: 12 for "first " and "second", not 6.
      EXPECT_EQ(written, got.size());
    } catch (const shell::Error& e) {
      // The message replaces the text in got. What was written before the error may still be in
      // the output file, and nothing here depends on it, so a caller should not use the file after
      // an exception.
      got = e.what();
    }
    EXPECT_EQ(got, c.inflated);
  }
}

// Gzip data is inflated into a temporary file and read back through a cache of 4 KiB blocks:
// articles within one block, across a block boundary and at the end, as plain and as gzip data.
TEST(ArticleFile, ReadsArticlesAcrossBlocksOfPlainAndGzipData) {
  test::TempDir dir;
  std::string data;
  // Each number takes five bytes with its space, so the loop stops at exactly 9000 bytes, after
  // "1799 ". An article's text can be worked out from its offset: the one at 8995 is number 8995 /
  // 5 = 1799.
  for (int i = 0; data.size() < 9000; ++i) data += fmt::format("{:04} ", i);
  test::write_file(dir / "plain.dict", data);
  // The data is split into two gzip members at byte 4500, which is neither a multiple of 4096 nor
  // the end of an article in the table. The change of member and the change of block are so tested
  // at different places.
  test::write_file(dir / "packed.dict.dz", testing::gzip(data.substr(0, 4500)) + testing::gzip(data.substr(4500)));
  struct Case {
    IdxEntry entry;
    std::string article;
  };
  // "across" covers bytes 4090 to 4101, six on each side of the block boundary at 4096. "last"
  // ends at byte 9000 exactly and is read; "beyond" asks for one byte more and gives an empty
  // string, not the five bytes that exist. "outside" starts where the data ends and is empty as
  // well.
  const Case cases[] = {
      {{"first", 0, 10}, "0000 0001 "}, {{"across", 4090, 12}, data.substr(4090, 12)},
      {{"last", 8995, 5}, "1799 "},     {{"beyond", 8995, 6}, ""},
      {{"outside", 9000, 1}, ""},
  };
  for (const char* name : {"plain.dict", "packed.dict.dz"}) {
    // The second argument is how far the index reaches into the data, here the whole 9000 bytes.
    // One object serves all rows of a file, so later reads can meet blocks that earlier ones left
    // in the cache.
    ArticleFile articles(dir / name, 9000);
    EXPECT_EQ(articles.size(), 9000u);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.entry.headword);
      // An entry outside the data yields an empty string rather than an exception, so a damaged
      // index line costs one article and not the whole dictionary. Plain and packed data have to
      // give the same answers.
      EXPECT_EQ(articles.read(c.entry), c.article);
    }
  }
  // Only what the index reaches is inflated.
  EXPECT_EQ(ArticleFile(dir / "packed.dict.dz", 4100).size(), 4100u);
}

TEST(DictdNames, GuessesFromCodePairsThenNames) {
  // The extra parentheses around LanguagePair are needed: the macro would otherwise take the comma
  // inside the braces as the start of another argument. The three-letter codes come back as
  // two-letter ones, and the ".index" ending does not hide the second code.
  EXPECT_EQ(guess_dictd_languages("sample-deu-eng.index"), (LanguagePair{"de", "en"}));
  // Three parts are joined by hyphens here, so the pair cannot be taken as the first two.
  // "freedict" is no language code and is passed over.
  EXPECT_EQ(guess_dictd_languages("freedict-eng-spa"), (LanguagePair{"en", "es"}));
  EXPECT_EQ(guess_dictd_languages("English-German.index"), (LanguagePair{"en", "de"}));
  // Two parts of three letters look like a pair but name no known languages. Both sides stay
  // unset, so the codes are looked up in a list and not passed through as they are.
  EXPECT_EQ(guess_dictd_languages("xyz-abc"), (LanguagePair{std::nullopt, std::nullopt}));
}

TEST(DictdFiles, FindsIndexInSubfoldersAndPrefersDictDz) {
  test::TempDir dir;
  // The files are empty because both functions go by names and places alone. The index lies one
  // folder below the one searched, as it does when an archive brings a folder of its own.
  test::write_file(dir / "a/sub/x.index", "");
  test::write_file(dir / "a/sub/x.dict", "");
  test::write_file(dir / "a/sub/x.dict.dz", "");
  EXPECT_EQ(find_index_file(dir / "a"), dir / "a/sub/x.index");
  // Both x.dict and x.dict.dz lie beside the index, and the compressed one has to be chosen. The
  // data file is derived from the index's own path, so a dictionary in another folder cannot be
  // picked by mistake.
  EXPECT_EQ(find_dictd_data_file(dir / "a/sub/x.index"), dir / "a/sub/x.dict.dz");
  try {
    // A folder that does not exist gives the same message as one without an index. The caller
    // meets a shell::Error with a readable text and not an exception of the filesystem library.
    find_index_file(dir / "missing");
    ADD_FAILURE();
  } catch (const shell::Error& e) {
    EXPECT_EQ(std::string(e.what()), "No .index file found in " + (dir / "missing").string());
  }
}

TEST(TarXz, UnpacksRegularFilesOnly) {
  test::TempDir dir;
  // Four kinds of entry stand in the archive: a folder, a regular file, a symbolic link and a
  // named pipe. The last two are passed over without an error, so the good file beside them is
  // still unpacked.
  testing::write_tar_xz(dir / "ok.tar.xz", {{"d/", "", AE_IFDIR},
                                            {"d/x.index", "word\tA\tB\n"},
                                            {"d/link", "", AE_IFLNK, "/etc/passwd"},
                                            {"d/fifo", "", AE_IFIFO}});
  fs::path out = dir / "out";
  fs::create_directories(out);
  extract_tar_xz(dir / "ok.tar.xz", out);
  EXPECT_EQ(test::read_file(out / "d/x.index"), "word\tA\tB\n");
  // symlink_status looks at the link itself. A plain fs::exists would follow it and answer for the
  // target, so a link that points nowhere would go unnoticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "d/link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "d/fifo")));
}

// Entries whose path leaves the target folder, and archives that grow past the limit, must end in
// an error, with nothing written outside. Unlike a link or a pipe, which is passed over, such an
// entry ends the whole extraction.
TEST(TarXz, HostileArchivesFailWithoutWritingOutside) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::vector<testing::TarItem> items;
    std::string error;
  };
  // "a/../../escape" starts with an ordinary folder name and still ends one level above the
  // target, so looking at the first part of a path is not enough. In the first row a good entry
  // comes before the bad one, which shows that the check is made for each entry and not just for
  // the first.
  const Case cases[] = {
      {"DotDot", {{"x.index", "a"}, {"../escape", "x"}}, "Failed to extract archive: unsafe entry ../escape"},
      {"Absolute", {{"/tmp/varnook-escape", "x"}}, "Failed to extract archive: unsafe entry /tmp/varnook-escape"},
      {"Inner", {{"a/../../escape", "x"}}, "Failed to extract archive: unsafe entry a/../../escape"},
      {"Bomb", {{"big.dict", std::string(2 * kMiB, 'z')}}, "Failed to extract archive: size limit of 1 MiB exceeded"},
  };
  Limits small;
  // The total is lowered to 1 MiB so that a file of 2 MiB is enough to pass it. The limit covers
  // the unpacked bytes; two million equal letters take little room in the archive.
  small.tar_total = kMiB;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path archive = dir / (std::string(c.name) + ".tar.xz");
    testing::write_tar_xz(archive, c.items);
    // The target lies one folder below the case's own, so that "../escape" would land in a place
    // that is inside the temporary folder and can be checked afterwards.
    fs::path out = dir / c.name / "out";
    fs::create_directories(out);
    try {
      extract_tar_xz(archive, out, small);
      ADD_FAILURE() << "unpacked";
    } catch (const shell::Error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    // Both relative rows would write exactly here. For the absolute path and the oversized file
    // this check holds by itself; the absolute one is covered after the loop.
    EXPECT_FALSE(fs::exists(dir / c.name / "escape"));
  }
  EXPECT_FALSE(fs::exists("/tmp/varnook-escape"));

  // The first row's archive is used again, cut to half its length. It was written before the
  // extraction failed, so it is there whatever the loop above reported.
  std::string packed = test::read_file(dir / "DotDot.tar.xz");
  test::write_file(dir / "cut.tar.xz", packed.substr(0, packed.size() / 2));
  try {
    extract_tar_xz(dir / "cut.tar.xz", dir / "DotDot/out");
    ADD_FAILURE() << "unpacked";
  } catch (const shell::Error& e) {
    // Only the start of the message is compared. The rest depends on where in the compressed data
    // the cut falls, and the test does not fix that wording; it requires that the failure arrives
    // as a shell::Error with the usual opening.
    EXPECT_TRUE(std::string(e.what()).starts_with("Failed to extract archive: ")) << e.what();
  }
}

TEST(DictdDetect, ArchivesDetectedTogetherDoNotShareAFolder) {
  test::TempDir dir;
  shell::Paths paths;
  paths.data_dir = dir / "data";
  std::string small_index, big_index;
  // The two indexes differ widely in length, 3 lines against 4000. A count taken from the other
  // archive's files can then not pass for the right one.
  for (int i = 0; i < 3; ++i) small_index += "s" + std::to_string(i) + "\tA\tB\n";
  for (int i = 0; i < 4000; ++i) big_index += "b" + std::to_string(i) + "\tA\tB\n";
  testing::write_tar_xz(dir / "small-deu-eng.tar.xz", {{"small-deu-eng.index", small_index}});
  testing::write_tar_xz(dir / "big-eng-deu.tar.xz", {{"big-eng-deu.index", big_index}});
  // The lambda holds dir and paths by reference and is copied into each thread. This works because
  // both futures are declared after them and finish first: get() waits below, and the destructor
  // of a future from std::async waits too if the test leaves early.
  auto detect = [&](const char* name, int rounds) {
    std::vector<uint64_t> counts;
    counts.reserve(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; ++i) counts.push_back(detect_dictd_languages(paths, (dir / name).string()).word_count);
    return counts;
  };
  // std::launch::async forces a thread of its own. Without it the library may put the call off
  // until get(), and the two would run one after the other and never meet. Twenty rounds each make
  // it likely that extractions overlap.
  auto small = std::async(std::launch::async, detect, "small-deu-eng.tar.xz", 20);
  auto big = std::async(std::launch::async, detect, "big-eng-deu.tar.xz", 20);
  // get() also passes on an exception thrown in the thread, so a folder removed under a running
  // extraction fails the test here. Each of the twenty rounds must give 3; a single wrong count
  // shows its place in the vector.
  EXPECT_EQ(small.get(), std::vector<uint64_t>(20, 3));
  EXPECT_EQ(big.get(), std::vector<uint64_t>(20, 4000));
  // Checked after both get() calls, when no extraction is running. The shared parent folder has to
  // remain, since fs::is_empty throws for a path that does not exist, but each round must have
  // removed its own folder inside it.
  EXPECT_TRUE(fs::is_empty(dir / "data/dictionaries/_extract_tmp"));
}

}  // namespace
}  // namespace dictdata
