// StarDict articles of every type turned into senses, part of speech and pronunciation.

#include <gtest/gtest.h>

#include "dictdata/article_text.h"
#include "dictdata/dictd.h"

namespace dictdata {
namespace {

ArticleFields convert(const std::string& article, const std::string& sequence) {
  return convert_stardict_entry(article, IdxEntry{"w", 0, static_cast<uint32_t>(article.size())}, sequence);
}

std::string field(char type, const std::string& text) { return std::string(1, type) + text + '\0'; }
std::string sized(char type, const std::string& text) {
  std::string out(1, type);
  uint32_t n = static_cast<uint32_t>(text.size());
  for (int k = 3; k >= 0; --k) out += static_cast<char>((n >> (8 * k)) & 0xFF);
  return out + text;
}

TEST(ArticleText, ConvertsEachArticleType) {
  struct Case {
    const char* name;
    std::string article;
    std::string sequence;
    std::string senses;
    std::optional<std::string> pos, ipa;
  };
  const Case cases[] = {
      {"PlainLines", "word\n\n  spaced  \r\nlast", "m",
       R"([{"glosses":["word"]},{"glosses":["spaced"]},{"glosses":["last"]}])"},
      {"PlainBlank", " \n\t ", "m", "[]"},
      // XMLittré's layout: a grammar line with the pronunciation, headings, and quotations in
      // colour (one without its author) under the sense they show.
      {"PangoMarkup",
       "<i><small>(ô) adv.</small></i>\n\n<b>1°</b> <span foreground=\"#0000CD\">l&#8217;eau</span> &amp; &lt;", "g",
       R"([{"glosses":["1° l’eau & <"]}])", "adv.", "(ô)"},
      {"PangoQuotationsAndHeadings",
       "<i><small>(è-spa-s') s. m.</small></i>\n    <b>1°</b> Certaine étendue.\n"
       "<span foreground=\"#0000CD\">Un plus grand espace</span>, <span foreground=\"#B22222\">RAC.</span>, "
       "<span foreground=\"#556B2F\">Théb. v, 2</span>.\n"
       "    Il se dit au pluriel.\n\n<b><big>HISTORIQUE</big></b>\n\n    XIIIe s. \n"
       "<span foreground=\"#0000CD\">Plus d'espace</span>, <span foreground=\"#B22222\"></span>, "
       "<span foreground=\"#556B2F\">Berte, XVII</span>.\n\n<b><big>REMARQUE</big></b>\n",
       "g",
       R"([{"glosses":["1° Certaine étendue."],"examples":[{"text":"Un plus grand espace, RAC., Théb. v, 2."}]},)"
       R"({"glosses":["Il se dit au pluriel."]},)"
       R"({"glosses":["XIIIe s."],"tags":["HISTORIQUE"],"examples":[{"text":"Plus d'espace, Berte, XVII."}]},)"
       R"({"glosses":["REMARQUE"]}])",
       "s. m.", "(è-spa-s')"},
      {"PangoGrammarLineAlone", "<i><small>(lê), pluriel des articles le et la. Voyez LE.</small></i>", "g",
       R"([{"glosses":["pluriel des articles le et la. Voyez LE."]}])", std::nullopt, "(lê)"},
      {"PangoGrammarLineWithMore",
       "<i><small>(a-kro-ba-t') s. des deux genres. Danseur ou danseuse de corde.</small></i>\n    Un acrobate.", "g",
       R"([{"glosses":["s. des deux genres. Danseur ou danseuse de corde."]},{"glosses":["Un acrobate."]}])",
       std::nullopt, "(a-kro-ba-t')"},
      // czech-cizi numbers its meanings inside one line; a "2." inside a meaning is no cut.
      {"PangoMeaningsNumberedInline",
       "\n    <b>1. uvázání lodi u břehu; 2. srážka, kolize lodí;3. způsob střetnutí</b>\n", "g",
       R"([{"glosses":["uvázání lodi u břehu"]},{"glosses":["srážka, kolize lodí"]},{"glosses":["způsob střetnutí"]}])"},
      {"PangoNumbersInsideOneMeaning", "<b>1. druhy: 1.fyzikální 2.chemisorpce; 3. jiné</b>\n<b>2. vliv</b>", "g",
       R"([{"glosses":["1. druhy: 1.fyzikální 2.chemisorpce; 3. jiné"]},{"glosses":["2. vliv"]}])"},
      {"TypedPangoMarkup", field('g', "<b>bold</b>\nnext &gt;"), "",
       R"([{"glosses":["bold"]},{"glosses":["next >"]}])"},
      {"TypedTranscriptionThenMeaning", field('t', "haus") + field('t', "other") + field('m', "house"), "",
       R"([{"glosses":["house"]}])", std::nullopt, "/haus/"},
      {"TypedResourcesOnly", field('r', "img:cat.png"), "", "[]"},
      {"SizedPastTheEnd", field('m', "kept") + sized('W', "data").substr(0, 7), "", R"([{"glosses":["kept"]}])"},
      {"SizedHtml", sized('H', "<b>bold</b> text"), "", R"([{"glosses":["bold text"]}])"},
      // A transcription already between slashes gets no second pair.
      {"HtmlSlashesKept", R"(<font color="gray">/haus/</font>text)", "h", R"([{"glosses":["/haus/text"]}])",
       std::nullopt, "/haus/"},
      {"HtmlSlashesAdded", R"(<font color="gray">haus</font>text)", "h", R"([{"glosses":["haustext"]}])", std::nullopt,
       "/haus/"},
      {"HtmlListWithDivision",
       R"(<font color="green"> noun </font><ol><li>first</li><li>second<div>detail</div></li></ol>)", "h",
       R"([{"glosses":["first"]},{"glosses":["detail"],"source_gloss":"second"}])", "noun"},
      {"HtmlItemStartingWithDivision",
       R"(<ol><li> <div>a</div><li>nested</li></li><li><b></b><div>x</div><div>y</div></li></ol>)", "h",
       R"([{"glosses":["x","y"]}])"},
      {"HtmlLeadAndDivisions", "<b>Haus</b><br>lead text<div>one</div><div>two</div>", "h",
       R"([{"glosses":["one","two"],"source_gloss":"lead text"}])"},
      {"HtmlTwoSiblingDivisions", "<div>first</div><div>second</div>", "h", R"([{"glosses":["first"]}])"},
      {"HtmlBlankGreen", R"(<font color="green">  </font>x)", "h", R"([{"glosses":["x"]}])", ""},
      {"Xdxf", "<k>Haus</k><abr>n</abr><tr>haus</tr><dtrn>house</dtrn><dtrn>home</dtrn>", "x",
       R"([{"glosses":["house"]},{"glosses":["home"]}])", "n", "/haus/"},
      {"XdxfWithoutDefinitions", "<k>Haus</k> a <i>building</i>", "x", R"([{"glosses":["Haus a building"]}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArticleFields got = convert(c.article, c.sequence);
    EXPECT_EQ(got.senses, c.senses);
    EXPECT_EQ(got.pos, c.pos);
    EXPECT_EQ(got.ipa, c.ipa);
  }
}

// Articles of several fields: each where it belongs, whether the sequence names the types or
// each field carries its own letter. No field's bytes (NUL, a size) end up in a gloss.
TEST(ArticleText, FieldsOfEveryType) {
  const std::string wav = std::string("RIFF\0\0\0\0WAVE", 12);
  struct Case {
    const char* name;
    std::string headword;
    std::string article;
    std::string sequence;
    std::string senses;
    std::optional<std::string> pos, ipa;
  };
  const Case cases[] = {
      // The reading and the meanings of EDICT made into StarDict ("tm"): the kana is the reading
      // as it stands; each numbered meaning is a sense with its labels, a line without a number
      // one more gloss of it; "(P)" marks a common word; after a blank line comes another
      // reading's meaning.
      {"EdictReadingAndMeanings", "猫",
       std::string("ねこ") + '\0' +
           "(n) (1) cat (esp. the domestic cat)\n(n) (2) shamisen\n(n) (4) (abbr) wheelbarrow\n(n) (6) (uk) (col) "
           "bottom\nsubmissive partner\n(P)\n\nねこま\n(n) (arch) cat",
       "tm",
       R"j([{"glosses":["cat (esp. the domestic cat)"]},{"glosses":["shamisen"]},{"glosses":["wheelbarrow"],"tags":["abbr"]},{"glosses":["bottom","submissive partner"],"tags":["uk","col"]},{"glosses":["cat"],"tags":["arch","ねこま"]}])j",
       "n", "ねこ"},
      {"EdictOneMeaningOfSeveralGlosses", "食べる",
       std::string("たべる") + '\0' + "(v1,vt) (1) to eat\n(v1,vt) (2) to live on\nto live off\n(P)", "tm",
       R"([{"glosses":["to eat"]},{"glosses":["to live on","to live off"]}])", "v1,vt", "たべる"},
      {"KanaThenPlainLines", "猫", std::string("ねこ") + '\0' + "cat\nfeline", "tm",
       R"([{"glosses":["cat"]},{"glosses":["feline"]}])", std::nullopt, "ねこ"},
      {"TranscriptionThenMeaning", "house", std::string("haʊs\0Haus", 10), "tm", R"([{"glosses":["Haus"]}])",
       std::nullopt, "/haʊs/"},
      {"PinyinThenMeaning", "猫", std::string("māo\0cat", 8), "ym", R"([{"glosses":["cat"]}])", std::nullopt, "māo"},
      // A last sized field has no size: it runs to the end.
      {"MeaningThenSound", "Haus", "house" + std::string(1, '\0') + wav, "mW", R"([{"glosses":["house"]}])"},
      {"SoundThenMeaning", "Haus", sized('W', wav).substr(1) + "house", "Wm", R"([{"glosses":["house"]}])"},
      {"PictureBetweenTypedFields", "猫",
       field('y', "ねこ") + sized('P', "\x89PNG\r\n") + field('m', "cat") + field('r', "snd:neko.ogg"), "",
       R"([{"glosses":["cat"]}])", std::nullopt, "ねこ"},
      {"TwoMeaningFields", "Haus", field('m', "house") + field('h', "<b>home</b>"), "",
       R"([{"glosses":["house"]},{"glosses":["home"]}])"},
      {"HtmlAndXdxf", "Haus",
       "<font color=\"green\">n</font><ol><li>home</li></ol>" + std::string(1, '\0') + "<dtrn>house</dtrn>", "hx",
       R"([{"glosses":["home"]},{"glosses":["house"]}])", "n"},
      {"WikiText", "Haus", "# [[Gebäude|building]], '''house'''\n* [[home]]", "w",
       R"([{"glosses":["building, house"]},{"glosses":["home"]}])"},
      {"PowerWordXml", "Haus", "<单词原型>Haus</单词原型>\n<解释项>house &amp; home</解释项>", "k",
       R"([{"glosses":["Haus"]},{"glosses":["house & home"]}])"},
      {"TextOfAnUnknownType", "Haus", field('q', "house"), "", R"([{"glosses":["house"]}])"},
      {"LastFieldEndsAtItsNul", "猫", std::string("ねこ\0cat\0", 11), "tm", R"([{"glosses":["cat"]}])", std::nullopt,
       "ねこ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArticleFields got =
        convert_stardict_entry(c.article, IdxEntry{c.headword, 0, static_cast<uint32_t>(c.article.size())}, c.sequence);
    EXPECT_EQ(got.senses, c.senses);
    EXPECT_EQ(got.pos, c.pos);
    EXPECT_EQ(got.ipa, c.ipa);
  }
}

// EDICT's meanings whose first group is a label, not a part of speech: the label goes with the
// meaning's labels, the first group of part-of-speech codes (wherever it stands before the number)
// is the part of speech, and a line with labels alone names none.
TEST(ArticleText, EdictLabelsAreNoPartOfSpeech) {
  struct Case {
    const char* headword;
    const char* reading;
    const char* meanings;
    std::string senses;
    std::optional<std::string> pos;
  };
  const Case cases[] = {
      {"亜米利加", "アメリカ", "(ateji) (n) (uk) America\n(P)", R"([{"glosses":["America"],"tags":["ateji","uk"]}])",
       "n"},
      {"嘘吐き", "うそつき", "(iK) (n) liar\nfibber", R"([{"glosses":["liar","fibber"],"tags":["iK"]}])", "n"},
      {"明白", "めいはく", "(oK) (adj-na,n) (1) obvious\n(2) (uk) clear",
       R"([{"glosses":["obvious"],"tags":["oK"]},{"glosses":["clear"],"tags":["uk"]}])", "adj-na,n"},
      {"行く", "いく", "(io) (v5k-s,vi) (1) to go", R"([{"glosses":["to go"],"tags":["io"]}])", "v5k-s,vi"},
      {"流石", "さすが", "(uk) (ateji) (1) as one would expect\n(adv,adj-na) (2) still",
       R"([{"glosses":["as one would expect"],"tags":["uk","ateji"]},{"glosses":["still"]}])", "adv,adj-na"},
      {"此れ", "これ", "(uK) this", R"([{"glosses":["this"],"tags":["uK"]}])", std::nullopt},
      {"居る", "いる", "(ok) (v1,vi) (1) to be", R"([{"glosses":["to be"],"tags":["ok"]}])", "v1,vi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headword);
    const std::string article = std::string(c.reading) + '\0' + c.meanings;
    ArticleFields got =
        convert_stardict_entry(article, IdxEntry{c.headword, 0, static_cast<uint32_t>(article.size())}, "tm");
    EXPECT_EQ(got.senses, c.senses);
    EXPECT_EQ(got.pos, c.pos);
    EXPECT_EQ(got.ipa, c.reading);
  }
}

// A plain article that opens with its headword is laid out as dictd's and reads as the dictd
// road reads it, field for field; one that does not keeps a meaning on each line.
TEST(ArticleText, PlainArticlesReadAsOnTheDictdRoad) {
  struct Case {
    const char* headword;
    std::string article;
  };
  const Case dictd_shaped[] = {
      {"run",
       "run\n     n 1: a score in baseball made by a runner touching all four\n          bases safely; \"the Yankees "
       "scored 3 runs in the bottom\n          of the 9th\" [syn: {tally}]\n     2: the act of testifying"},
      {"grok", "grok\n /grok/, /grohk/, vt.\n\n    1. To understand. Connotes intimate and exhaustive knowledge."},
      {"-fu", "-fu\n\n\n    [common; generalized from kung-fu] Combining form denoting expert practice"},
      {"ersie hathatte gefochten", "er/sie hat/hatte gefochten\n   he/she has/had fenced"},
      {"email", "E-Mail {f}\n   e-mail; email"},
      // The index leaves out the raised two and the half.
      {"untest", "UN²-Test\n {m}\n   UN² test"},
      {"der film steht auf einer stufe mit fellinis 8",
       "Der Film steht auf einer Stufe mit Fellinis „8 ½“\n\n   The film is on a par with Fellini’s '8 ½'"},
      {"tjasla", "tjasla /tjˈasla/ <v>\nto hustle\n"},
      // Filed under a form its headword line names: the headword heads the entry on both roads.
      {"abaci", "abacus /ˈabakʊs/ (abaci /ˈabakɪ/ <gen>) <n, sg, m>\n1. Rechengerät\n2. Esstisch"},
      {"war",
       "Wassermannreaktion /vˈasɜmˌanreːaktsjˌoːn/ (WaR /vˈɑː ˈɛɾ/) <fem, n, sg>\n"
       " [med.] Wassermann reaction <n>WaR,  /vˈɑː ˈɛɾ/\n"},
      // A sub-entry: the index points into another word's article.
      {"Edition de luxe",
       "Luxe \\Luxe\\, n. [L. luxus: cf. F. luxe.]\n   Luxury. [Obs.] --Shenstone.\n   [1913 Webster]"},
  };
  for (const Case& c : dictd_shaped) {
    SCOPED_TRACE(c.headword);
    ArticleFields dictd = parse_dictd(c.article);
    ArticleFields stardict =
        convert_stardict_entry(c.article, IdxEntry{c.headword, 0, static_cast<uint32_t>(c.article.size())}, "m");
    // dictd's converter cuts "headword\n" from the articles that begin with it.
    const std::string head = std::string(c.headword) + "\n";
    if (c.article.starts_with(head)) {
      const std::string cut = c.article.substr(head.size());
      ArticleFields from_cut =
          convert_stardict_entry(cut, IdxEntry{c.headword, 0, static_cast<uint32_t>(cut.size())}, "m");
      EXPECT_EQ(from_cut.senses, dictd.senses);
      EXPECT_EQ(from_cut.pos, dictd.pos);
      EXPECT_EQ(from_cut.ipa, dictd.ipa);
      EXPECT_EQ(from_cut.related, dictd.related);
    }
    EXPECT_EQ(stardict.senses, dictd.senses);
    EXPECT_EQ(stardict.pos, dictd.pos);
    EXPECT_EQ(stardict.ipa, dictd.ipa);
    EXPECT_EQ(stardict.gender, dictd.gender);
    EXPECT_EQ(stardict.related, dictd.related);
    EXPECT_EQ(article_headword(stardict, c.headword), article_headword(dictd, c.headword));
  }
  // "word" is no headword line of "w".
  EXPECT_EQ(convert_stardict_entry("word\nsecond", IdxEntry{"w", 0, 11}, "m").senses,
            R"([{"glosses":["word"]},{"glosses":["second"]}])");
}

// dictd2dic joins every article of one index word into one, a blank line between them: each is
// read as the dictd road reads it alone. A blank line followed by anything but the next article's
// headword line (an indented note, a line that only mentions the word) stays inside its article.
TEST(ArticleText, JoinedArticlesReadOneByOne) {
  struct Case {
    const char* name;
    const char* headword;
    std::vector<std::string> articles;  // dictd's articles, as they are joined
    bool joined;                        // several articles, or the text of one
  };
  const Case cases[] = {
      {"TwoGenders",
       "accola",
       {"accola /ˈakːɔla/ (accolae /ˈakːɔlaɪ/ <gen>) <n, sg, m>\nEinwohner",
        "accola /ˈakːɔla/ (accolae /ˈakːɔlaɪ/ <gen>) <n, sg, f>\nEinwohnerin"},
       true},
      {"FiledUnderAFormOfEach",
       "baculi",
       {"baculum /bˈakʊlʊm/ (baculi /bˈakʊlɪ/ <gen>) <n, sg, n>\n1. Stock, Stab, Wanderstab\n2. Zepter",
        "baculus /bˈakʊlʊs/ (baculi /bˈakʊlɪ/ <gen>) <n, sg, m>\nStock, Gerte"},
       true},
      {"FormOfTheSecondOnly",
       "bellum",
       {"bellum /bˈɛllʊm/ (belli /bˈɛllɪ/ <gen>) <n, sg, n>\nKrieg, Kriegszustand",
        "bellus /bˈɛllʊs/ (bella /bˈɛlla/ <f>, bellum /bˈɛllʊm/ <n>) <adj, m>\nschön, hübsch"},
       true},
      {"IndentedNoteAfterABlankLine",
       "0815",
       {"08/15- /nˈʊl ˈaxt fˈynftseːn/ <adj>\nbog-standard <adj> [Br.]\n   Synonyms: {ganz gewöhnlich}\n\n"
        "         Note: Nullachtfünfzehn-",
        "08/15 /nˈʊl ˈaxt fˈynftseːn/ <adj>\nrun-of-the-mill <adj>"},
       true},
      // The index word drops the slash its headword lines keep.
      {"SlashInTheHeadword",
       "0815",
       {"08/15\n {adj}\n   faceless", "08/15-\n (Nullachtfünfzehn-) {adj}\n   bog-standard [Br.]\n(prepositive)",
        "08/15\n\n   run-of-the-mill"},
       true},
      {"LastWithoutGrammar",
       "abgemacht",
       {"abgemacht /ˈapɡəmˌaxt/\nfixed\n   Synonym: {vereinbart}\n\n see: {vereinbaren}, {abmachen}",
        "Abgemacht! /ˈapɡəmˌaxt/\nIt's a bargain!, It's a deal!, You're on!"},
       true},
      {"ThreeOfOneWord",
       "run",
       {"run\n     n 1: a score in baseball", "run\n     v 1: move fast by using one's feet",
        "run /rʌn/\n     v 2: flee"},
       true},
      {"Webster",
       "Apple",
       {"Apple \\Ap\"ple\\, n. [AS.[ae]ppel.]\n   1. The fleshy pome or fruit of a rosaceous tree.",
        "Apple \\Ap\"ple\\, v. i.\n   To grow like an apple."},
       true},
      {"SeeAlsoParagraph",
       "042",
       {"0,42 /nˈʊl tsvˈaɪ ʊntfˈɪɾtsɪç/\n0.42, \"zero point four two\"\n\n see: {Dezimalbruch}"},
       false},
      {"LineThatMentionsTheWord", "cat", {"cat /kæt/ <n>\nKatze\n\ncat food, see {Katzenfutter}"}, false},
      {"ParagraphOfAnotherWord", "run", {"run\n     n 1: a score\n\nrun-up: the period before"}, false},
      {"NoHeadwordLine", "cat", {"Katze\n\ncat\nKater"}, false},
      // dictd2dic cuts "headword\n" from an article that begins with it: the rest, as it is, is one.
      {"HeadwordLineCut", "run", {"     n 1: a score\n\nrun\n     v 1: move fast"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const std::string& article : c.articles) text += (text.empty() ? "" : "\n\n") + article;
    std::vector<std::string_view> pieces = joined_articles(text, c.headword);
    if (!c.joined) {
      ASSERT_EQ(pieces.size(), 1u);
      EXPECT_EQ(pieces[0], text);
      continue;
    }
    ASSERT_EQ(pieces.size(), c.articles.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i], c.articles[i]);
      const ArticleFields dictd = parse_dictd(c.articles[i]);
      const ArticleFields stardict =
          convert_stardict_entry(pieces[i], IdxEntry{c.headword, 0, static_cast<uint32_t>(pieces[i].size())}, "m");
      EXPECT_EQ(stardict.senses, dictd.senses);
      EXPECT_EQ(stardict.pos, dictd.pos);
      EXPECT_EQ(stardict.ipa, dictd.ipa);
      EXPECT_EQ(stardict.gender, dictd.gender);
      EXPECT_EQ(article_headword(stardict, c.headword), article_headword(dictd, c.headword));
    }
  }
}

// Where dictd2dic left out an article's headword line (it was the index word), the articles of
// TU Chemnitz's German–English dictionary are still told apart, each read as the dictd road reads
// it whole; a one-space line that is no note above a translation stays in its article.
TEST(ArticleText, JoinedArticlesWithoutTheirHeadwordLines) {
  struct Case {
    const char* name;
    const char* headword;
    std::vector<std::string> articles;  // dictd's articles, whole
    std::vector<std::string> pieces;    // as dictd2dic joins them, each piece as it should come out
  };
  const Case cases[] = {
      {"Notes",
       "heimatlich",
       {"heimatlich\n {adj}\n   native {adj}", "heimatlich\n {adj}\n   local"},
       {" {adj}\n   native {adj}", " {adj}\n   local"}},
      {"BlankAndNotes",
       "entlassen werden",
       {"entlassen werden\n\n   to get the push [coll.]", "entlassen werden\n\n   to be pink-slipped [coll.]",
        "entlassen werden\n (Arbeiter)\n   to get the ax [coll.]"},
       {"\n   to get the push [coll.]", "\n   to be pink-slipped [coll.]", " (Arbeiter)\n   to get the ax [coll.]"}},
      // The index word is in small letters: the first article kept its headword line.
      {"AfterAHeadedOne",
       "schwärzer",
       {"Schwärzer\n {m}\n   blackener", "schwärzer\n\n   blacker"},
       {"Schwärzer\n {m}\n   blackener", "\n   blacker"}},
      // After a cut article, one whose headword line dictd2dic kept: it differs from the index
      // word in case, or names more than the word.
      {"KeptAfterACutOne",
       "einfangen",
       {"einfangen\n\n   to hive (bees)", "Einfangen\n {n}\n   trapping", "einfangen\n {v}\n   to catch"},
       {"\n   to hive (bees)", "Einfangen\n {n}\n   trapping", " {v}\n   to catch"}},
      // And a second such one after the first.
      {"TwoKeptAfterACutOne",
       "anlaufen",
       {"anlaufen\n (Vorgang) {vi}\n   to go into action", "Anlaufen\n {n}\n   tarnish (on metal)",
        "Anlaufen\n {n}\n   approach (to a jump)"},
       {" (Vorgang) {vi}\n   to go into action", "Anlaufen\n {n}\n   tarnish (on metal)",
        "Anlaufen\n {n}\n   approach (to a jump)"}},
      {"TwoKeptWithBlankLines",
       "gotcha",
       {"gotcha\n\n   häufiger Fehler {m}", "Gotcha!\n\n   Ätsch! {interj}",
        "Gotcha!\n [coll.]\n   Ich hab's kapiert!"},
       {"\n   häufiger Fehler {m}", "Gotcha!\n\n   Ätsch! {interj}", "Gotcha!\n [coll.]\n   Ich hab's kapiert!"}},
      // A long note wraps onto a line of its own before the translation.
      {"WrappedNote",
       "auch",
       {"auch\n {adv}\n   even",
        "auch\n (Ausdruck einer möglichen Denkvariante für einen unbekannten\nSachverhalt)\n   for all you know"},
       {" {adv}\n   even",
        " (Ausdruck einer möglichen Denkvariante für einen unbekannten\nSachverhalt)\n   for all you know"}},
      {"PhraseAfterACutOne",
       "a priori",
       {"a priori\n {adv}\n   intrinsically [geh.]", "a priori …\n {adj} [phil.]\n   a priori"},
       {" {adv}\n   intrinsically [geh.]", "a priori …\n {adj} [phil.]\n   a priori"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const std::string& piece : c.pieces) text += (text.empty() ? "" : "\n\n") + piece;
    std::vector<std::string_view> pieces = joined_articles(text, c.headword);
    EXPECT_EQ(pieces.size(), c.pieces.size());
    if (pieces.size() != c.pieces.size()) continue;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i], c.pieces[i]);
      const ArticleFields dictd = parse_dictd(c.articles[i]);
      const ArticleFields stardict =
          convert_stardict_entry(pieces[i], IdxEntry{c.headword, 0, static_cast<uint32_t>(pieces[i].size())}, "m");
      EXPECT_EQ(stardict.senses, dictd.senses);
      EXPECT_EQ(stardict.pos, dictd.pos);
    }
  }
  // A headword that wraps onto a second line (a whole example sentence) is read whole, not as a
  // meaning.
  const std::string wrapped =
      "Restkarten sind eine Stunde vor Vorstellungsbeginn an der Abendkasse\nerhältlich.\n\n   Any remaining "
      "tickets can be purchased at the door.";
  const IdxEntry sentence{"restkarten sind eine stunde vor vorstellungsbeginn an der abendkasse erhältlich", 0,
                          static_cast<uint32_t>(wrapped.size())};
  const ArticleFields whole = convert_stardict_entry(wrapped, sentence, "m");
  EXPECT_EQ(whole.senses, R"([{"glosses":["Any remaining tickets can be purchased at the door."]}])");
  EXPECT_EQ(whole.senses, parse_dictd(wrapped).senses);
  // FreeDict's "see:" line after a blank one is its article's own, and so is an indented
  // paragraph after a cut article.
  for (std::string text : {"0,42 /nˈʊl/\n0.42\n\n see: {Dezimalbruch}", " {adj}\n   local\n\n   see also: x"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(joined_articles(text, "042").size(), 1u);
  }
}

// Real dictionaries repacked as StarDict: FreeDict's text as it is ("m"), and as HTML lines ("h")
// with the headword, the translation and a note each on a line of its own.
TEST(ArticleText, LinesOfPlainAndHtmlArticles) {
  struct Case {
    const char* name;
    std::string headword;
    std::string article;
    std::string sequence;
    std::string senses;
    std::optional<std::string> pos, ipa;
  };
  const Case cases[] = {
      {"FreeDictPlain", "tjasla", "tjasla /tjˈasla/ <v>\nto hustle\n", "m", R"([{"glosses":["to hustle"]}])", "verb",
       "/tjˈasla/"},
      {"FreeDictPlainRaisedIpa", "Beduin", "Beduin /bɛˈdu<sup>j</sup>ĩn/ <n>\nBedouin\n", "m",
       R"([{"glosses":["Bedouin"]}])", "noun", "/bɛˈduʲĩn/"},
      {"HeadwordLineOfOtherText", "Haus", "Haus /haʊs/\nhouse\nhome", "m",
       R"([{"glosses":["house"]},{"glosses":["home"]}])", std::nullopt, "/haʊs/"},
      {"FirstLineOfAnotherWordIsASense", "Haus", "Gebäude\nbuilding", "m",
       R"([{"glosses":["Gebäude"]},{"glosses":["building"]}])"},
      {"HtmlFreeDictLines", "żaba",
       R"(żaba <font color="gray">/ˈʒaba/</font> &lt;n&gt;<br>frog<br>(herpetologia) płaz bezogonowy;)", "h",
       R"([{"glosses":["frog"]},{"glosses":["(herpetologia) płaz bezogonowy;"]}])", "noun", "/ˈʒaba/"},
      {"HtmlLines", "żaba", "<b>żaba</b> /ˈʒaba/<br/>frog<br />a note", "h",
       R"([{"glosses":["frog"]},{"glosses":["a note"]}])", std::nullopt, "/ˈʒaba/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArticleFields got =
        convert_stardict_entry(c.article, IdxEntry{c.headword, 0, static_cast<uint32_t>(c.article.size())}, c.sequence);
    EXPECT_EQ(got.senses, c.senses);
    EXPECT_EQ(got.pos, c.pos);
    EXPECT_EQ(got.ipa, c.ipa);
  }
}

// HTML articles of lines as FreeDict's and Wiktionary's StarDict exports write them: a part of
// speech on a line of its own, numbered meanings, a synonyms line, and a transcription whose
// raised letters are tagged, or tagged and escaped.
TEST(ArticleText, HtmlLineShapes) {
  struct Case {
    const char* name;
    std::string headword;
    std::string article;
    std::string senses;
    std::optional<std::string> pos, ipa, related;
  };
  const Case cases[] = {
      {"ItalicPosLineIsNoSense", "happy", "<b>happy</b><br><i>adj</i><br>enjoying pleasure<br>glad",
       R"([{"glosses":["enjoying pleasure"]},{"glosses":["glad"]}])", "adj"},
      {"NumberedLinesLoseTheirNumber", "happy",
       "<b>happy</b><br><i>adj</i><br>1. enjoying pleasure<br>2. glad<br>10. lucky",
       R"([{"glosses":["enjoying pleasure"]},{"glosses":["glad"]},{"glosses":["lucky"]}])", "adj"},
      {"SynonymsAreRelatedWords", "happy", "<b>happy</b><br>1. glad<br>Synonyms: content, cheerful; glad",
       R"([{"glosses":["glad"]}])", std::nullopt, std::nullopt, R"(["content","cheerful","glad"])"},
      {"RaisedLetterInTheGraySpan", "Beduin",
       R"(<b>Beduin</b> <font color="gray">/bɛˈdu<sup>j</sup>ĩn/</font><br>Bedouin)", R"([{"glosses":["Bedouin"]}])",
       std::nullopt, "/bɛˈdujĩn/"},
      {"EscapedRaisedLetterInTheGraySpan", "Beduin",
       R"(<b>Beduin</b> <font color="gray">/bɛˈdu&lt;sup&gt;j&lt;/sup&gt;ĩn/</font><br>Bedouin)",
       R"([{"glosses":["Bedouin"]}])", std::nullopt, "/bɛˈdujĩn/"},
      {"EscapedRaisedLetterInTheHeadwordLine", "Beduin", "Beduin /bɛˈdu&lt;sup&gt;j&lt;/sup&gt;ĩn/<br>Bedouin",
       R"([{"glosses":["Bedouin"]}])", std::nullopt, "/bɛˈdujĩn/"},
      // An italic line longer than a part of speech stays a meaning.
      {"LongItalicLineStays", "x", "<b>x</b><br><i>used in the plural in older texts</i><br>a thing",
       R"([{"glosses":["used in the plural in older texts"]},{"glosses":["a thing"]}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArticleFields got = clean_definition_html(c.article, c.headword);
    EXPECT_EQ(got.senses, c.senses);
    EXPECT_EQ(got.pos, c.pos);
    EXPECT_EQ(got.ipa, c.ipa);
    EXPECT_EQ(got.related, c.related);
  }
}

TEST(ArticleText, CharacterReferences) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"Decimal", "aujourd&#8217;hui", "aujourd’hui"},
      {"Hex", "l&#x2019;an", "l’an"},
      {"NamedOnce", "&amp;lt; &quot;a&quot;", "&lt; \"a\""},
      {"DashAndSoftHyphen", "Guillain&ndash;Barré pro&shy;vocata", "Guillain\u2013Barré pro\u00ADvocata"},
      {"UnknownStays", "&eacute; &bogus; a & b &", "&eacute; &bogus; a & b &"},
      {"NoCharacterStays", "&#0; &#xD800; &#x110000; &#12a;", "&#0; &#xD800; &#x110000; &#12a;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_character_references(c.text), c.want);
  }
}

TEST(ArticleText, AnArticleOutsideTheDataHasNoSenses) {
  EXPECT_EQ(convert_stardict_entry("abc", IdxEntry{"w", 3, 1}, "m").senses, "[]");
  EXPECT_EQ(convert_stardict_entry("abc", IdxEntry{"w", 1, 3}, "m").senses, "[]");
}

}  // namespace
}  // namespace dictdata
