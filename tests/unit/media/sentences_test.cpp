/*
 * Checks the steps that turn timed words into sentences: cleaning text, finding the words that end
 * a sentence, cutting a segment at those words, and timing Japanese words from an analyser's
 * tokens. The splitter depends on the first two: the ends choose the cuts, and a sentence that
 * cleans to nothing is dropped.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media.h"
#include "media/sentences.h"
#include "media_fixtures.h"

using media::TranscriptSegment;
using media::TranscriptWord;

namespace {

// Words one second long each, starting at `first`, each text taken as given.
std::vector<TranscriptWord> words_of(const std::vector<std::string>& texts, float first = 0.0f) {
  std::vector<TranscriptWord> words;
  words.reserve(texts.size());
  float t = first;
  for (const auto& text : texts) {
    // Each word starts where the one before ends, so a sentence's start and speech_start can be
    // equal, as at 12.0 below. The reading stays empty.
    words.push_back({text, t, t + 1.0f, {}});
    t += 1.0f;
  }
  return words;
}

std::vector<std::string> texts_of(const std::vector<TranscriptSegment>& segments) {
  std::vector<std::string> out;
  out.reserve(segments.size());
  for (const auto& s : segments) out.push_back(s.text);
  return out;
}

}  // namespace

TEST(CleanSentenceText, CasesFromTheRules) {
  struct Case {
    const char* name;
    const char* text;
    const char* lang;
    const char* want;
  };
  // "um" is a word in German, so it stays there. Of four stops, three go as an ellipsis and one
  // remains. A star pair is removed with what it encloses, but stars inside a censored word
  // neither open nor close such a span. An unclosed star stays, while an unclosed parenthesis
  // takes the rest of the text with it.
  const Case kCases[] = {
      {"MusicRemark", "[Music].", "en", "."},
      {"LaughRemark", "(laughs).", "en", "."},
      {"FillerWithComma", "So, um, we went", "en", "So, we went"},
      {"FillerInsideWordStays", "an umbrella", "en", "an umbrella"},
      {"GermanKeepsUm", "So, um, we went", "de", "So, um, we went"},
      {"UmAlone", "Um.", "en", ""},
      {"CommaTokens", "Well , , yes", "en", "Well , yes"},
      {"LeadingCommaToken", ", then", "en", "then"},
      {"Ellipses", "... and then ...", "en", "and then"},
      {"FourStopsKeepOne", "wait....", "en", "wait."},
      {"MusicSigns", "\u266A la la \u266B", "fr", "la la"},
      {"UnclosedParenthesisDropsRest", "yes (and then", "en", "yes"},
      {"ClosedStarSpanRemoved", "a *sigh* b", "en", "a b"},
      {"CensoredWordStays", "f*** off.", "en", "f*** off."},
      {"DirectionBesideCensoredWord", "That's f***ing great, *laughs* really.", "en", "That's f***ing great, really."},
      {"CensoredWordsOnly", "f**ing hell, s**t", "en", "f**ing hell, s**t"},
      {"DoubledStars", "a **loud** b", "en", "a b"},
      {"DirectionAroundCensoredWord", "*so f***ing good* ok", "en", "ok"},
      {"UnclosedDirectionStays", "*sigh and more", "en", "*sigh and more"},
      {"SingleLoneStar", "5 * 3", "en", "5 * 3"},
      {"BlanksCollapse", "  two \t words  ", "es", "two words"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media::clean_sentence_text(c.text, c.lang), c.want);
  }
}

TEST(SentenceEnds, WordRules) {
  struct Case {
    const char* name;
    const char* word;
    const char* lang;
    bool ends;
  };
  // A stop after a function word such as "it", "I" or "the" does not end a sentence, except in
  // exempt languages like ja and th. Three stops do not end one either, but two do.
  const Case kCases[] = {
      {"Stop", " world.", "en", true},
      {"Question", " you?", "en", true},
      {"FunctionWordIt", " it.", "en", false},
      {"FunctionWordI", " I.", "fr", false},
      {"FunctionWordThe", " the.", "de", false},
      {"ExemptLanguage", " it.", "ja", true},
      {"ExemptThai", " the.", "th", true},
      {"Abbreviation", " Mr.", "en", true},
      {"Ellipsis", " wait...", "en", false},
      {"TwoDots", " wait..", "en", true},
      {"LoneStop", ".", "en", true},
      {"LoneQuestion", "?", "en", true},
      {"IdeographicStop", "\u3002", "zh", true},
      {"ArabicQuestion", " \u0645\u062A\u0649\u061F", "ar", true},
      {"Comma", " yes,", "en", false},
      {"Blank", "  ", "en", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The list holds one word, so the result is either empty or index 0; being last does not make
    // a word an end.
    auto ends = media::sentence_end_indices({TranscriptWord{c.word, 0, 1, {}}}, c.lang);
    EXPECT_EQ(!ends.empty(), c.ends);
  }
}

TEST(SplitIntoSentences, TwoEnglishSentences) {
  auto words = words_of({" Hello", " world.", " How", " are", " you?"}, 10.0f);
  // The segment starts half a second before its first word, so start and speech_start differ for
  // the first sentence.
  auto out = media::split_into_sentences(9.5f, 15.0f, "Hello world. How are you?", words, "en");
  ASSERT_EQ(texts_of(out), (std::vector<std::string>{"Hello world.", "How are you?"}));
  EXPECT_FLOAT_EQ(out[0].start, 9.5f);
  EXPECT_FLOAT_EQ(out[0].end, 12.0f);
  EXPECT_FLOAT_EQ(out[0].speech_start, 10.0f);
  EXPECT_EQ(out[0].words.size(), 2u);
  EXPECT_FLOAT_EQ(out[1].start, 12.0f);  // the end of "world."
  EXPECT_FLOAT_EQ(out[1].speech_start, 12.0f);
  EXPECT_FLOAT_EQ(out[1].end, 15.0f);
  EXPECT_EQ(out[1].words.size(), 3u);
}

TEST(SplitIntoSentences, OnlyLastWordEndsKeepsTheInputUntouched) {
  auto words = words_of({" um", " hello", " there."}, 1.0f);
  // The only end is the last word, so there is nothing to cut: the filler and the double blank
  // stay, and the end is 9.0 although the last word ends at 4.0.
  auto out = media::split_into_sentences(0.5f, 9.0f, "um  hello there.", words, "en");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "um  hello there.");  // not re-cleaned
  EXPECT_FLOAT_EQ(out[0].start, 0.5f);
  EXPECT_FLOAT_EQ(out[0].end, 9.0f);
  EXPECT_FLOAT_EQ(out[0].speech_start, 1.0f);
}

TEST(SplitIntoSentences, NoWordsGivesOneSegmentStartingAtItsStart) {
  // With no word to take it from, speech_start falls back to the segment start.
  auto out = media::split_into_sentences(3.0f, 4.0f, "text", {}, "en");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].speech_start, 3.0f);
}

TEST(SplitIntoSentences, FillerSentenceIsDroppedAndTheNextStartsAtTheSegmentStart) {
  auto words = words_of({" Um.", " Hello", " there."}, 2.0f);
  // "Um." is dropped, and the next sentence, now the first one kept, takes the segment start 1.0
  // rather than 3.0, where "Um." ends.
  auto out = media::split_into_sentences(1.0f, 6.0f, "Um. Hello there.", words, "en");
  ASSERT_EQ(texts_of(out), (std::vector<std::string>{"Hello there."}));
  EXPECT_FLOAT_EQ(out[0].start, 1.0f);
  EXPECT_FLOAT_EQ(out[0].speech_start, 3.0f);
  EXPECT_EQ(out[0].words.size(), 2u);
}

TEST(SplitIntoSentences, TrailingWordsWithoutPunctuationStartAfterThePreviousWord) {
  auto words = words_of({" Um.", " Hello", " there"}, 2.0f);
  // "Hello there" has no end mark, so it is what remains after the last cut. It starts at the end
  // of the word before it, even though no sentence was kept earlier.
  auto out = media::split_into_sentences(1.0f, 6.0f, "Um. Hello there", words, "en");
  ASSERT_EQ(texts_of(out), (std::vector<std::string>{"Hello there"}));
  EXPECT_FLOAT_EQ(out[0].start, 3.0f);  // the end of "Um."
}

TEST(SplitIntoSentences, EverySentenceCleanedAwayReturnsTheInputWhole) {
  auto words = words_of({" Um.", " uh."}, 0.0f);
  // Both words clean to nothing; instead of an empty list the caller gets the whole input, text
  // and words as given.
  auto out = media::split_into_sentences(0.0f, 2.0f, "Um. uh.", words, "en");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "Um. uh.");
  EXPECT_EQ(out[0].words.size(), 2u);
}

TEST(SplitIntoSentences, ShortSentenceGetsTheMinimumDurationAndNaNStartsFallBack) {
  // ja is exempt from the function-word rule, so both stops end a sentence. The second has no
  // length, so its end is raised by 0.01.
  std::vector<TranscriptWord> words = {{" A.", 1.0f, 1.0f, {}}, {" B.", 1.0f, 1.0f, {}}};
  auto out = media::split_into_sentences(NAN, 1.0f, "A. B.", words, "ja");
  ASSERT_EQ(out.size(), 2u);
  // NaN equals nothing, itself included, so a float comparison could not check it.
  EXPECT_TRUE(std::isnan(out[0].start));
  EXPECT_FLOAT_EQ(out[1].start, 1.0f);  // the maximum ignores the NaN
  EXPECT_FLOAT_EQ(out[1].end, 1.01f);
}

// A timed word carries the reading of the word as spoken (食べ: たべ), not the dictionary
// form's (たべる), since it is shown above the text.
TEST(SplitJapaneseWords, ProportionalTimingsWithReadings) {
  media_test::Hooks hooks;
  // The stub ignores its argument, so its surfaces must join to the text passed below. That text
  // has four characters over one second, 0.25 each: the two-character verb gets 0.5, the other
  // tokens 0.25.
  hooks.tokenize = [](std::string_view) {
    return std::vector<db::JaToken>{
        {.surface = "\u98DF\u3079", .reading = "\u305F\u3079\u308B", .surface_reading = "\u305F\u3079"},
        {.surface = "\u305F", .reading = "\u305F", .surface_reading = "\u305F"},
        {.surface = "\u3002", .reading = ""}};
  };
  auto words = media::split_japanese_words(hooks, "\u98DF\u3079\u305F\u3002", 1.0f, 2.0f);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].word, "\u98DF\u3079");
  EXPECT_EQ(words[0].reading, "\u305F\u3079");
  EXPECT_FLOAT_EQ(words[0].start, 1.0f);
  EXPECT_FLOAT_EQ(words[0].end, 1.5f);
  EXPECT_FLOAT_EQ(words[1].start, 1.5f);
  EXPECT_FLOAT_EQ(words[1].end, 1.75f);
  EXPECT_FLOAT_EQ(words[2].start, 1.75f);
  EXPECT_FLOAT_EQ(words[2].end, 2.0f);
  auto ends = media::sentence_end_indices(words, "ja");
  EXPECT_EQ(ends, (std::vector<size_t>{2}));  // the full stop token ends the sentence
}

TEST(SplitJapaneseWords, AnalyserFailureGivesNoWords) {
  media_test::Hooks hooks;  // the default analyser throws: none installed
  // The analyser's exception stays inside the call, and the caller sees only an empty list.
  EXPECT_TRUE(media::split_japanese_words(hooks, "\u672C", 0.0f, 1.0f).empty());
}
