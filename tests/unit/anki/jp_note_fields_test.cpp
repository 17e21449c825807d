// Japanese fields: the headword in furigana form, the pitch drawing, the twelve fields.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "anki/export_rows.h"
#include "anki/note_fields.h"
#include "anki_fixtures.h"

namespace anki {
namespace {

// Kana in the word serve as anchors: each is looked for in the reading, and the reading left
// between them goes in brackets after its kanji run. For 取り扱い with とりあつかい, り and い match
// themselves, leaving と for 取 and あつか for 扱. A space precedes a kanji run that follows other text,
// so its bracket covers that run alone.
TEST(Furigana, AlignsKanjiWithTheReading) {
  struct Case {
    const char* word;
    std::optional<std::string> reading;
    const char* want;
  };
  // Katakana and hiragana match each other, so タワー lines up with たわー and stays as the word spells
  // it. いった has no く to anchor 行く, so the whole word takes the whole reading. A word without
  // kanji, or a missing or empty reading, gives the plain word.
  const Case cases[] = {
      {"食べる", "たべる", "食[た]べる"},
      {"取り扱い", "とりあつかい", "取[と]り 扱[あつか]い"},
      {"お茶", "おちゃ", "お 茶[ちゃ]"},
      {"お母さん", "おかあさん", "お 母[かあ]さん"},
      {"日本", "ニホン", "日本[にほん]"},
      {"大人しい", "おとなしい", "大人[おとな]しい"},
      {"東京タワー", "とうきょうたわー", "東京[とうきょう]タワー"},
      {"行く", "いった", "行く[いった]"},
      {"行く", "イッタ", "行く[イッタ]"},  // the fallback keeps the reading as stored
      {"たべる", "のむ", "たべる"},
      {"日本", std::nullopt, "日本"},
      {"日本", "", "日本"},
      {"", "に", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(build_jp_reading(c.word, c.reading), c.want);
  }
}

// Closes the polyline tag, so it must directly follow the points attribute.
constexpr const char* kLine =
    R"(fill="none" stroke="currentColor" stroke-width="1.25" stroke-linecap="round" stroke-linejoin="round" opacity="0.55"/>)";
constexpr const char* kText = R"(y="32" text-anchor="middle" font-size="10" fill="currentColor" opacity="0.65">)";

std::string dot(int x, int y) { return fmt::format(R"(<circle cx="{}" cy="{}" r="3" fill="currentColor"/>)", x, y); }
std::string label(int x, const char* mora) { return fmt::format(R"(<text x="{}" {}{}</text>)", x, kText, mora); }

// Points stand 16 units apart from x = 8, high at y = 6 and low at y = 18, and the width is 16 for
// each point plus 16: two points give 48, three give 64. A drop after the last mora adds a hollow
// point for the particle; a flat word gets none.
TEST(PitchSvg, DrawsThePattern) {
  const std::string head48 = R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="36" viewBox="0 0 48 36">)";
  const std::string head64 = R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="36" viewBox="0 0 64 36">)";
  struct Case {
    const char* name;
    const char* reading;
    std::vector<uint32_t> positions;
    // This count decides how many points are drawn, while the labels come from splitting the
    // reading. With a count of 2, きょうと shows きょ and う and loses と, and は leaves the second dot
    // without a label.
    uint8_t morae;
    std::string want;
  };
  const Case cases[] = {
      {"DropAfterFirst",
       "はし",
       {1},
       2,
       head48 + R"(<polyline points="8,6 24,18" )" + kLine + dot(8, 6) + dot(24, 18) + label(8, "は") +
           label(24, "し") + "</svg>"},
      {"DropOnParticle",
       "はし",
       {2},
       2,
       head64 + R"(<polyline points="8,18 24,6 40,18" )" + kLine + dot(8, 18) + dot(24, 6) +
           R"(<circle cx="40" cy="18" r="3" fill="none" stroke="currentColor" stroke-width="1.25" opacity="0.55"/>)" +
           label(8, "は") + label(24, "し") + "</svg>"},
      {"Flat",
       "さかな",
       {0},
       3,
       head64 + R"(<polyline points="8,18 24,6 40,6" )" + kLine + dot(8, 18) + dot(24, 6) + dot(40, 6) +
           label(8, "さ") + label(24, "か") + label(40, "な") + "</svg>"},
      {"MoreMoraeThanCount",
       "きょうと",
       {1},
       2,
       head48 + R"(<polyline points="8,6 24,18" )" + kLine + dot(8, 6) + dot(24, 18) + label(8, "きょ") +
           label(24, "う") + "</svg>"},
      {"FewerMoraeThanCount",
       "は",
       {1},
       2,
       head48 + R"(<polyline points="8,6 24,18" )" + kLine + dot(8, 6) + dot(24, 18) + label(8, "は") + "</svg>"},
      {"NoReading", "", {1}, 2, ""},
      {"NoPositions", "はし", {}, 2, ""},
      {"NoMorae", "はし", {1}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_pitch_svg(c.reading, c.positions, c.morae), c.want);
  }
}

TEST(JapaneseNote, TwelveFieldsWithFuriganaAndPitch) {
  anki_test::ScriptedJapanese ja;
  // The last two numbers are byte offsets, and each of these characters takes three bytes in
  // UTF-8.
  ja.tokens["箸で食べる"] = {{"箸", "箸", "はし", "名詞", 0, 3}, {"で", "で", "で", "助詞", 3, 6}};
  ja.pitch[{"箸", "はし"}] = PitchEntry{{1}, 2};
  VocabExportRow row{.id = 3,
                     .word = "箸",
                     .definition = R"([{"pos":"noun","senses":"[{\"glosses\":[\"chopsticks\"]}]"}])",
                     .reading = "はし",
                     .part_of_speech = "名詞"};
  VocabExportSentence sentence{.sentence = "箸で食べる", .sentence_translation = "eat <with> chopsticks"};
  auto fields =
      build_jp_note(ja, row, {.uid = "v:ja:en:箸", .sentence = sentence, .sentence_audio = "[sound:vocab_sent_3.mp3]"});
  ASSERT_EQ(fields.size(), 12u);
  EXPECT_EQ(fields[1], "箸");
  EXPECT_EQ(fields[2], "箸[はし]");
  EXPECT_EQ(fields[3], "はし");
  EXPECT_EQ(fields[4], "<i>noun</i> - chopsticks");
  EXPECT_EQ(fields[5], "名詞");
  EXPECT_EQ(fields[6], "<b>箸</b>で食べる");
  EXPECT_EQ(fields[7], "eat &lt;with&gt; chopsticks");
  EXPECT_EQ(fields[8], "[sound:vocab_sent_3.mp3]");
  // Checks only that the entry's positions and count reach the renderer; the drawing itself is
  // pinned by the test above.
  EXPECT_EQ(fields[9], render_pitch_svg("はし", {1}, 2));
  EXPECT_EQ(fields[10] + fields[11], "");

  // An empty reading draws nothing, even though the word alone would have an entry.
  ja.pitch[{"箸", ""}] = PitchEntry{{1}, 2};
  row.reading = "";
  EXPECT_EQ(build_jp_note(ja, row, {.uid = "u"})[9], "");
}

}  // namespace
}  // namespace anki
