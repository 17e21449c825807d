// Reading the model's reply: every way a model breaks its JSON that the reader must survive, and
// the prompt lines the stand-ins and models read back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/shell.h"
#include "translation/prompts.h"

namespace translation {
namespace {

using Texts = std::vector<std::string>;

// The wanted list has expected_len entries, and an entry's position is its index in the reply. A
// position the reply does not fill holds an empty text.
struct ReplyCase {
  const char* name;
  std::string reply;
  size_t expected_len;
  Texts want;
};

// A reply that holds something usable never fails as a whole: bad or missing entries leave blanks.
// The caller must therefore look for empty texts, not for a shorter list.
TEST(ParseIndexedTranslations, RecoversWhatTheReplyHolds) {
  // In CutInThirdObject the reply ends inside entry 2, so the two whole objects give a and b and
  // the third place stays empty. In MistypedIndexes the string "2", -1 and 1.0 are skipped and not
  // converted, which leaves just the integer 0 to fill its place.
  const ReplyCase kCases[] = {
      {"EmptyArray", "[]", 3, {"", "", ""}},
      {"PlainArray", R"([{"index":1,"translation":"b"},{"index":0,"translation":"a"}])", 2, {"a", "b"}},
      {"ReasoningThenFence",
       "<redacted_thinking>count the "
       "lines</redacted_thinking>\n```json\n[{\"index\":0,\"translation\":\"Hallo\"}]\n```",
       1,
       {"Hallo"}},
      {"ThinkTag",
       "<think>[{\"index\":0,\"translation\":\"wrong\"}]</think>[{\"index\":0,\"translation\":\"ok\"}]",
       1,
       {"ok"}},
      {"CapitalFenceGoesToScan", "```JSON\n[{\"index\":0,\"translation\":\"eins\"}]\n```", 1, {"eins"}},
      {"CutInThirdObject",
       R"([{"index":0,"translation":"a"},{"index":1,"translation":"b"},{"index":2,"transl)",
       3,
       {"a", "b", ""}},
      {"MistypedIndexes",
       R"([{"index":"2","translation":"s"},{"index":-1,"translation":"n"},{"index":1.0,"translation":"f"},{"index":0,"translation":"ok"}])",
       3,
       {"ok", "", ""}},
      {"OutOfRange", R"([{"index":5,"translation":"x"}])", 2, {"", ""}},
      {"DuplicateLaterWins",
       R"([{"index":0,"translation":"first"},{"index":0,"translation":"second"}])",
       1,
       {"second"}},
      {"ProseThenObject",
       "Here you go: {\"index\": 0, \"translation\": \"say \\\"hi\\\"\"} hope it helps",
       1,
       {"say \"hi\""}},
      {"OtherKeyNameIsTaken", "note {\"index\": 0, \"text\": \"Hallo\"}", 1, {"text"}},
      {"BraceInsideTranslationIsLost",
       "so {\"index\": 0, \"translation\": \"a } b\"} {\"index\": 1, \"translation\": \"c\"}",
       2,
       {"", "c"}},
  };
  for (const ReplyCase& c : kCases) {
    // Adds the case name to a failure message, since the cases share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_indexed_translations(c.reply, c.expected_len), c.want);
  }
}

// An empty JSON array counts as a usable reply and gives blanks, as EmptyArray above shows; a
// reply with no text or no JSON throws instead.
TEST(ParseIndexedTranslations, FailsWhenNothingIsUsable) {
  struct Case {
    const char* name;
    std::string reply;
    std::string prefix;
  };
  // OnlyReasoning gives the same message as Blank because the reasoning block is removed before
  // the test for emptiness.
  const Case kCases[] = {
      {"Blank", "  \n ", "LLM returned empty content for translation batch."},
      {"OnlyReasoning", "<think>hmm</think>   ", "LLM returned empty content for translation batch."},
      {"Prose", "I cannot translate this.", "Failed to parse LLM JSON: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      parse_indexed_translations(c.reply, 2);
      ADD_FAILURE() << "no error";
    } catch (const shell::Error& e) {
      std::string text = e.what();
      // For a parse failure more text follows the prefix, so the comparison is cut to the prefix's
      // length.
      EXPECT_EQ(text.substr(0, c.prefix.size()), c.prefix);
      // A parse failure carries the whole reply at its end, so that the model's words can be read
      // from the error.
      if (c.prefix.starts_with("Failed")) {
        EXPECT_TRUE(text.ends_with("\nRaw: " + c.reply)) << text;
      }
    }
  }
}

// Lines are numbered from 0 and joined without a closing newline. A backslash or a line break
// inside a segment passes through unchanged, so one segment can span two lines of the prompt.
TEST(TranslationPrompts, SegmentLinesEscapeOnlyQuotes) {
  EXPECT_EQ(format_segment_lines({"He said \"no\"", "a\\b", "two\nlines"}),
            "0: \"He said \\\"no\\\"\"\n1: \"a\\b\"\n2: \"two\nlines\"");
}

TEST(TranslationPrompts, NameTheLanguage) {
  struct Case {
    const char* code;
    const char* name;
  };
  // The lookup is exact and case-sensitive: DE is not found as de is, and a code without an entry
  // falls back to English. Plain pt means the Brazilian form; the European one needs its region.
  const Case kCases[] = {{"pt", "Brazilian Portuguese"},
                         {"pt-PT", "European Portuguese"},
                         {"zh", "English"},
                         {"ko", "English"},
                         {"de", "German"},
                         {"DE", "English"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(language_name(c.code), c.name);
  }
  // The pair comes as system prompt first, then user prompt. The user text is compared in full,
  // the system text by its opening alone.
  auto [system, user] = build_translation_prompts(PromptVariant::Local, "de", {"Hi"});
  EXPECT_EQ(user,
            "Translate each subtitle segment into natural German. Preserve meaning, tone, and register. One entry per "
            "index, no skipping.\n\n=== SEGMENTS ===\n0: \"Hi\"");
  EXPECT_TRUE(system.starts_with("You are a professional subtitle translator (English \u2192 German)."));
}

}  // namespace
}  // namespace translation
