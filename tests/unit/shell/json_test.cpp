#include "shell/json.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(JsonWrite, FloatsTakeShortestFormWithPointZeroWhenIntegral) {
  struct Case {
    const char* name;
    double value;
    const char* want;
  };
  const Case kCases[] = {
      {"Integral", 2.0, "2.0"},   {"Zero", 0.0, "0.0"},
      {"Tenth", 0.1, "0.1"},      {"Third", 1.0 / 3.0, "0.3333333333333333"},
      {"Negative", -1.5, "-1.5"}, {"Large", 1e21, "1e+21"},
      {"Timing", 12.34, "12.34"}, {"NotANumber", std::nan(""), "null"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_json(Json(c.value)), c.want);
  }
}

TEST(JsonWrite, StringsEscapeControlsAndReplaceInvalidUtf8) {
  struct Case {
    const char* name;
    std::string value;
    const char* want;
  };
  const Case kCases[] = {
      {"Quote", "a\"b\\c", R"("a\"b\\c")"},
      {"Controls", "\n\t\x01", R"("\n\t\u0001")"},
      {"Unicode", "caf\xC3\xA9 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE6\x97\xA5\""},
      {"LoneContinuation", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"TruncatedSequence", "\xE6\x97", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"Overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"Surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_json(Json(c.value)), c.want);
  }
}

TEST(JsonWrite, ObjectsKeepInsertionOrder) {
  Json j = Json::object();
  j["word"] = "x";
  j["start"] = 1.0;
  j["end"] = 2;
  j["list"] = Json::array({true, nullptr});
  EXPECT_EQ(write_json(j), R"({"word":"x","start":1.0,"end":2,"list":[true,null]})");
}

TEST(JsonRead, IntegersAreStrict) {
  struct Case {
    const char* name;
    const char* json;
    const char* error;  // nullptr: accepted
  };
  const Case kCases[] = {
      {"InRange", "7", nullptr},
      {"Negative", "-1", "invalid value: integer `-1`, expected u32"},
      {"Fraction", "2.5", "invalid type: floating point `2.5`, expected u32"},
      {"IntegralFloat", "4.0", "invalid type: floating point `4.0`, expected u32"},
      {"String", "\"3\"", "invalid type: string \"3\", expected u32"},
      {"Bool", "true", "invalid type: boolean `true`, expected u32"},
      {"TooLarge", "4294967296", "invalid value: integer `4294967296`, expected u32"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Json value = Json::parse(c.json);
    if (!c.error) {
      EXPECT_EQ(read_json<uint32_t>(value), 7u);
      continue;
    }
    try {
      read_json<uint32_t>(value);
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const JsonReadError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(JsonRead, SignedRangeAndOtherTypes) {
  EXPECT_EQ(read_json<int64_t>(Json::parse("-9007199254740993")), -9007199254740993LL);
  EXPECT_THROW(read_json<int8_t>(Json::parse("128")), JsonReadError);
  EXPECT_EQ(read_json<double>(Json::parse("3")), 3.0);
  EXPECT_EQ(read_json<std::optional<std::string>>(Json()), std::nullopt);
  EXPECT_EQ(read_json<std::vector<int>>(Json::parse("[1,2]")), (std::vector<int>{1, 2}));
  try {
    read_json<std::vector<int>>(Json::parse("[1,\"x\"]"));
    ADD_FAILURE();
  } catch (const JsonReadError& e) {
    EXPECT_STREQ(e.what(), "invalid type: string \"x\", expected i32");
  }
  try {
    read_json<std::string>(Json());
    ADD_FAILURE();
  } catch (const JsonReadError& e) {
    EXPECT_STREQ(e.what(), "invalid type: null, expected a string");
  }
}

struct Sample {
  std::string word;
  std::optional<std::string> reading;
};
void from_json_strict(const Json& j, Sample& s) {
  s.word = read_field<std::string>(j, "word");
  s.reading = read_optional_field<std::string>(j, "reading");
}

TEST(JsonRead, RecordsReportMissingFields) {
  Sample s = read_json<Sample>(Json::parse(R"({"word":"a","reading":null})"));
  EXPECT_EQ(s.word, "a");
  EXPECT_EQ(s.reading, std::nullopt);
  try {
    read_json<Sample>(Json::parse(R"({"reading":"b"})"));
    ADD_FAILURE();
  } catch (const JsonReadError& e) {
    EXPECT_STREQ(e.what(), "missing field `word`");
  }
}

}  // namespace
}  // namespace shell
