/*
 * Checks the exact text the JSON writer produces, the exact messages the strict readers and the
 * parser throw, and what can still be read from a message that breaks off or goes wrong later on.
 * The JsonRead tests build their values with Json::parse, so that only read_json and the field
 * readers are under test. The JsonParse tests go through parse_json and compare by writing the
 * result back with write_json, so a change in the writer can show up there too. The tests share no
 * state and can run in any order.
 */
#include "shell/json.h"
#include "shell/raw_json.h"

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace shell {
namespace {

// The point in "2.0" keeps a double a double when read back: the strict integer reader refuses
// "4.0" where it takes "7". 1e21 is integral as well, but its exponent already marks it, so no
// ".0" follows. JSON has no NaN, hence null.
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
    // The "[" already in the buffer shows that the function adds to the text and doesn't replace
    // it.
    std::string appended = "[";
    append_json_string(appended, c.value);
    EXPECT_EQ(appended, std::string("[") + c.want);
  }
}

// The keys are not in alphabetical order, so a sorting object type would put "end" first and fail.
TEST(JsonWrite, ObjectsKeepInsertionOrder) {
  Json j = Json::object();
  j["word"] = "x";
  j["start"] = 1.0;
  j["end"] = 2;
  j["list"] = Json::array({true, nullptr});
  EXPECT_EQ(write_json(j), R"({"word":"x","start":1.0,"end":2,"list":[true,null]})");
}

// Text made by raw_json goes in as it is, wherever it sits; another binary value stays null.
TEST(JsonWrite, RawTextGoesInAsItIs) {
  Json answer = Json::object();
  answer["v"] = raw_json({'[', '1', ',', '"', 'x', '"', ']'});
  answer["other"] = Json::binary({'[', ']'});
  EXPECT_EQ(write_json(answer), R"({"v":[1,"x"],"other":null})");
  // This is how the two binary values are told apart: non-null only for the one made by raw_json.
  EXPECT_NE(raw_json_text(answer["v"]), nullptr);
  EXPECT_EQ(raw_json_text(answer["other"]), nullptr);
}

TEST(JsonRead, IntegersAreStrict) {
  struct Case {
    const char* name;
    const char* json;
    const char* error;  // nullptr: accepted
  };
  // A number of the right kind but out of range is an "invalid value"; a different kind is an
  // "invalid type", even for 4.0, which has no fraction. 4294967296 is 2^32, one above the largest
  // u32.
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
      // Accepted rows must hold the number 7, since the table has no column for the value read.
      EXPECT_EQ(read_json<uint32_t>(value), 7u);
      continue;
    }
    try {
      read_json<uint32_t>(value);
      // Without this, a read that wrongly succeeds would leave the test green, as nothing would
      // reach the catch.
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const JsonReadError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(JsonRead, SignedRangeAndOtherTypes) {
  // This is -(2^53 + 1), which a double can't hold: a detour through double would end in 992.
  EXPECT_EQ(read_json<int64_t>(Json::parse("-9007199254740993")), -9007199254740993LL);
  EXPECT_THROW(read_json<int8_t>(Json::parse("128")), JsonReadError);
  EXPECT_EQ(read_json<double>(Json::parse("3")), 3.0);
  EXPECT_EQ(read_json<std::optional<std::string>>(Json()), std::nullopt);
  EXPECT_EQ(read_json<std::vector<int>>(Json::parse("[1,2]")), (std::vector<int>{1, 2}));
  try {
    // The message names the element type, i32, not the list around it.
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
// Gives read_json<Sample> its fields: word is required, while a null reading becomes an empty
// optional.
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

// nested(2) gives "[[1]]"; the number inside adds no level of its own.
std::string nested(size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonParse, RefusesWhatCouldHurtWithItsOwnText) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: accepted
  };
  // The 70'000 brackets are never closed, yet the error is about depth, so the parser gives up
  // before it reaches the end of the text. Byte positions count from 0: {"a": is five bytes long,
  // so byte 5 is its end, and in "{} x" the x is byte 3.
  const Case kCases[] = {
      {"AtDepthLimit", nested(128), nullptr},
      {"PastDepthLimit", nested(129), "JSON nested deeper than 128 levels"},
      {"FarPastDepthLimit", std::string(70'000, '['), "JSON nested deeper than 128 levels"},
      {"NumberBeyondDouble", R"({"n":1e400})", "JSON number too large for a double"},
      {"NegativeBeyondDouble", "[-1e400]", "JSON number too large for a double"},
      {"PairedSurrogates", R"("\ud83d\ude00")", nullptr},
      {"LoneHighSurrogate", R"({"text":"cut \ud83d"})", "JSON string with a lone UTF-16 surrogate"},
      {"LoneLowSurrogate", R"("\ude00 tail")", "JSON string with a lone UTF-16 surrogate"},
      {"BrokenOff", R"({"a":)", "invalid JSON at byte 5"},
      {"TrailingText", "{} x", "invalid JSON at byte 3"},
      {"Empty", "", "invalid JSON at byte 0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.error) {
      EXPECT_NO_THROW(parse_json(c.text));
      continue;
    }
    try {
      parse_json(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// What is read comes back as it was written: members in their order, a repeated key in its first
// place with its last value, in a short object and in one past the members looked up one by one.
TEST(JsonParse, BuildsObjectsInTheirOrder) {
  // Keys count down while values count up, so k5 gets 199'999 - 5 = 199994.
  std::string many = "{";
  for (int i = 0; i < 200'000; ++i) many += fmt::format("{}\"k{}\":{}", i ? "," : "", 199'999 - i, i);
  // The same key again at the end: in its first place, with the last value.
  std::string want = many + "}";
  // 11 is the length of "k5":199994 with its quotes and colon; change it along with the key or the
  // count.
  want.replace(want.find("\"k5\":199994"), 11, "\"k5\":\"last\"");
  many += ",\"k5\":\"last\"}";
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The long case repeats k3 and k17 after 18 different keys. The k3 inside k18 belongs to another
  // object and must not touch the outer one.
  const Case kCases[] = {
      {"Mixed", R"({"b":[1,{"z":null,"a":true}],"a":"x","c":{},"d":[]})",
       R"({"b":[1,{"z":null,"a":true}],"a":"x","c":{},"d":[]})"},
      {"RepeatedKeyShort", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {"RepeatedKeyLong",
       R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,)"
       R"("k13":13,"k14":14,"k15":15,"k16":16,"k17":17,"k3":"again","k17":[7],"k18":{"k3":3,"k3":4}})",
       R"({"k0":0,"k1":1,"k2":2,"k3":"again","k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,)"
       R"("k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":[7],"k18":{"k3":4}})"},
      {"LongKeysInAnArray", R"([{")" + std::string(40, 'x') + R"(":1},{"y":[2]}])",
       R"([{")" + std::string(40, 'x') + R"(":1},{"y":[2]}])"},
      {"ManyKeys", many, want},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_json(parse_json(c.text)), c.want);
  }
}

// The outer object is level 1, so a limit of 1 allows plain values in it but no object.
TEST(JsonParse, DepthLimitIsTheCallers) {
  EXPECT_EQ(write_json(parse_json(R"({"t":"hello"})", 1)), R"({"t":"hello"})");
  EXPECT_THROW(parse_json(R"({"t":{"x":1}})", 1), Error);
}

// The id comes back if it was complete before the fault and sits directly in the outer object as a
// number or string. Anything else gives nullopt without a throw, even for valid JSON such as an
// object as id. Of two ids the first counts, whereas parse_json keeps the last value.
TEST(JsonParse, LeadingMemberSurvivesAFaultAfterIt) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Json> want;
  };
  const Case kCases[] = {
      {"FaultInArgs", R"({"t":"call","id":7,"cmd":"x","args":{"text":"\ud83d"}})", Json(7)},
      {"StringId", R"({"t":"call","id":"a1","args":[1e400]})", Json("a1")},
      {"DeepArgs", R"({"id":3,"args":)" + std::string(70'000, '['), Json(3)},
      {"BrokenOffAfterId", R"({"id":4,"cmd":)", Json(4)},
      {"FirstOfTwo", R"({"id":5,"id":6})", Json(5)},
      {"IdAfterFault", R"({"args":"\ud83d","id":5})", std::nullopt},
      {"NestedIdOnly", R"({"args":{"id":3}})", std::nullopt},
      {"IdBeyondDouble", R"({"id":1e400})", std::nullopt},
      {"IdIsObject", R"({"id":{"n":1}})", std::nullopt},
      {"IdDeeplyNested", R"({"id":)" + std::string(70'000, '['), std::nullopt},
      {"NoObject", R"([{"id":1}])", std::nullopt},
      {"NoJson", "id=1", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_leading_member(c.text, "id"), c.want);
  }
}

}  // namespace
}  // namespace shell
