// The words text stored in segments.words: its writer, its reader and their messages.
#include <gtest/gtest.h>

#include "db/db.h"
#include "support/error_text.h"

namespace {

// Checks the words text in both directions: exact output for given words, a read and write round
// trip that must settle at once, and the reader's message for input it refuses. The refusal tests
// go through this helper, which runs the reader only for its error text and drops the words it
// returns.
std::string read_error(std::string_view text) {
  return test::error_of([&] { db::read_transcript_words(text); });
}

TEST(DbWordsText, WritesCompactObjectsWithShortFloats) {
  const std::vector<db::TranscriptWord> words = {
      {" Hello", 0.1f, 3.0f, ""},
      {"雲", 1.23456789f, 0.0f, "くも"},
      {"say \"hi\"\n", -0.5f, 2.5f, ""},
  };
  // The adjacent raw literals join into one string without breaks. Each time has the fewest digits
  // that still give the same float, so 1.23456789f becomes 1.2345679 and 3.0f keeps its ".0"; an
  // empty reading leaves its key out.
  EXPECT_EQ(db::write_transcript_words(words), R"([{"word":" Hello","start":0.1,"end":3.0},)"
                                               R"({"word":"雲","start":1.2345679,"end":0.0,"reading":"くも"},)"
                                               R"({"word":"say \"hi\"\n","start":-0.5,"end":2.5}])");
  EXPECT_EQ(db::write_transcript_words({}), "[]");
}

// Reading then writing gives the canonical text; writing that again changes no byte.
TEST(DbWordsText, ReadThenWriteGivesTheSameBytes) {
  struct Case {
    const char* name;
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"Empty", " [ ] ", "[]"},
      {"MissingReading", R"([{"word":" a","start":0.5,"end":1}])", R"([{"word":" a","start":0.5,"end":1.0}])"},
      {"EmptyReadingLeftOut", R"([{"word":"a","start":0,"end":1,"reading":""}])",
       R"([{"word":"a","start":0.0,"end":1.0}])"},
      {"ArrayForms", R"([["x",1,2],["y",2.5,3,"よ"]])",
       R"([{"word":"x","start":1.0,"end":2.0},{"word":"y","start":2.5,"end":3.0,"reading":"よ"}])"},
      {"UnknownKeysSkipped", R"([{"conf":{"p":[1,{"q":null}]},"end":1,"word":"a","start":0,"extra":"x"}])",
       R"([{"word":"a","start":0.0,"end":1.0}])"},
      {"DoublePrecisionRounded", R"([{"word":"a","start":1.23456789,"end":0.1}])",
       R"([{"word":"a","start":1.2345679,"end":0.1}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string once = db::write_transcript_words(db::read_transcript_words(c.text));
    EXPECT_EQ(once, c.written);
    // Feeds the written text back in, so the reader must also accept each form the writer chooses,
    // such as 1.0 where the input had 1.
    EXPECT_EQ(db::write_transcript_words(db::read_transcript_words(once)), once);
  }
}

TEST(DbWordsText, RefusesWithTheReadersMessage) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  // Each text is valid JSON, so the refusal comes from the expected shape. In the last case both
  // elements are wrong, and the message must be the one for the integer in the first.
  const Case cases[] = {
      {"DuplicateKey", R"([{"word":"a","start":0,"end":1,"word":"b"}])", "duplicate field `word`"},
      {"NullReading", R"([{"word":"a","start":0,"end":1,"reading":null}])", "invalid type: null, expected a string"},
      {"TimeAsString", R"([{"word":"a","start":"1.5","end":2}])", "invalid type: string \"1.5\", expected f32"},
      {"MissingStart", R"([{"end":2,"word":"a"}])", "missing field `start`"},
      {"TwoValues", R"([["a",0]])", "invalid length 2, expected struct TranscriptWord with 4 elements"},
      {"FiveValues", R"([["a",0,1,"r","x"]])", "trailing characters"},
      {"ScalarElement", R"([5])", "invalid type: integer `5`, expected struct TranscriptWord"},
      {"NotAnArray", R"({"word":"a"})", "invalid type: map, expected a sequence"},
      {"FirstFaultInTextOrder", R"([{"word":1,"start":0,"end":1},{"word":"a","word":"b"}])",
       "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_error(c.text), c.message);
  }
}

TEST(DbWordsText, MalformedTextGivesTheParsersMessage) {
  for (const char* text : {"", R"([{"word":"a","start":0,"end":1}] x)", R"([{"word":"a")"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(read_error(text).starts_with("[json.exception.parse_error.101] parse error at line 1"))
        << read_error(text);
  }
}

}  // namespace
