/*
 * Feeds hand-made recognised segments, with token times in hundredths of a second, to
 * build_sentence_segments and checks the sentences that come back, timed in seconds. Tokens are
 * glued into words, the words set the times, and the result is cut at sentence ends. The hooks
 * carry no analyser, not even for the Japanese case.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media.h"
#include "media/segments.h"
#include "media_fixtures.h"

using media::RecognizedSegment;
using media::RecognizedToken;

namespace {

// A dtw of -1 means no alignment time, so the word starts at t0. A null text becomes nullopt,
// since building a std::string from a null pointer is undefined.
RecognizedToken tok(const char* text, int64_t t0, int64_t t1, int64_t dtw = -1) {
  return {text ? std::optional<std::string>(text) : std::nullopt, t0, t1, dtw};
}

std::vector<std::string> words_of(const media::TranscriptSegment& s) {
  std::vector<std::string> out;
  for (const auto& w : s.words) out.push_back(w.word);
  return out;
}

}  // namespace

TEST(BuildSentenceSegments, TokensGlueIntoWordsAtLeadingBlanks) {
  // The comma token ends at 35, which gives the first word its end of 0.35. Control tokens add no
  // word and no time: [_TT_100] sits at 200, yet the segment ends with " world" at 0.9.
  RecognizedSegment seg{" Hello, world",
                        0,
                        200,
                        {tok("[_BEG_]", 0, 0), tok("<|en|>", 0, 0), tok(" Hel", 10, 20, 12), tok("lo", 20, 30),
                         tok(",", 30, 35), tok(" world", 40, 90, 45), tok("[_TT_100]", 200, 200)}};
  media_test::Hooks hooks;
  auto out = media::build_sentence_segments(hooks, seg, "en");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "Hello, world");
  EXPECT_EQ(words_of(out[0]), (std::vector<std::string>{" Hello,", " world"}));
  EXPECT_FLOAT_EQ(out[0].words[0].start, 0.12f);  // the DTW time wins over t0
  EXPECT_FLOAT_EQ(out[0].words[0].end, 0.35f);
  EXPECT_FLOAT_EQ(out[0].words[1].start, 0.45f);
  EXPECT_FLOAT_EQ(out[0].start, 0.12f);  // the segment follows its words
  EXPECT_FLOAT_EQ(out[0].end, 0.9f);
}

// DTW may time a token after its own end; a word's end never comes before its start.
TEST(BuildSentenceSegments, WordEndsNeverPrecedeTheirStarts) {
  struct Case {
    const char* name;
    std::vector<RecognizedToken> tokens;
    float start;
    float end;
  };
  // The end is the latest of the pieces' t1 and DTW times: GluedPieceEndsEarlier takes 140 out of
  // 140, 120 and 130, and GluedPieceAlignedLater takes 160 although both pieces end by 120.
  const Case kCases[] = {
      {"AlignedAfterItsEnd", {tok(" late", 100, 120, 150)}, 1.5f, 1.5f},
      {"GluedPieceEndsEarlier", {tok(" wo", 100, 140, 100), tok("rd", 110, 120, 130)}, 1.0f, 1.4f},
      {"GluedPieceAlignedLater", {tok(" wo", 100, 110, 100), tok("rd", 110, 120, 160)}, 1.0f, 1.6f},
      {"InOrderUnchanged", {tok(" fine", 100, 130, 105)}, 1.05f, 1.3f},
  };
  media_test::Hooks hooks;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto out = media::build_sentence_segments(hooks, {" x", 0, 300, c.tokens}, "en");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].words.size(), 1u);
    EXPECT_FLOAT_EQ(out[0].words[0].start, c.start);
    EXPECT_FLOAT_EQ(out[0].words[0].end, c.end);
  }
}

TEST(BuildSentenceSegments, TokenRules) {
  struct Case {
    const char* name;
    std::vector<RecognizedToken> tokens;
    std::vector<std::string> words;
  };
  // A lone < is text, while <|de|> is a control token. A t0 of -1 drops the token even with a
  // valid t1. In BrokenUtf8Replaced two tokens hold the three bytes of one character; each byte
  // becomes U+FFFD, so the repair happens per token, before the pieces are joined.
  const Case kCases[] = {
      {"LessThanSignIsAWord", {tok(" a", 0, 10), tok("<", 10, 20)}, {" a<"}},
      {"ControlTokensSkipped", {tok("<|de|>", 0, 0), tok("[_SOT_]", 0, 0), tok(" x", 0, 10)}, {" x"}},
      {"NoTimeSkipsToken", {tok(" a", 0, 10), tok(" lost", -1, 50), tok(" b", 20, 30)}, {" a", " b"}},
      {"MissingTextSkipped", {tok(nullptr, 0, 10), tok(" b", 20, 30)}, {" b"}},
      {"BlankTokenSkipped", {tok(" ", 0, 10), tok(" b", 20, 30)}, {" b"}},
      {"FirstTokenWithoutBlankStartsAWord", {tok("ab", 0, 10), tok("cd", 10, 20)}, {"abcd"}},
      {"BrokenUtf8Replaced", {tok(" \xE3\x81", 0, 10), tok("\x82", 10, 20)}, {" \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
  };
  media_test::Hooks hooks;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto out = media::build_sentence_segments(hooks, RecognizedSegment{"words", 0, 100, c.tokens}, "en");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(words_of(out[0]), c.words);
  }
}

TEST(BuildSentenceSegments, RemarksAndEmptyTextAreSkipped) {
  media_test::Hooks hooks;
  EXPECT_TRUE(media::build_sentence_segments(hooks, {" [Music]", 0, 100, {}}, "en").empty());
  EXPECT_TRUE(media::build_sentence_segments(hooks, {" (laughs)", 0, 100, {}}, "en").empty());
  EXPECT_TRUE(media::build_sentence_segments(hooks, {"  ", 0, 100, {}}, "en").empty());
  EXPECT_TRUE(media::build_sentence_segments(hooks, {std::nullopt, 0, 100, {}}, "en").empty());
  // A remark beside speech is cut out and the speech kept; only a segment with nothing else in it
  // is dropped.
  auto kept = media::build_sentence_segments(hooks, {" [Music] Then we left", 0, 100, {}}, "en");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, "Then we left");
}

// Without words the end 3.02 is less than 0.1 s after the start, so it moves to 3.1. With a word
// the segment follows it, and a word of no length is stretched by 0.01 to 3.01.
TEST(BuildSentenceSegments, MinimumDurations) {
  media_test::Hooks hooks;
  auto no_words = media::build_sentence_segments(hooks, {" text", 300, 302, {}}, "en");
  ASSERT_EQ(no_words.size(), 1u);
  EXPECT_FLOAT_EQ(no_words[0].end, 3.1f);
  auto one_word = media::build_sentence_segments(hooks, {" text", 300, 302, {tok(" text", 300, 300)}}, "en");
  ASSERT_EQ(one_word.size(), 1u);
  EXPECT_FLOAT_EQ(one_word[0].start, 3.0f);
  EXPECT_FLOAT_EQ(one_word[0].end, 3.01f);
}

TEST(BuildSentenceSegments, JapaneseWithoutAnalyserBecomesOneWord) {
  media_test::Hooks hooks;  // no analyser installed
  RecognizedSegment seg{
      "\u672C\u3092\u8AAD\u3080", 0, 300, {tok("\u672C", 50, 100), tok("\u3092\u8AAD\u3080", 100, 250)}};
  // The tokens are glued into one word, from the first t0, 50, to the last t1, 250, and not over
  // the segment's 0 to 300.
  auto out = media::build_sentence_segments(hooks, seg, "ja");
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].words.size(), 1u);
  EXPECT_EQ(out[0].words[0].word, "\u672C\u3092\u8AAD\u3080");
  EXPECT_FLOAT_EQ(out[0].words[0].start, 0.5f);
  EXPECT_FLOAT_EQ(out[0].words[0].end, 2.5f);
}

TEST(BuildSentenceSegments, SplitsASegmentIntoItsSentences) {
  media_test::Hooks hooks;
  RecognizedSegment seg{" Hello world. How are you?",
                        0,
                        500,
                        {tok(" Hello", 0, 50), tok(" world", 50, 100), tok(".", 100, 110), tok(" How", 200, 250),
                         tok(" are", 250, 300), tok(" you", 300, 350), tok("?", 350, 360)}};
  // The second sentence starts where the stop token ends, at 110, while its speech_start is the t0
  // of " How", 200, so the pause belongs to the second sentence.
  auto out = media::build_sentence_segments(hooks, seg, "en");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "Hello world.");
  EXPECT_EQ(out[1].text, "How are you?");
  EXPECT_FLOAT_EQ(out[1].start, 1.1f);
  EXPECT_FLOAT_EQ(out[1].speech_start, 2.0f);
}
