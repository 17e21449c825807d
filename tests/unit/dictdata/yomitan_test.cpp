// Yomitan: bank names and order, index.json, rows and glossaries (structured content included),
// detection, and the frequency rows with their merge.

#include <gtest/gtest.h>

#include "db/db.h"
#include "dict_fixtures.h"
#include "dictdata/frequency_import.h"
#include "dictdata/yomitan.h"

namespace dictdata {
namespace {

namespace fs = std::filesystem;

using shell::Json;

// The tests hand small JSON texts and freshly built archives or folders to the Yomitan reader and
// compare rows, titles and exact error texts. A source is opened first, its index.json is parsed
// for format, title and languages, and its banks are then read in the order of their numbers and
// passed to the term or the frequency parser. The parsers treat bad input in two ways: a row or
// field of the wrong shape is dropped and the rest stays, while broken JSON, an unsupported format
// or an oversized entry throws. This index is the valid minimum that the archive tests share.
const char* kIndex3 = R"({"title":"T","format":3,"sourceLanguage":"ja","targetLanguage":"en"})";

TEST(YomitanBanks, NamesAndOrder) {
  struct Case {
    const char* name;
    std::optional<uint32_t> n;
  };
  // The number has to be a whole uint32. A plus sign and leading zeros pass, 4294967295 is the
  // largest value, and one more is no match instead of wrapping to 0. The prefix is
  // case-sensitive, and a term_meta_bank is not taken for a term bank.
  const Case cases[] = {
      {"term_bank_1.json", 1},       {"term_bank_+3.json", 3},          {"term_bank_007.json", 7},
      {"term_bank_.json", {}},       {"term_bank_x.json", {}},          {"term_bank_-1.json", {}},
      {"Term_Bank_1.json", {}},      {"term_bank_4294967296.json", {}}, {"term_bank_4294967295.json", 4294967295u},
      {"term_meta_bank_1.json", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_bank_file_name(c.name, kTermBank), c.n);
  }
  test::TempDir dir;
  // Sorting goes by number, so 2 comes before 10, which text order would reverse. In an archive
  // folders do not matter: index.json is found under sub, and the two banks numbered 1 from
  // different folders are both kept. The bank named x has no number and is left out.
  testing::write_zip(dir / "y.zip", {{"sub/index.json", kIndex3},
                                     {"term_bank_10.json", "[10]"},
                                     {"term_bank_2.json", "[2]"},
                                     {"a/term_bank_1.json", "[1]"},
                                     {"b/term_bank_01.json", "[1.5]"},
                                     {"term_bank_x.json", "[0]"}});
  YomitanSource source = open_yomitan_zip((dir / "y.zip").string());
  EXPECT_EQ(parse_yomitan_index(read_yomitan_index_json(source)).title, "T");
  EXPECT_EQ(read_yomitan_banks(source, kTermBank), (std::vector<std::string>{"[1]", "[1.5]", "[2]", "[10]"}));

  // A folder counts only the files directly in it.
  test::write_file(dir / "f/index.json", kIndex3);
  test::write_file(dir / "f/term_bank_2.json", "[2]");
  test::write_file(dir / "f/term_bank_1.json", "[1]");
  test::write_file(dir / "f/deep/term_bank_0.json", "[0]");
  // The path of index.json itself opens the folder around it. If subfolders counted,
  // deep/term_bank_0.json would come first in the result.
  YomitanSource folder = open_yomitan_zip((dir / "f/index.json").string());
  EXPECT_EQ(read_yomitan_banks(folder, kTermBank), (std::vector<std::string>{"[1]", "[2]"}));
}

TEST(YomitanIndex, FormatTitleAndLanguages) {
  struct Case {
    const char* json;
    std::string want;  // title, or the error
  };
  // The version key counts only where format is missing, so format 2 with version 3 is refused.
  // The value must be a JSON integer: both "3" and 3.0 read as 0. A title keeps its outer blanks,
  // but one made of blanks alone is replaced by the default.
  const Case cases[] = {
      {R"({"format":3,"title":"  spaced "})", "  spaced "},
      {R"({"version":3,"title":"   "})", "Yomitan dictionary"},
      {R"({"format":"3"})",
       "Unsupported Yomitan dictionary format 0 — only format 3 is supported. Re-export the "
       "dictionary with a current Yomitan build."},
      {R"({"format":3.0})",
       "Unsupported Yomitan dictionary format 0 — only format 3 is supported. Re-export the "
       "dictionary with a current Yomitan build."},
      {R"({"format":2,"version":3})",
       "Unsupported Yomitan dictionary format 2 — only format 3 is supported. Re-export "
       "the dictionary with a current Yomitan build."},
      {R"({"format":-1})",
       "Unsupported Yomitan dictionary format -1 — only format 3 is supported. Re-export the "
       "dictionary with a current Yomitan build."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Title and error text share one string, so a case that throws when it should not, or the
    // reverse, shows up as a plain mismatch.
    std::string got;
    try {
      got = parse_yomitan_index(c.json).title;
    } catch (const shell::Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
  }
  // A language of the wrong type is lost by itself. The index still loads, and the other language
  // stays.
  YomitanIndex index = parse_yomitan_index(R"({"format":3,"sourceLanguage":"ja","targetLanguage":7})");
  EXPECT_EQ(index.source_language, "ja");
  EXPECT_EQ(index.target_language, std::nullopt);
  EXPECT_TRUE(test::error_of([] { parse_yomitan_index("{"); }).starts_with("Failed to parse index.json: "));
}

TEST(YomitanTerms, RowsAndGlossaries) {
  // Fields are read by position, counted from 0: the term at 0, the reading at 1, the part of
  // speech at 2 or 3, the glossary at 5. Twelve rows go in and seven come out. The five dropped
  // ones have only an image, a string as glossary, no glossary at all, an empty term, and a bare
  // object as glossary.
  std::vector<YomitanTerm> terms = parse_term_bank(R"([
    ["高い","たかい","adj-i","adj-i",0,["high","expensive"],1,""],
    ["犬","","n","",0,["  dog  ","",{"type":"image","path":"x.png"}]],
    ["画","","","",0,[{"type":"image"}]],
    ["str","","","",0,"not an array"],
    ["short","","","",0],
    ["","","","",0,["empty term"]],
    ["t","",7," v5 x",0,[{"type":"text","text":" plain "},["deinflection"],5]],
    ["list","","","",0,[{"type":"structured-content","content":{"tag":"ul","content":[
        {"tag":"li","content":"one"},{"tag":"li","content":["two",{"tag":"br"},"three"]},{"tag":"li","content":"four"}]}}]],
    ["attr","","","",0,[{"type":"structured-content","content":["lead ",{"tag":"div","data":{"content":"attribution"},
        "content":{"tag":"ul","content":[{"tag":"li","content":"skipped"}]}},"tail"]}]],
    ["span","","","",0,[{"type":"structured-content","content":["Note: ",{"tag":"span","content":"rare"}]}]],
    ["nested",{"r":["x"]},{"p":"adj"},[" n "],[0],["kept",["inner"]],{"tail":[1]}],
    ["objgloss","","n","",0,{"type":"text","text":"not a list"}]
  ])");
  struct Want {
    const char* term;
    const char* reading;
    std::optional<std::string> pos;
    std::vector<std::string> glosses;
  };
  // The part of speech is the first word of its field. Row t has a number at position 2, so " v5
  // x" at position 3 gives v5. List items become glosses of their own, while a br adds nothing,
  // hence "twothree". The block marked as attribution is left out and the text around it joins up,
  // and glosses are trimmed at the end.
  const Want want[] = {
      {"高い", "たかい", "adj-i", {"high", "expensive"}},
      {"犬", "", "n", {"dog"}},
      {"t", "", "v5", {"plain"}},
      {"list", "", std::nullopt, {"one", "twothree", "four"}},
      {"attr", "", std::nullopt, {"lead tail"}},
      {"span", "", std::nullopt, {"Note: rare"}},
      // Fields that are containers still count as one field each.
      {"nested", "", std::nullopt, {"kept"}},
  };
  // This must stop the test, since the loop below indexes want by the number of terms.
  ASSERT_EQ(terms.size(), std::size(want));
  for (size_t i = 0; i < terms.size(); ++i) {
    SCOPED_TRACE(want[i].term);
    EXPECT_EQ(terms[i].term, want[i].term);
    EXPECT_EQ(terms[i].reading, want[i].reading);
    EXPECT_EQ(terms[i].pos, want[i].pos);
    EXPECT_EQ(terms[i].glosses, want[i].glosses);
  }
  // Valid JSON of the wrong kind has a message of its own, apart from text that does not parse.
  EXPECT_EQ(test::error_of([] { parse_term_bank("{}"); }), "Term bank is not a JSON array");
  EXPECT_TRUE(test::error_of([] { parse_term_bank("[1,"); }).starts_with("Failed to parse term bank: "));
}

TEST(YomitanTerms, DeepNestingAddsNothingBelowTheCap) {
  std::string deep;
  // Ten thousand nested spans put the only inner text far below the depth cap, so "bottom" is lost
  // and "top " remains, trimmed.
  for (int i = 0; i < 10'000; ++i) deep += R"({"tag":"span","content":)";
  deep += R"("bottom")";
  for (int i = 0; i < 10'000; ++i) deep += "}";
  std::string bank = R"([["deep","","","",0,[{"type":"structured-content","content":["top ",)" + deep + "]}]]]";
  std::vector<YomitanTerm> terms;
  TermBankSkips skips = for_each_term(bank, [&](YomitanTerm& t) { terms.push_back(t); });
  ASSERT_EQ(terms.size(), 1u);
  EXPECT_EQ(terms[0].glosses, (std::vector<std::string>{"top"}));
  // The two counters mean different things: cut_deep is for a row that was kept with part of its
  // content missing, too_deep for a row that was dropped whole.
  EXPECT_EQ(skips.cut_deep, 1u);
  EXPECT_EQ(skips.too_deep, 0u);
}

// A row nested a million deep, as a row and as a glossary item, is skipped and counted; the rows
// around it stay.
TEST(YomitanTerms, RowNestedAMillionDeepIsSkippedAndCounted) {
  const std::string deep_array = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  std::string deep_object;
  for (int i = 0; i < 1'000'000; ++i) deep_object += R"({"content":)";
  deep_object += "1" + std::string(1'000'000, '}');
  // The order is a, the bare deep array in the place of a row, b with the deep object in its
  // glossary, then c. The reader has to find the end of each deep part to go on with the next row,
  // and it cannot recurse a million levels to get there.
  const std::string bank = R"([["a","","","",0,["x"]],)" + deep_array + R"(,["b","","","",0,[)" + deep_object +
                           R"(]],["c","","","",0,["y"]]])";
  std::vector<std::string> seen;
  TermBankSkips skips = for_each_term(bank, [&](YomitanTerm& t) { seen.push_back(t.term); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(skips.too_deep, 2u);
  EXPECT_EQ(skips.cut_deep, 0u);
}

// Numbers no double holds read as null, wherever they stand and however the text is cut into
// pieces; strings pass untouched.
TEST(YomitanTerms, NumbersPastADoubleReadAsNull) {
  const std::string digits400(400, '9');
  struct Case {
    std::string in, out;
  };
  // The largest double is about 1.8e308, so 2.5e308 turns into null and 1e308 stays. A number too
  // small, such as 1e-400, is left alone, as are 400 digits after a decimal point, while the same
  // digits as an integer overflow. In the string case the escaped quotes and the final double
  // backslash must be followed exactly, or the guard would misjudge where the string ends.
  const Case cases[] = {
      {"[1e400,-1e400,1E+309,2.5e308]", "[null,null,null,null]"},
      {"[1e-400,1.5,-0,12,1e308,18446744073709551616]", "[1e-400,1.5,-0,12,1e308,18446744073709551616]"},
      {"[" + digits400 + ",0." + digits400 + "]", "[null,0." + digits400 + "]"},
      {R"(["1e400 \"1e400\" \\",1e400,{"k":1e999}])", R"(["1e400 \"1e400\" \\",null,{"k":null}])"},
      {"1e400", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(guard_numbers(c.in), c.out);
    // Pieces of one byte cut every number and escape at every place, so the guard has to carry its
    // state from one feed to the next. It can judge a number only once it has ended, which is why
    // finish is needed: in the bare "1e400" nothing follows to close it.
    for (size_t piece : {1, 2, 3}) {
      NumberGuard guard;
      std::string out;
      for (size_t at = 0; at < c.in.size(); at += piece) guard.feed(std::string_view(c.in).substr(at, piece), out);
      guard.finish(out);
      EXPECT_EQ(out, c.out) << "in pieces of " << piece;
    }
  }
  // A score too large to read is that field lost, not the dictionary.
  std::vector<YomitanTerm> terms = parse_term_bank(R"([["a","","","",1e400,["x"]]])");
  ASSERT_EQ(terms.size(), 1u);
  EXPECT_EQ(terms[0].glosses, std::vector<std::string>{"x"});
  // The format turns into null as well, and null reads as 0, so the message names format 0.
  EXPECT_EQ(test::error_of([] { parse_yomitan_index(R"({"format":1e400,"title":"T"})"); }),
            "Unsupported Yomitan dictionary format 0 — only format 3 is supported. Re-export the dictionary with a "
            "current Yomitan build.");
}

// A bank that is no JSON is told in the learner's words, not the parser's.
TEST(YomitanTerms, DamagedBanksInPlainWords) {
  struct Case {
    std::string text, error;
  };
  // Both texts are broken, but the wording separates a bank that simply stops from one with a
  // wrong byte inside. Bytes are counted from 1: the row and its comma take 24, so the o of oops
  // is byte 25.
  const Case cases[] = {
      {"[1,", "Failed to parse term bank: the bank ends in the middle of its JSON text: the file was cut short"},
      {R"([["a","","","",0,["x"]],oops])",
       "Failed to parse term bank: the bank is not valid JSON: it breaks off at byte 25 (the file is damaged)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(test::error_of([&] { parse_term_bank(c.text); }), c.error);
  }
  EXPECT_EQ(test::error_of([] { parse_yomitan_index("{\"format\":"); }),
            "Failed to parse index.json: index.json ends in the middle of its JSON text: the file was cut short");
}

// An index.json nested past the cap is refused while it is read: built whole, a title a hundred
// thousand arrays deep overflowed the stack when the value was copied.
TEST(YomitanIndex, NestingPastTheCapRefused) {
  // The enclosing object is a level too, so a depth of n arrays nests n + 1 levels. With the cap
  // at 128, 127 arrays just pass and 128 are refused.
  auto nested = [](size_t depth) {
    return R"({"format":3,"title":"T","extra":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_EQ(parse_yomitan_index(nested(shell::kJsonMaxDepth - 1)).title, "T");
  const std::string refused =
      "Failed to parse index.json: index.json nests its JSON more than 128 levels deep, which no dictionary file "
      "does (the file is damaged or made to stop the app)";
  EXPECT_EQ(test::error_of([&] { parse_yomitan_index(nested(shell::kJsonMaxDepth)); }), refused);
  EXPECT_EQ(test::error_of([&] { parse_yomitan_index(nested(100'000)); }), refused);
  // A frequency bank is read the same capped way.
  const std::string deep_bank = R"([["x","freq",)" + std::string(100'000, '[') + std::string(100'000, ']') + "]]";
  EXPECT_EQ(test::error_of([&] { parse_term_meta_bank(deep_bank); }),
            "Failed to parse term_meta_bank: the bank nests its JSON more than 128 levels deep, which no dictionary "
            "file does (the file is damaged or made to stop the app)");
}

TEST(YomitanDetect, CountsTermsThenMetaRows) {
  test::TempDir dir;
  testing::write_zip(dir / "terms.zip", {{"index.json", kIndex3},
                                         {"term_bank_1.json", R"([["a","","","",0,["x"]],["bad"]])"},
                                         {"term_bank_2.json", "not json"}});
  YomitanDetection d = detect_yomitan_languages((dir / "terms.zip").string());
  // Detection counts rows without judging them, so ["bad"] is included although the term parser
  // would drop it. The second bank is not JSON and adds nothing, but does not stop the detection.
  EXPECT_EQ(d.word_count, 2u);
  EXPECT_EQ(d.kind, "terms");
  EXPECT_EQ(d.detected_source_lang, "ja");
  testing::write_zip(dir / "freq.zip",
                     {{"index.json", kIndex3}, {"term_meta_bank_1.json", R"([["a","freq",1],["b","pitch",{}]])"}});
  // Without a term bank the meta rows decide the kind.
  EXPECT_EQ(detect_yomitan_languages((dir / "freq.zip").string()).kind, "frequency");
  testing::write_zip(dir / "empty.zip", {{"index.json", kIndex3}});
  EXPECT_EQ(test::error_of([&] { detect_yomitan_languages((dir / "empty.zip").string()); }),
            "Yomitan archive has no term definitions or frequency data");
  auto [idx, dict] = testing::stardict_idx_and_dict({{"w", "x"}});
  testing::write_zip(dir / "stardict.zip", {{"d.ifo", testing::ifo_text("B", 1, "m")}, {"d.idx", idx}});
  EXPECT_EQ(test::error_of([&] { detect_yomitan_languages((dir / "stardict.zip").string()); }),
            "archive has no index.json — not a Yomitan dictionary");
  // Blanks pack very small, so the cap has to apply to the unpacked size. Opening the source
  // succeeds, and the limit strikes only when the banks are read.
  testing::write_zip(dir / "huge.zip", {{"index.json", kIndex3}, {"term_bank_1.json", std::string(2 * kMiB, ' ')}});
  Limits small;
  small.yomitan_entry = kMiB;
  YomitanSource huge = open_yomitan_zip((dir / "huge.zip").string());
  EXPECT_EQ(test::error_of([&] { read_yomitan_banks(huge, kTermBank, small); }),
            "zip read term_bank_1.json: size limit of 1 MiB exceeded");
  fs::create_directories(dir / "folder");
  // The same cap holds for a plain folder, where the message names the full path instead of the
  // entry.
  test::write_file(dir / "folder/term_bank_1.json", std::string(2 * kMiB, ' '));
  EXPECT_EQ(test::error_of([&] { read_yomitan_banks(open_yomitan_zip((dir / "folder").string()), kTermBank, small); }),
            "read " + (dir / "folder/term_bank_1.json").string() + ": size limit of 1 MiB exceeded");
}

// Word lookup cannot read back a value over 16 MiB: a row that would make one is refused while
// the bank is read, whether its text or its structured content is what grows, and the rows
// before it have been handed over.
TEST(YomitanTerms, RowTooLargeToStoreIsRefused) {
  const std::string first = R"([["small","","","",0,["x"]],)";
  std::string long_gloss = first;
  // The gloss has 16777217 letters, one more than 16 MiB.
  long_gloss.append(R"(["big","","","",0,[")").append((16 << 20) + 1, 'a').append(R"("]]])");
  std::string many_nodes = first;
  many_nodes.append(R"(["big","","","",0,[{"type":"structured-content","content":[)");
  // These 300,000 empty objects are less than 1 MB of JSON text, yet the row is refused. The
  // length of the text in the bank is therefore no measure for the check; what the row grows to
  // is.
  for (int i = 0; i < 300'000; ++i) many_nodes += i ? ",{}" : "{}";
  many_nodes += "]}]]]";
  for (const std::string& bank : {long_gloss, many_nodes}) {
    std::vector<std::string> seen;
    EXPECT_EQ(test::error_of([&] { for_each_term(bank, [&](YomitanTerm& t) { seen.push_back(t.term); }); }),
              "The entry 'big' is larger than 16 MiB, the most one dictionary entry may hold. Nothing was installed.");
    // The row before the large one has already reached the callback when the error comes. A caller
    // that stores rows as they arrive must undo them itself, or the message that nothing was
    // installed would be untrue.
    EXPECT_EQ(seen, std::vector<std::string>{"small"});
  }
}

TEST(YomitanFrequency, ValueForms) {
  struct Case {
    const char* json;
    std::optional<int64_t> rank;
    std::optional<std::string> display;
  };
  // A rank is an integer, or a string holding one with blanks around it. Fractions are not rounded
  // and even 3.0 gives nothing, as does "1,234". 9223372036854775808 is one past the largest int64
  // and is refused instead of wrapping. Inside an object the value must be a number, so "12" fails
  // there although a bare string passes, and a displayValue that is no string costs only the
  // display.
  const Case cases[] = {
      {"1200", 1200, {}},
      {R"(" 42 ")", 42, {}},
      {R"("-7")", -7, {}},
      {R"("1,234")", {}, {}},
      {R"("12.5")", {}, {}},
      {"12.5", {}, {}},
      {"3.0", {}, {}},
      {"9223372036854775808", {}, {}},
      {R"({"value":12,"displayValue":"12/345"})", 12, "12/345"},
      {R"({"value":"12"})", {}, {}},
      {R"({"value":5,"displayValue":5})", 5, {}},
      {"true", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = parse_frequency_value(Json::parse(c.json));
    EXPECT_EQ(got.has_value(), c.rank.has_value());
    // The check above has already reported a mismatch, and reading an empty optional would be
    // undefined.
    if (!got || !c.rank) continue;
    EXPECT_EQ(got->rank, *c.rank);
    EXPECT_EQ(got->display, c.display);
  }
  // Three of seven rows stay. The others have a reading but no frequency, are of the pitch kind,
  // have an empty term, or lack the value. The reading comes only from the object form, so the
  // bare 9 has none.
  std::vector<YomitanFrequency> rows = parse_term_meta_bank(R"([
    ["猫","freq",{"reading":"ねこ","frequency":7}],
    ["猫","freq",{"reading":"ねこ","frequency":{"value":7,"displayValue":"7★"}}],
    ["猫","freq",{"reading":"ねこ"}],
    ["猫","freq",9],
    ["猫","pitch",{"reading":"ねこ","pitches":[]}],
    ["","freq",1],
    ["x","freq"]
  ])");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].reading, "ねこ");
  EXPECT_EQ(rows[1].display, "7★");
  EXPECT_EQ(rows[2].reading, std::nullopt);
  EXPECT_EQ(rows[2].rank, 9);
}

}  // namespace
}  // namespace dictdata
