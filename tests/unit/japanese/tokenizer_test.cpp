// The analyser on the real MeCab over the compiled test dictionary: token fields, byte offsets,
// the auxiliary-verb merge, the lemma and reading rules, and the not-installed states.

#include <thread>

#include <gtest/gtest.h>

#include "japanese/analyser.h"
#include "japanese_fixtures.h"

namespace japanese {
namespace {

using Tokens = std::vector<JaToken>;

struct TokenizeCase {
  const char* name;
  const char* text;
  Tokens want;
};

const TokenizeCase kTokenizeCases[] = {
    {"CausativePast", "食べさせた", {{"食べさせた", "食べる", "たべる", "動詞", 0, 15, "たべさせた"}}},
    {"NegativePast", "行かなかった", {{"行かなかった", "行く", "いく", "動詞", 0, 18, "いかなかった"}}},
    {"AdjectiveCopula", "高いです", {{"高いです", "高い", "たかい", "形容詞", 0, 12, "たかいです"}}},
    {"AuxiliaryAfterNounStays",
     "学生だ",
     {{"学生", "学生", "がくせい", "名詞", 0, 6, "がくせい"}, {"だ", "だ", "だ", "助動詞", 6, 9, "だ"}}},
    {"AuxiliaryFirstStays", "だ", {{"だ", "だ", "だ", "助動詞", 0, 3, "だ"}}},
    {"AuxiliaryAfterParticleStays",
     "をだ",
     {{"を", "を", "を", "助詞", 0, 3, "を"}, {"だ", "だ", "だ", "助動詞", 3, 6, "だ"}}},
    // A half-width blank is no token and shifts the next offsets by its byte.
    {"HalfWidthBlank",
     "本を 読む。",
     {{"本", "本", "ほん", "名詞", 0, 3, "ほん"},
      {"を", "を", "を", "助詞", 3, 6, "を"},
      {"読む", "読む", "よむ", "動詞", 7, 13, "よむ"},
      {"。", "。", "", "補助記号", 13, 16, ""}}},
    // An unknown word has six features: no reading, the surface as lemma.
    {"MixedScripts",
     "私はiPhoneで本を読む",
     {{"私", "私", "わたくし", "代名詞", 0, 3, "わたくし"},
      {"は", "は", "は", "助詞", 3, 6, "は"},
      {"iPhone", "iPhone", "", "名詞", 6, 12, ""},
      {"で", "で", "で", "助詞", 12, 15, "で"},
      {"本", "本", "ほん", "名詞", 15, 18, "ほん"},
      {"を", "を", "を", "助詞", 18, 21, "を"},
      {"読む", "読む", "よむ", "動詞", 21, 27, "よむ"}}},
    // The reading of the text as written beside the word's own: 食べた reads たべた, not たべる,
    // and the particle は is written は though spoken わ.
    {"InflectedVerbReadsAsWritten",
     "食べた飲んで",
     {{"食べた", "食べる", "たべる", "動詞", 0, 9, "たべた"},
      {"飲ん", "飲む", "のむ", "動詞", 9, 15, "のん"},
      {"で", "で", "で", "助詞", 15, 18, "で"}}},
    // The lemma is the dictionary form as written, not the lexeme that groups the word's
    // spellings: 帰った is 帰る (lexeme 返る), 撮った 撮る (取る), 速かった 速い (早い), and
    // サーヴィス keeps its spelling (lexeme サービス).
    {"WrittenBaseOverLexeme",
     "帰った撮った速かった",
     {{"帰った", "帰る", "かえる", "動詞", 0, 9, "かえった"},
      {"撮った", "撮る", "とる", "動詞", 9, 18, "とった"},
      {"速かった", "速い", "はやい", "形容詞", 18, 30, "はやかった"}}},
    {"ReadingWithVuAndLongMark",
     "サーヴィス",
     {{"サーヴィス", "サーヴィス", "さーゔぃす", "名詞", 0, 15, "さーゔぃす"}}},
    // A word without a written base form takes the lexeme, cut at its '-', else the surface.
    {"LemmaStarTakesSurface", "ほげ", {{"ほげ", "ほげ", "ほげ", "感動詞", 0, 6, "ほげ"}}},
    {"LemmaStartingWithDashIsEmpty", "ぴよ", {{"ぴよ", "", "ぴよ", "感動詞", 0, 6, "ぴよ"}}},
    {"LemmaSuffixCut", "ページ", {{"ページ", "頁", "ぺーじ", "名詞", 0, 9, "ぺーじ"}}},
    // Each line is analysed on its own: offsets stay those of the whole text, empty lines give
    // nothing, and an auxiliary at the start of a line does not join the verb that ended the last.
    {"Lines",
     "本を\n\n読む\nた",
     {{"本", "本", "ほん", "名詞", 0, 3, "ほん"},
      {"を", "を", "を", "助詞", 3, 6, "を"},
      {"読む", "読む", "よむ", "動詞", 8, 14, "よむ"},
      {"た", "た", "た", "助動詞", 15, 18, "た"}}},
    {"FullWidthSpaceIsWhitespaceToken",
     "本　本",
     {{"本", "本", "ほん", "名詞", 0, 3, "ほん"},
      {"　", "　", "", "空白", 3, 6, ""},
      {"本", "本", "ほん", "名詞", 6, 9, "ほん"}}},
    // The dictionary reads a run of marks it does not list as an unknown noun, as UniDic does.
    {"UnlistedMarksArePunctuation",
     "本-->本（＊）",
     {{"本", "本", "ほん", "名詞", 0, 3, "ほん"},
      {"-->", "", "", "補助記号", 3, 6, ""},
      {"本", "本", "ほん", "名詞", 6, 9, "ほん"},
      {"（＊）", "（＊）", "", "補助記号", 9, 18, ""}}},
};

class MiniDictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    ja_test::install_mini_dictionary(dir_.path() / "unidic", /*ready=*/true);
    analyser_.set_dict_path(dir_.path() / "unidic");
  }
  test::TempDir dir_;
  Analyser analyser_;
};

TEST_F(MiniDictionary, TokenizesWithExactOffsetsAndMergedAuxiliaries) {
  for (const TokenizeCase& c : kTokenizeCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(analyser_.tokenize(c.text), c.want);
  }
}

TEST_F(MiniDictionary, EmptyTextGivesNoTokens) { EXPECT_TRUE(analyser_.tokenize("").empty()); }

TEST_F(MiniDictionary, LemmaOfWordPicksLongestContentTokenLaterOnTie) {
  struct Case {
    const char* name;
    const char* word;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"Merged", "食べさせた", "食べる"},
      {"ContentOverFunction", "本を", "本"},
      {"TieLaterWins", "猫本", "本"},
      {"LongerWins", "学生本", "学生"},
      {"OnlyFunctionTokensFirstWins", "をは", "を"},
      {"NoTokens", "", std::nullopt},
      // Alone the dictionary reads 関|する, though it has 関する as one word.
      {"WholeWordOverItsParts", "関する", "関する"},
      // し+た is one token, a verb with its auxiliary; the noun した is another word.
      {"VerbWithAuxiliaryOverHomograph", "した", "する"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lemmatize_ja_word(analyser_, c.word), c.want);
  }
}

// A word analysed alone carries what running text's tokens do not: its conjugation type (a
// merged token its verb's, not the auxiliary's) and the lexeme UniDic files it under, which is
// not its lemma (帰った: 帰る, lexeme 返る) and for a word in kana most often its usual spelling.
TEST_F(MiniDictionary, WordAloneCarriesConjugationAndLexeme) {
  struct Case {
    const char* word;
    const char* lemma;
    const char* conjugation;
    const char* lexeme;
  };
  const Case cases[] = {
      {"食べさせた", "食べる", "下一段-バ行", "食べる"},
      {"行かなかった", "行く", "五段-カ行", "行く"},
      {"高いです", "高い", "形容詞", "高い"},
      {"帰った", "帰る", "五段-ラ行", "返る"},
      {"いる", "いる", "上一段-ア行", "居る"},
      {"この", "この", "", "此の"},
      {"とき", "とき", "", "時"},
      {"ページ", "頁", "", "頁"},
      {"ぴよ", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const std::optional<JaWord> analysed = analyse_ja_word(analyser_, c.word);
    ASSERT_TRUE(analysed);
    EXPECT_EQ(analysed->token.lemma, c.lemma);
    EXPECT_EQ(analysed->conjugation, c.conjugation);
    EXPECT_EQ(analysed->lexeme, c.lexeme);
  }
  EXPECT_EQ(analyse_ja_word(analyser_, ""), std::nullopt);
}

TEST_F(MiniDictionary, BatchLemmasLeaveOutWordsInDictionaryForm) {
  const auto lemmas = batch_lemmatize_ja(analyser_, {"食べさせた", "読む", "行かなかった", "食べさせた"});
  const std::unordered_map<std::string, std::string> want = {{"食べさせた", "食べる"}, {"行かなかった", "行く"}};
  EXPECT_EQ(lemmas, want);
}

TEST_F(MiniDictionary, ServesManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<Tokens> results(8);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 50; ++n) results[i] = analyser_.tokenize("私は本を読む。食べさせた");
    });
  for (auto& t : threads) t.join();
  for (const Tokens& r : results) {
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[6].surface, "食べさせた");
    EXPECT_EQ(r[6].byte_start, 21u);
  }
}

TEST(AnalyserNotInstalled, TextsDifferBetweenInitAndTokenize) {
  test::TempDir dir;
  const auto folder = dir.path() / "unidic";
  ja_test::install_mini_dictionary(folder, /*ready=*/false);

  Analyser no_path;
  EXPECT_TRUE(no_path.tokenize("").empty());
  try {
    no_path.tokenize("本");
    FAIL() << "tokenized without a folder";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "UniDic dict path not configured; call set_dict_path at startup");
  }
  try {
    no_path.init(std::nullopt);
    FAIL() << "built without a folder";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "UniDic dict path not configured");
  }

  Analyser analyser;
  analyser.set_dict_path(folder);
  try {
    analyser.tokenize("本");
    FAIL() << "tokenized without the marker";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "UniDic dictionary not installed yet");
  }
  try {
    analyser.init(std::nullopt);
    FAIL() << "built without the marker";
  } catch (const shell::Error& e) {
    EXPECT_EQ(std::string(e.what()), "UniDic dictionary not installed yet at " + folder.string() +
                                         "; the frontend should call `download_unidic` before any JP tokenization.");
  }
  EXPECT_EQ(batch_tokenize_ja(analyser, {"本", "", "猫"}), std::vector<Tokens>(3));
  EXPECT_TRUE(batch_lemmatize_ja(analyser, {"本", "食べさせた"}).empty());

  // The marker appears (an install finished): the next call builds the analyser, no restart.
  test::write_file(folder / ".ready", "v\n");
  EXPECT_EQ(analyser.tokenize("本").size(), 1u);
  EXPECT_TRUE(analyser.ready());
}

TEST(AnalyserNotInstalled, UnloadableDictionaryNamesItsAddress) {
  test::TempDir dir;
  const auto folder = dir.path() / "broken";
  test::write_file(folder / ".ready", "v\n");
  test::write_file(folder / "dicrc", "cost-factor = 700\n");
  Analyser analyser;
  analyser.set_dict_path(folder);
  try {
    analyser.tokenize("本");
    FAIL() << "loaded a folder without a dictionary";
  } catch (const shell::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("load UniDic from file://" + folder.string() + ": ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(analyser.ready());
}

TEST(SplitFeatures, HonoursQuotedFields) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_features("名詞,*,ページ"), (V{"名詞", "*", "ページ"}));
  EXPECT_EQ(split_features(R"(a,"1,0",b)"), (V{"a", "1,0", "b"}));
  EXPECT_EQ(split_features(R"(a,"0,1")"), (V{"a", "0,1"}));
  EXPECT_EQ(split_features("a,,b"), (V{"a", "", "b"}));
}

TEST(FunctionPos, ExactlyTheFiveClasses) {
  for (const char* pos : {"補助記号", "助動詞", "助詞", "記号", "空白"}) EXPECT_TRUE(is_function_pos(pos)) << pos;
  for (const char* pos : {"", "動詞", "名詞", "助詞 ", "形容詞"}) EXPECT_FALSE(is_function_pos(pos)) << pos;
}

}  // namespace
}  // namespace japanese
