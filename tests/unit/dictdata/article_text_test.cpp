// StarDict articles of every type turned into senses, part of speech and pronunciation.

#include <gtest/gtest.h>

#include "dictdata/article_text.h"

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
      {"PangoMarkup",
       "<i><small>(ô) adv.</small></i>\n\n<b>1°</b> <span foreground=\"#0000CD\">l&#8217;eau</span> &amp; &lt;", "g",
       R"([{"glosses":["(ô) adv."]},{"glosses":["1° l’eau & <"]}])"},
      {"TypedPangoMarkup", field('g', "<b>bold</b>\nnext &gt;"), "",
       R"([{"glosses":["bold"]},{"glosses":["next >"]}])"},
      {"TypedTranscriptionThenMeaning", field('t', "haus") + field('t', "other") + field('m', "house"), "",
       R"([{"glosses":["house"]}])", std::nullopt, "/haus/"},
      {"TypedIgnoredOnly", field('k', "key"), "", std::string(R"([{"glosses":["k)") + "key" + "\\u0000" + R"("]}])"},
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
