// KANJIDIC: the builder on a KANJIDIC2 excerpt, the reader's column decoding; pitch accent: the
// positions grammar, the JMdict table reader, and the process-wide map's life.

#include <sqlite3.h>
#include <cstdlib>

#include <gtest/gtest.h>

#include <thread>

#include "japanese/japanese.h"
#include "japanese/pitch_table.h"
#include "japanese_fixtures.h"
#include "shell/unicode.h"
#include "support/run_program.h"

namespace japanese {
namespace {

namespace fs = std::filesystem;

void exec_sql(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string text = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

constexpr const char* kExcerpt = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE kanjidic2 [
<!ELEMENT kanjidic2 (header,character*)>
]>
<kanjidic2>
<header><file_version>4</file_version></header>
<character>
<literal>日</literal>
<radical><rad_value rad_type="classical">72</rad_value><rad_value rad_type="nelson_c">72</rad_value></radical>
<misc><grade>1</grade><stroke_count>4</stroke_count><stroke_count>5</stroke_count><freq>1</freq><jlpt>4</jlpt></misc>
<reading_meaning><rmgroup>
<reading r_type="pinyin">ri4</reading><reading r_type="ja_on">ニチ</reading><reading r_type="ja_on">ジツ</reading>
<reading r_type="ja_kun">ひ</reading><reading r_type="ja_kun">-び</reading>
<meaning>day</meaning><meaning>sun</meaning><meaning m_lang="fr">jour</meaning>
</rmgroup><nanori>あ</nanori></reading_meaning>
</character>
<character>
<literal>本</literal>
<radical><rad_value rad_type="classical">75</rad_value></radical>
<misc><grade>1</grade><stroke_count>5</stroke_count><freq>10</freq><jlpt>4</jlpt></misc>
<reading_meaning><rmgroup><reading r_type="ja_on">ホン</reading><reading r_type="ja_kun">もと</reading>
<meaning>book</meaning><meaning>origin</meaning></rmgroup></reading_meaning>
</character>
<character>
<literal>丂</literal>
<radical><rad_value rad_type="classical">1</rad_value></radical>
<misc><stroke_count>2</stroke_count></misc>
</character>
</kanjidic2>
)";

constexpr const char* kRadicals =
    "# CJKRadicals excerpt\n1; 2F00; 4E00\n72; 2F47; 65E5\n72'; 2EDC; 65E5\n75; 2F4A; 6728\n";
constexpr const char* kUnicodeData =
    "2F00;KANGXI RADICAL ONE;So;0;ON;<compat> 4E00;;;;N;;;;;\n"
    "2F47;KANGXI RADICAL SUN;So;0;ON;<compat> 65E5;;;;N;;;;;\n"
    "2F4A;KANGXI RADICAL TREE;So;0;ON;<compat> 6728;;;;N;;;;;\n";

TEST(BuildKanjidic, BuildsTheTableFromAnExcerpt) {
  test::TempDir dir;
  test::write_file(dir / "kanjidic2.xml", kExcerpt);
  test::write_file(dir / "CJKRadicals.txt", kRadicals);
  test::write_file(dir / "UnicodeData.txt", kUnicodeData);
  const fs::path out = dir / "kanjidic2-ja.sqlite";
  test::run_program({BUILD_KANJIDIC, (dir / "kanjidic2.xml").string(), (dir / "CJKRadicals.txt").string(),
                     (dir / "UnicodeData.txt").string(), out.string()},
                    {});
  const KanjiMap map = query_kanjidic(out);
  ASSERT_EQ(map.size(), 3u);
  const KanjiRecord sun{"日", {"ニチ", "ジツ"}, {"ひ", "-び"}, {"day", "sun"}, 4, 1, 4, 1, 72, "日", "sun"};
  EXPECT_EQ(map.at("日"), sun);
  const KanjiRecord book{"本", {"ホン"}, {"もと"}, {"book", "origin"}, 4, 1, 5, 10, 75, "木", "tree"};
  EXPECT_EQ(map.at("本"), book);
  const KanjiRecord rare{"丂", {}, {}, {}, std::nullopt, std::nullopt, 2, std::nullopt, 1, "一", "one"};
  EXPECT_EQ(map.at("丂"), rare);
}

TEST(QueryKanjidic, DecodesListsAndOptionalsLeniently) {
  test::TempDir dir;
  const fs::path db = dir / "k.sqlite";
  exec_sql(
      db,
      "CREATE TABLE kanji (char TEXT, on_readings TEXT, kun_readings TEXT, meanings TEXT, jlpt, grade, "
      "stroke_count, freq, radical_number, radical_char, radical_meaning);"
      "INSERT INTO kanji VALUES ('日', '[\"ニチ\",\"ジツ\"]', '[]', 'オン', NULL, 1, 4, 'x', 72, NULL, 3);"
      "INSERT INTO kanji VALUES ('火', '[\"カ\"] x', '[1]', '{\"a\":1}', 4.5, NULL, NULL, NULL, NULL, '火', X'00');"
      "INSERT INTO kanji VALUES ('月', '[\"ガツ\"]', '[]', '[]', 3, NULL, NULL, NULL, NULL, NULL, NULL);");
  const KanjiMap map = query_kanjidic(db);
  ASSERT_EQ(map.size(), 3u);
  const KanjiRecord sun{"日", {"ニチ", "ジツ"}, {}, {},           std::nullopt, 1,
                        4,    std::nullopt,     72, std::nullopt, std::nullopt};
  EXPECT_EQ(map.at("日"), sun);
  // Trailing text, non-string items and an object all read as empty lists; a real, a blob: none.
  const KanjiRecord fire{"火",         {},           {},           {},   std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, "火", std::nullopt};
  EXPECT_EQ(map.at("火"), fire);
  EXPECT_EQ(map.at("月").on_readings, std::vector<std::string>{"ガツ"});  // the later row replaces
  EXPECT_EQ(map.at("月").jlpt, 3);
}

TEST(QueryKanjidic, FailuresNameTheirStep) {
  test::TempDir dir;
  const fs::path no_table = dir / "none.sqlite";
  exec_sql(no_table, "CREATE TABLE other (x);");
  try {
    query_kanjidic(no_table);
    FAIL();
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "query: no such table: kanji");
  }
  const fs::path null_char = dir / "null.sqlite";
  exec_sql(
      null_char,
      "CREATE TABLE kanji (char, on_readings, kun_readings, meanings, jlpt, grade, stroke_count, freq, "
      "radical_number, radical_char, radical_meaning); INSERT INTO kanji VALUES (NULL,'[]','[]','[]',1,1,1,1,1,1,1);");
  EXPECT_THROW(query_kanjidic(null_char), shell::Error);
  try {
    query_kanjidic(dir / "absent.sqlite");
    FAIL();
  } catch (const shell::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("open " + (dir / "absent.sqlite").string() + ": ", 0), 0u);
  }
}

TEST(PitchPositions, WholeNumbersUpTo255) {
  struct Case {
    const char* text;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {"0", {0}},  {"1,3", {1, 3}}, {"2,,x,4", {2, 4}}, {"+1", {1}}, {" 1", {}},
      {"256", {}}, {"-1", {}},      {"", {}},           {"+", {}},   {"007,255", {7, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pitch_positions(c.text), c.want) << c.text;
}

fs::path jmdict_with_pitch(const fs::path& dir) {
  fs::path db = dir / "jmdict-ja-en.sqlite";
  exec_sql(db,
           "CREATE TABLE entries (id INTEGER PRIMARY KEY, lemma TEXT);"
           "CREATE TABLE pitch (lemma TEXT, reading TEXT, mora_count INTEGER, positions TEXT);"
           "INSERT INTO pitch VALUES ('箸', 'はし', 2, '1');"
           "INSERT INTO pitch VALUES ('橋', 'はし', 2, '2,,x,4');"
           "INSERT INTO pitch VALUES ('端', 'はし', -3, '0');"
           "INSERT INTO pitch VALUES ('長い', 'ながい', 300, '+1');"
           "INSERT INTO pitch VALUES ('無', 'む', 1, ' 1,256,-1');"
           "INSERT INTO pitch VALUES ('雨', 'あめ', 2, '0');"
           "INSERT INTO pitch VALUES ('雨', 'あめ', 2, '1');");
  return db;
}

TEST(ReadPitchTable, ParsesRowsAndSkipsUnusableOnes) {
  test::TempDir dir;
  const auto map = read_pitch_table(jmdict_with_pitch(dir.path()));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 5u);
  EXPECT_EQ(map->at(pitch_key("箸", "はし")), (PitchEntry{{1}, 2}));
  EXPECT_EQ(map->at(pitch_key("橋", "はし")), (PitchEntry{{2, 4}, 2}));
  EXPECT_EQ(map->at(pitch_key("端", "はし")), (PitchEntry{{0}, 0}));
  EXPECT_EQ(map->at(pitch_key("長い", "ながい")), (PitchEntry{{1}, 255}));
  EXPECT_EQ(map->at(pitch_key("雨", "あめ")), (PitchEntry{{1}, 2}));  // the later row wins
  EXPECT_FALSE(map->count(pitch_key("無", "む")));
}

TEST(ReadPitchTable, AbsentFileTableOrUsableRowsGiveNone) {
  test::TempDir dir;
  EXPECT_FALSE(read_pitch_table(dir / "absent.sqlite"));
  exec_sql(dir / "no_pitch.sqlite", "CREATE TABLE entries (x);");
  EXPECT_FALSE(read_pitch_table(dir / "no_pitch.sqlite"));
  exec_sql(dir / "unusable.sqlite",
           "CREATE TABLE pitch (lemma, reading, mora_count, positions); INSERT INTO pitch VALUES ('a','b',1,'x');");
  EXPECT_FALSE(read_pitch_table(dir / "unusable.sqlite"));
  exec_sql(dir / "types.sqlite",
           "CREATE TABLE pitch (lemma, reading, mora_count, positions); INSERT INTO pitch VALUES ('a','b','1','1');");
  EXPECT_FALSE(read_pitch_table(dir / "types.sqlite"));
}

// The one test of the process-wide kanji map (each test runs in a process of its own). Naming
// the file reads nothing; the first lookup, or the start-up's background load, reads it once;
// lookups that come while it is read wait for the whole table, never answer from part of it.
TEST(KanjiMap, ReadOnceOnFirstUseWholeOrNotAtAll) {
  test::TempDir dir;
  const fs::path db = dir / "kanjidic2-ja.sqlite";
  EXPECT_TRUE(lookup_kanjis({"日"}).empty());  // no file named: nothing, and no failure
  use_kanjidic(db);
  // Rows written after naming are found: the name alone read nothing. Enough rows that the
  // read takes a while, the two asked for at the two ends of the table.
  std::string sql =
      "CREATE TABLE kanji (char TEXT NOT NULL, on_readings TEXT NOT NULL, kun_readings TEXT NOT NULL, meanings TEXT "
      "NOT NULL, jlpt INTEGER, grade INTEGER, stroke_count INTEGER, freq INTEGER, radical_number INTEGER, "
      "radical_char TEXT, radical_meaning TEXT); BEGIN;";
  std::string first, last;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 20'000; ++cp) {
    std::string c;
    shell::append_code_point(c, cp);
    if (first.empty()) first = c;
    last = c;
    sql += "INSERT INTO kanji VALUES ('" + c + "','[\"オン\"]','[\"くん\"]','[\"meaning\"]',1,2,3,4,5,NULL,NULL);";
  }
  exec_sql(db, sql + "COMMIT;");

  std::vector<std::thread> threads;
  std::vector<size_t> found(8);
  threads.emplace_back([] { load_kanjidic(); });
  for (size_t i = 0; i < found.size(); ++i)
    threads.emplace_back([&found, i, &first, &last] { found[i] = lookup_kanjis({first, last}).size(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(found, std::vector<size_t>(8, 2));

  // Read once: another name, or the file gone, changes nothing.
  fs::remove(db);
  use_kanjidic(dir / "other.sqlite");
  load_kanjidic();
  EXPECT_EQ(lookup_kanjis({last}).size(), 1u);
}

// A file that cannot be read leaves the map empty for good, with one line, and throws nowhere.
// The map is the process's once loaded, so this runs in a process of its own: another test of
// this binary may have loaded it already.
TEST(KanjiMap, UnreadableFileGivesAnEmptyMap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  test::write_file(dir / "kanjidic2-ja.sqlite", "not a database");
  EXPECT_EXIT(
      {
        use_kanjidic(dir / "kanjidic2-ja.sqlite");
        try {
          load_kanjidic();
        } catch (...) {
          std::exit(2);
        }
        std::exit(lookup_kanjis({"日"}).empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The one test of the process-wide map: absent until a load finds rows, then fixed for good.
TEST(PitchAccentMap, AbsentUntilLoadedThenNeverReplaced) {
  test::TempDir dir;
  EXPECT_EQ(pitch_accent_lookup("箸", "はし"), nullptr);
  load_pitch_accent(dir / "absent.sqlite");
  exec_sql(dir / "no_pitch.sqlite", "CREATE TABLE entries (x);");
  load_pitch_accent(dir / "no_pitch.sqlite");
  EXPECT_EQ(pitch_accent_lookup("箸", "はし"), nullptr);

  fs::create_directories(dir / "first");
  load_pitch_accent(jmdict_with_pitch(dir / "first"));
  const PitchEntry* hashi = pitch_accent_lookup("箸", "はし");
  ASSERT_NE(hashi, nullptr);
  EXPECT_EQ(*hashi, (PitchEntry{{1}, 2}));
  EXPECT_EQ(pitch_accent_lookup("箸", "ハシ"), nullptr);  // katakana readings miss
  EXPECT_EQ(pitch_accent_lookup("箸 ", "はし"), nullptr);

  const fs::path other = dir / "other.sqlite";
  exec_sql(other,
           "CREATE TABLE pitch (lemma, reading, mora_count, positions); INSERT INTO pitch VALUES ('箸','はし',2,'0');");
  load_pitch_accent(other);
  EXPECT_EQ(pitch_accent_lookup("箸", "はし")->positions, std::vector<uint8_t>{1});
}

}  // namespace
}  // namespace japanese
