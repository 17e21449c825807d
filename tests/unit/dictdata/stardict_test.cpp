// StarDict files: the .ifo header, the index records, gzip forms, bounds, ZIP archives (with
// hostile entries) and the language detection.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "dict_fixtures.h"
#include "dictdata/stardict_files.h"

namespace dictdata {
namespace {

namespace fs = std::filesystem;

using testing::Article;

// Each test writes its input into a temporary directory or builds it in memory, runs one step of
// the StarDict reader on it, and compares the result or the exact error text, so rewording a
// message fails here too. The steps follow the path of an import: the .ifo header gives the book
// name and the offset width, the index is split with that width, its entries are checked against
// the size of the definitions, and detection draws on the name and the definitions together. An
// archive is unpacked first, into a folder that lives as long as the returned object. The tests
// share no state and can run in any order.
TEST(StarDictIfo, ReadsHeaderAndKeys) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    std::string book;
    uint64_t words;
    uint32_t bits;
  };
  // The header line is matched by its beginning, so a tail such as " v3" passes. Keys ignore case,
  // and only the first equals sign splits, so "BookName = spaced = value  " gives "spaced = value"
  // with the outer blanks gone. A number must parse as a whole: "12a" gives the default 0, not 12,
  // and "-64" leaves the offset width at 32.
  const Case cases[] = {
      {"Crlf", "StarDict's dict ifo file\r\nbookname=A\r\nwordcount=3\r\n", "A", 3, 32},
      {"HeaderWithTail", "StarDict's dict ifo file v3\nBookName = spaced = value  \n", "spaced = value", 0, 32},
      {"LastKeyWins", "StarDict's dict ifo file\nbookname=first\nbookname=second\nidxoffsetbits=64\n", "second", 0, 64},
      {"BadNumbers", "StarDict's dict ifo file\nwordcount=12a\nidxoffsetbits=-64\n", "", 0, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "d.ifo", c.text);
    IfoInfo info = parse_ifo(dir / "d.ifo");
    EXPECT_EQ(info.book_name, c.book);
    EXPECT_EQ(info.word_count, c.words);
    EXPECT_EQ(info.idx_offset_bits, c.bits);
  }
  // The header has to start at the first byte. The three bytes of a UTF-8 byte order mark are
  // enough to make the file invalid, although the text after them is right.
  test::write_file(dir / "bom.ifo", "\xEF\xBB\xBFStarDict's dict ifo file\n");
  EXPECT_EQ(test::error_of([&] { parse_ifo(dir / "bom.ifo"); }), "Invalid .ifo file: missing StarDict header");
  EXPECT_EQ(test::error_of([&] { parse_ifo(dir / "missing.ifo"); }),
            "Failed to read .ifo file: No such file or directory (os error 2)");
}

TEST(StarDictIdx, ParsesRecordsAndStopsAtATruncatedOne) {
  // The definitions lie back to back, so each offset is the sum of the sizes before it: "1" at 0,
  // "22" at 1, the empty one at 3 and "4444" at 3.
  auto [idx, dict] = testing::stardict_idx_and_dict({{"a", "1"}, {"", "22"}, {"c", ""}, {"d", "4444"}});
  idx.resize(idx.size() - 2);  // the last record loses two bytes of its size
  std::vector<IdxEntry> entries = parse_idx_entries(idx, 32);
  // Four records went in. The one with an empty headword and the cut one both drop out without an
  // error.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].headword, "a");
  EXPECT_EQ(entries[1].headword, "c");  // the empty headword is skipped, the next read correctly
  EXPECT_EQ(entries[1].offset, 3u);
  EXPECT_EQ(entries[1].size, 0u);

  // With 64 offset bits only the offset grows to eight bytes, while the size stays at four. A
  // wrong step over the first record would spoil the second, so its offset 3 and size 2 prove the
  // width.
  auto [idx64, dict64] = testing::stardict_idx_and_dict({{"x", "abc"}, {"y", "de"}}, 64);
  std::vector<IdxEntry> wide = parse_idx_entries(idx64, 64);
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[1].offset, 3u);
  EXPECT_EQ(wide[1].size, 2u);
}

TEST(StarDictFiles, GzipIsToldByItsBytesAndBoundsAreChecked) {
  test::TempDir dir;
  // Names and contents contradict each other here: plain bytes under .gz, gzip under a bare .idx.
  // A reader that trusted the suffix would fail on both.
  test::write_file(dir / "plain.idx.gz", "plain");
  // Two gzip members in a row form one valid file. A reader that stops at the end of the first
  // would return just "packed".
  test::write_file(dir / "packed.idx", testing::gzip("packed") + testing::gzip(" twice"));
  EXPECT_EQ(read_idx_file(dir / "plain.idx.gz"), "plain");
  EXPECT_EQ(read_idx_file(dir / "packed.idx"), "packed twice");

  // Two MiB of one letter pack into a small file, so the limit has to count the bytes that come
  // out, not the size on disk.
  std::string big(2 * kMiB, 'x');
  test::write_file(dir / "bomb.dict.dz", testing::gzip(big));
  Limits small;
  small.inflated_file = kMiB;
  EXPECT_EQ(test::error_of([&] { read_dict_file(dir / "bomb.dict.dz", small); }),
            "Failed to decompress .dict.dz: size limit of 1 MiB exceeded");
  // Only what the index reaches is inflated, so the same file passes when little is needed.
  EXPECT_EQ(read_dict_file(dir / "bomb.dict.dz", small, 5), "xxxxx");
  EXPECT_EQ(read_dict_file(dir / "packed.idx", small, 4), "pack");
  // A gzip member ends in eight bytes of checksum and length. Cutting six leaves the compressed
  // text whole but the trailer short, and that alone must be an error.
  std::string cut = testing::gzip("some article text");
  test::write_file(dir / "cut.dict.dz", cut.substr(0, cut.size() - 6));
  EXPECT_EQ(test::error_of([&] { read_dict_file(dir / "cut.dict.dz"); }),
            "Failed to decompress .dict.dz: unexpected end of file");

  // The furthest byte is 4 + 6 = 10, so a size of 10 just fits and 9 is one short.
  std::vector<IdxEntry> entries = {{"a", 0, 4}, {"b", 4, 6}};
  EXPECT_NO_THROW(check_dict_bounds(entries, 10));
  EXPECT_EQ(test::error_of([&] { check_dict_bounds(entries, 9); }),
            "Dictionary files are out of sync: .idx references bytes up to 10 but .dict is only 9 bytes. "
            "Re-download the dictionary so .ifo, .idx, and .dict are from the same build.");
}

TEST(StarDictFiles, CompanionsPreferThePlainForm) {
  test::TempDir dir;
  // Empty files will do, because the finders go by name and do not look inside.
  for (const char* name : {"d.ifo", "d.idx", "d.idx.gz", "d.dict", "d.dict.dz"}) test::write_file(dir / name, "");
  EXPECT_EQ(find_idx_file(dir / "d.ifo"), dir / "d.idx");
  EXPECT_EQ(find_dict_file(dir / "d.ifo"), dir / "d.dict");
  // Companions must share the stem of the .ifo: d.idx lies in the same folder but does not serve
  // e.ifo.
  EXPECT_EQ(test::error_of([&] { find_idx_file(dir / "e.ifo"); }),
            "No .idx file found next to " + (dir / "e.ifo").string());
}

TEST(StarDictZip, UnpacksIntoAFolderOfItsOwn) {
  test::TempDir dir;
  auto [idx, dict] = testing::stardict_idx_and_dict({{"w", "x"}});
  std::string ifo = testing::ifo_text("B", 1, "m");
  // The order of the entries matters. By name or by depth top/e.ifo would come before
  // top/inner/d.ifo, so the expected choice shows that the order in the archive decides.
  testing::write_zip(dir / "sub.zip", {{"top/", ""},
                                       {"top/d.IFO", ifo},
                                       {"top/inner/d.ifo", ifo},
                                       {"top/inner/d.idx", idx},
                                       {"top/inner/d.dict", dict},
                                       {"top/e.ifo", ifo}});
  // The path is kept outside the block because the folder is deleted together with x. Whoever
  // reads the unpacked files has to keep that object alive meanwhile.
  fs::path folder;
  {
    ExtractedStarDict x = extract_stardict_zip((dir / "sub.zip").string());
    folder = x.folder.path();
    EXPECT_EQ(x.ifo, folder / "top/inner/d.ifo");  // ".IFO" does not count; the first .ifo wins
    EXPECT_TRUE(fs::exists(folder / "top/e.ifo"));
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST(StarDictZip, HostileArchivesFailOrAreSkipped) {
  test::TempDir dir;
  std::string ifo = testing::ifo_text("B", 0, "m");
  // The path goes one folder down and two up, so it ends outside the target. One such entry fails
  // the whole archive, even with a valid .ifo before it.
  testing::write_zip(dir / "slip.zip", {{"d.ifo", ifo}, {"a/../../escape.txt", "x"}});
  testing::write_zip(dir / "abs.zip", {{"/tmp/escape.txt", "x"}, {"d.ifo", ifo}});
  EXPECT_EQ(test::error_of([&] { extract_stardict_zip((dir / "slip.zip").string()); }),
            "Failed to extract archive: unsafe entry a/../../escape.txt");
  EXPECT_EQ(test::error_of([&] { extract_stardict_zip((dir / "abs.zip").string()); }),
            "Failed to extract archive: unsafe entry /tmp/escape.txt");

  // A link entry is skipped: nothing at its name, so nothing written through it either. A FIFO
  // entry never becomes a FIFO (the ZIP reader hands it over as an empty plain file).
  testing::write_zip(dir / "link.zip", {{"d.ifo", ifo}, {"out", "/etc", 0120777}, {"fifo", "", 010644}});
  {
    ExtractedStarDict x = extract_stardict_zip((dir / "link.zip").string());
    // symlink_status looks at the name itself. A check that follows links would report a dangling
    // link as absent and miss it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(x.folder.path() / "out")));
    fs::file_status fifo = fs::symlink_status(x.folder.path() / "fifo");
    EXPECT_TRUE(!fs::exists(fifo) || fs::is_regular_file(fifo));
    if (fs::is_regular_file(fifo)) {
      EXPECT_EQ(fs::file_size(x.folder.path() / "fifo"), 0u);
    }
  }

  testing::write_zip(dir / "bomb.zip", {{"d.ifo", ifo}, {"d.dict", std::string(2 * kMiB, 'z')}});
  Limits small;
  small.zip_entry = kMiB + 512;  // a cap worked out from a size is shown in whole MiB
  EXPECT_EQ(test::error_of([&] { extract_stardict_zip((dir / "bomb.zip").string(), small); }),
            "bomb.zip is too large to install: d.dict would unpack to more than 1 MiB, the most one file of a "
            "dictionary may take.");
  // The reset lifts the entry cap, so d.dict with its 2 MiB passes alone and the total is what
  // refuses it. The ratio floor is set to 8 MiB, above all that the archive holds.
  small = Limits{};
  small.zip_total = kMiB;
  small.ratio_floor = 8 * kMiB;
  EXPECT_EQ(test::error_of([&] { extract_stardict_zip((dir / "bomb.zip").string(), small); }),
            "bomb.zip is too large to install: its files would unpack to more than 1 MiB, the most a dictionary "
            "archive may take.");
  testing::write_zip(dir / "none.zip", {{"readme.txt", "x"}});
  EXPECT_EQ(test::error_of([&] { extract_stardict_zip((dir / "none.zip").string()); }),
            "no .ifo file inside this archive — not a StarDict dictionary");
  test::write_file(dir / "text.zip", "not a zip");
  EXPECT_EQ(test::error_of([&] { extract_stardict_zip((dir / "text.zip").string()); }),
            (dir / "text.zip").string() + " is not a readable .zip: Not a zip archive");
}

TEST(StarDictDetection, RefinesTheTargetFromTheDefinitionsScript) {
  test::TempDir dir;
  // Source and target guessed from the name; the Latin definitions keep en.
  fs::path ifo = testing::write_stardict(dir.path(), "a", "FreeDict English-German", {{"house", "Haus"}}, "m");
  DetectedDictionary d = detect_stardict_impl(ifo);
  EXPECT_EQ(d.book_name, "FreeDict English-German");
  EXPECT_EQ(d.word_count, 1u);
  EXPECT_EQ(d.detected_source_lang, "en");
  EXPECT_EQ(d.detected_target_lang, "de");

  // The name alone gives de and nothing; the script of the definitions picks a code from it.
  const char* name = "Deutsch-Esperanto (de, en)";
  fs::path latin = testing::write_stardict(dir.path(), "b", name, {{"Haus", "house"}}, "m");
  // Both codes stand in the name, but de is already the source, so en is taken.
  EXPECT_EQ(detect_stardict_impl(latin).detected_target_lang, "en");
  fs::path cyrillic = testing::write_stardict(dir.path(), "r", name, {{"Haus", "дом"}}, "m");
  // Neither de nor en is written in Cyrillic, so the target stays empty rather than wrong.
  EXPECT_EQ(detect_stardict_impl(cyrillic).detected_target_lang, std::nullopt);
  EXPECT_EQ(refine_target_language("de en extra", {"de", std::nullopt}, ScriptClass::Latin),
            (LanguagePair{"de", "en"}));
  EXPECT_EQ(refine_target_language("de en extra", {"de", std::nullopt}, ScriptClass::Cyrillic),
            (LanguagePair{"de", std::nullopt}));
  // A target that already fits the script is kept, even where the name offers another code.
  EXPECT_EQ(refine_target_language("de en extra", {"de", "de"}, ScriptClass::Latin), (LanguagePair{"de", "de"}));
  // German does not fit Cyrillic definitions, so the target is replaced, here from a language's
  // full name instead of a code.
  EXPECT_EQ(refine_target_language("german-russian", {"de", "de"}, ScriptClass::Cyrillic), (LanguagePair{"de", "ru"}));

  // Each script has one definition of two letters, and Latin wins the tie. Counting bytes would
  // favour Cyrillic, whose letters take two each in UTF-8.
  fs::path tie = testing::write_stardict(dir.path(), "c", "x", {{"w", "ab"}, {"v", "жы"}}, "m");
  EXPECT_EQ(detect_definition_script(tie, 40), ScriptClass::Latin);
  // Digits, punctuation and markup carry no script. The letter b inside the tags must not count as
  // Latin.
  fs::path none = testing::write_stardict(dir.path(), "n", "x", {{"w", "123 <b>!</b>"}}, "m");
  EXPECT_EQ(detect_definition_script(none, 40), std::nullopt);

  // Without .idx and .dict the detection still answers from the .ifo.
  test::write_file(dir / "lone.ifo", testing::ifo_text("English-German", 7, ""));
  DetectedDictionary lone = detect_stardict_impl(dir / "lone.ifo");
  EXPECT_EQ(lone.word_count, 7u);
  EXPECT_EQ(lone.detected_target_lang, "de");
}

}  // namespace
}  // namespace dictdata
