// The registry of installed dictionaries over a real application database and prepared files:
// what an install counts and registers, what a failed one leaves, the order of the choices for a
// language pair, and deletes of files that are already gone or never registered.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dictionary/dictionary.h"
#include "dictionary_fixtures.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace dictionary {
namespace {

namespace fs = std::filesystem;

class Registry : public ::testing::Test {
 protected:
  Registry() {
    paths_.data_dir = tmp_ / "data";
    pool_ = db::init_database(paths_.data_dir);
  }
  fs::path dictionaries() const { return paths_.data_dir / "dictionaries"; }
  void install(const std::string& source, const std::string& target, const fs::path& file) {
    install_local_dictionary(paths_, *pool_, conns_,
                             {.source_lang = source, .target_lang = target, .local_path = file.string()});
  }
  // source, target, filename, entry_count, form_count, quality, book_name of every row.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const InstalledDictRow& r : list_installed_dicts(*pool_))
      out.push_back(fmt::format("{} {} {} {} {} {} {}", r.source_lang, r.target_lang, r.filename, r.entry_count,
                                r.form_count, r.quality, r.book_name.value_or("null")));
    return out;
  }

  test::TempDir tmp_;
  shell::Paths paths_;
  std::shared_ptr<db::Pool> pool_;
  DictConnections conns_;
};

TEST_F(Registry, InstallCountsWhatThePreparedFileHolds) {
  const fs::path both = tmp_ / "both.sqlite";
  testing::write_dictionary(both, {{1, "Haus", "noun", std::nullopt}, {2, "Baum", "noun", std::nullopt}});
  db::Connection::open_standalone(both)->execute("INSERT INTO forms VALUES ('Häuser', 1, NULL)");
  const fs::path entries_only = tmp_ / "entries.sqlite";
  testing::write_dictionary(entries_only, {{1, "casa", "noun", std::nullopt}});
  db::Connection::open_standalone(entries_only)->execute("DROP TABLE forms");

  install("de", "en", both);
  install("pt-BR", "en", entries_only);  // codes kept as given
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"de en de-en.sqlite 2 1 basic null", "pt-BR en pt-BR-en.sqlite 1 0 basic null"}));
  EXPECT_EQ(list_installed_dicts(*pool_)[0].file_size, static_cast<int64_t>(fs::file_size(both)));
  // "pt-BR" is looked up as "pt", where nothing was registered.
  EXPECT_FALSE(check_dict_installed(*pool_, "pt-BR", "en"));
  EXPECT_TRUE(check_dict_installed(*pool_, "de", "en"));

  // Installing the pair again replaces file and row.
  const int64_t first_id =
      pool_->get()->cached("SELECT id FROM installed_dictionaries WHERE filename = 'de-en.sqlite'").one<int64_t>();
  install("de", "en", entries_only);
  EXPECT_EQ(rows()[0], "de en de-en.sqlite 1 0 basic null");
  EXPECT_GT(
      pool_->get()->cached("SELECT id FROM installed_dictionaries WHERE filename = 'de-en.sqlite'").one<int64_t>(),
      first_id);
}

// Whatever is refused, the pair keeps the dictionary it had, its registry row, and a folder with
// nothing else in it. The file is checked before it replaces anything: tables that lookup could
// read without end (a recursive view) or not at all never become the pair's dictionary.
TEST_F(Registry, RefusedInstallsLeaveThePairAsItWas) {
  const fs::path earlier = tmp_ / "earlier.sqlite";
  testing::write_dictionary(earlier, {{1, "alt", "noun", std::nullopt}});
  install("de", "en", earlier);
  const std::vector<std::string> registered = rows();

  const auto prepared = [&](const std::string& name, const std::string& schema) {
    fs::path file = tmp_ / name;
    db::Connection::open_standalone(file)->execute(schema);
    return file;
  };
  const std::string columns =
      "id INTEGER PRIMARY KEY, lemma TEXT, pos TEXT, gender TEXT, ipa TEXT, senses TEXT, "
      "etymology TEXT, related TEXT";
  const std::string kTooBig =
      "The dictionary holds an entry larger than 16 MiB, more than a lookup can read. Nothing was installed.";
  test::write_file(tmp_ / "notes.txt", std::string(4096, 'x'));
  test::write_file(tmp_ / "empty.sqlite", "");
  ASSERT_EQ(::mkfifo((tmp_ / "fifo.sqlite").c_str(), 0600), 0);
  struct Case {
    const char* name;
    fs::path file;
    std::string error;
  };
  const Case kCases[] = {
      {"Missing", tmp_ / "missing.sqlite", fmt::format("File not found: {}", (tmp_ / "missing.sqlite").string())},
      {"Fifo", tmp_ / "fifo.sqlite", "Failed to copy dictionary: not a regular file"},
      {"EndlessDevice", "/dev/zero", "Failed to copy dictionary: not a regular file"},
      {"NoDatabase", tmp_ / "notes.txt", "error returned from database: (code: 26) file is not a database"},
      {"NoEntries", tmp_ / "empty.sqlite", "no such table: entries"},
      {"RecursiveView",
       prepared("view.sqlite",
                "CREATE VIEW entries AS WITH RECURSIVE r(id, lemma, pos, gender, ipa, senses, etymology, related) AS "
                "(SELECT 1, 'a', 'n', NULL, NULL, '[]', NULL, NULL UNION ALL SELECT id + 1, lemma, pos, gender, ipa, "
                "senses, etymology, related FROM r) SELECT * FROM r"),
       "entries is a view, not a table"},
      {"ComputedColumn",
       prepared("computed.sqlite",
                "CREATE TABLE entries (id INTEGER PRIMARY KEY, lemma TEXT, pos TEXT, gender TEXT, ipa TEXT, "
                "senses TEXT AS (lemma || lemma) VIRTUAL, etymology TEXT, related TEXT)"),
       "table entries has a computed column senses"},
      {"MissingColumn", prepared("narrow.sqlite", "CREATE TABLE entries (id INTEGER PRIMARY KEY, lemma TEXT)"),
       "table entries has no column pos"},
      {"FormsAView", prepared("forms.sqlite", "CREATE TABLE entries (" + columns + "); CREATE VIEW forms AS SELECT 1"),
       "forms is a view, not a table"},
      // A value past what a lookup may read (18 MiB of text), in an entry or in a form.
      {"HugeSense",
       prepared("huge.sqlite", "CREATE TABLE entries (" + columns +
                                   "); INSERT INTO entries VALUES (1, 'a', 'n', NULL, NULL, '[]', NULL, NULL), "
                                   "(2, 'b', 'n', NULL, NULL, hex(zeroblob(9 * 1024 * 1024)), NULL, NULL)"),
       kTooBig},
      {"HugeForm",
       prepared("huge-form.sqlite", "CREATE TABLE entries (" + columns +
                                        "); CREATE TABLE forms (form TEXT, entry_id INTEGER, tags TEXT); "
                                        "INSERT INTO forms VALUES (hex(zeroblob(9 * 1024 * 1024)), 1, NULL)"),
       kTooBig},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::error_of([&] { install("de", "en", c.file); }), c.error);
    EXPECT_EQ(rows(), registered);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dictionaries())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"de-en.sqlite"});
    EXPECT_EQ(conns_.open_dict_pool(dictionaries() / "de-en.sqlite")
                  ->get()
                  ->cached("SELECT lemma FROM entries")
                  .one<std::string>(),
              "alt");
  }
}

// A file that reached the folder some other way (an older build, a copy by hand) is checked when
// lookup first opens it: the lookup fails at once with why, instead of reading without end.
TEST_F(Registry, AnIllFormedFileFailsItsOpenAtOnce) {
  fs::create_directories(dictionaries() / "freq");
  db::Connection::open_standalone(dictionaries() / "de-en.sqlite")
      ->execute(
          "CREATE VIEW entries AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
          "SELECT n AS id, 'a' AS lemma, 'n' AS pos, NULL AS gender, NULL AS ipa, 1 AS senses, NULL AS etymology, "
          "NULL AS related FROM r");
  db::Connection::open_standalone(dictionaries() / "freq/de_list.sqlite")
      ->execute("CREATE TABLE frequencies (term TEXT, reading TEXT, rank INTEGER AS (length(term)), display TEXT)");
  const std::string dict = (dictionaries() / "de-en.sqlite").string();
  const std::string freq = (dictionaries() / "freq/de_list.sqlite").string();
  EXPECT_EQ(test::error_of([&] { conns_.open_dict_pool(dict); }),
            fmt::format("Failed to open dictionary {}: entries is a view, not a table", dict));
  EXPECT_EQ(test::error_of([&] { conns_.open_dict_pool(freq, DictFileKind::FrequencyList); }),
            fmt::format("Failed to open dictionary {}: table frequencies has a computed column rank", freq));
}

TEST_F(Registry, InstallOverAFileInUseServesTheNewOne) {
  const fs::path old_file = tmp_ / "old.sqlite";
  const fs::path new_file = tmp_ / "new.sqlite";
  testing::write_dictionary(old_file, {{1, "alt", "noun", std::nullopt}});
  testing::write_dictionary(new_file, {{1, "neu", "noun", std::nullopt}});
  install("de", "en", old_file);
  std::shared_ptr<db::Pool> held = conns_.open_dict_pool(dictionaries() / "de-en.sqlite");

  install("de", "en", new_file);
  std::shared_ptr<db::Pool> now = conns_.open_dict_pool(dictionaries() / "de-en.sqlite");
  EXPECT_NE(now, held);
  EXPECT_EQ(now->get()->cached("SELECT lemma FROM entries").one<std::string>(), "neu");
  // No side file is left beside it.
  for (const auto& e : fs::directory_iterator(dictionaries()))
    EXPECT_TRUE(e.path().filename() == "de-en.sqlite" || e.is_directory()) << e.path();
}

TEST_F(Registry, ChoicesForAPairPutTheTargetFirst) {
  testing::register_dictionary(*pool_, "ja-en.sqlite", "ja", "en");
  testing::register_dictionary(*pool_, "ja-de.sqlite", "ja", "de", "Wadoku");
  testing::register_dictionary(*pool_, "de-en.sqlite", "de", "en");
  const auto ids = [&](const std::string& source, const std::string& target) {
    std::vector<std::string> out;
    for (const DictChoice& c : list_dictionaries_for_pair(paths_, *pool_, source, target))
      out.push_back(c.id + "/" + c.name + "/" + c.target_lang);
    return out;
  };
  EXPECT_EQ(ids("ja", "de"), (std::vector<std::string>{"ja-de.sqlite/Wadoku/de", "ja-en.sqlite/ja-en.sqlite/en"}));
  test::write_file(dictionaries() / ".jmdict-ready", "2026-06-07");
  EXPECT_EQ(ids("ja", "de"), (std::vector<std::string>{"ja-de.sqlite/Wadoku/de", "__jmdict_ja_en/JMdict/en",
                                                       "ja-en.sqlite/ja-en.sqlite/en"}));
  EXPECT_EQ(ids("ja", "en"), (std::vector<std::string>{"__jmdict_ja_en/JMdict/en", "ja-en.sqlite/ja-en.sqlite/en",
                                                       "ja-de.sqlite/Wadoku/de"}));
  // A marker of another dataset is no installed JMdict.
  test::write_file(dictionaries() / ".jmdict-ready", "2025-01-01");
  EXPECT_EQ(ids("ja", "en").front(), "ja-en.sqlite/ja-en.sqlite/en");
  EXPECT_TRUE(ids("fr", "en").empty());
}

TEST_F(Registry, DeletesToleratePartsAlreadyGone) {
  // Registered, file already gone: the row goes.
  testing::register_dictionary(*pool_, "de-en.sqlite", "de", "en");
  delete_dictionary(paths_, *pool_, conns_, "de-en.sqlite");
  EXPECT_TRUE(rows().empty());
  // Not registered, file present: the file goes.
  testing::write_dictionary(dictionaries() / "stray.sqlite", {{1, "x", "n", std::nullopt}});
  conns_.open_dict_pool(dictionaries() / "stray.sqlite");
  delete_dictionary(paths_, *pool_, conns_, "stray.sqlite");
  EXPECT_FALSE(fs::exists(dictionaries() / "stray.sqlite"));
  // A frequency list: file and row.
  testing::write_frequency_list(dictionaries() / "freq/de_list.sqlite", {{"x", std::nullopt, 1, std::nullopt}});
  testing::register_frequency_list(*pool_, "de_list.sqlite", "de");
  ASSERT_EQ(list_frequency_lists(*pool_).size(), 1u);
  delete_frequency_list(paths_, *pool_, conns_, "de_list.sqlite");
  EXPECT_TRUE(list_frequency_lists(*pool_).empty());
  EXPECT_FALSE(fs::exists(dictionaries() / "freq/de_list.sqlite"));
}

// The copies of its sources an import kept go with a dictionary, unless a dictionary of the same
// name for another pair keeps its own there; one without a name leaves the others' folders alone.
TEST_F(Registry, ADeleteTakesTheSourceCopiesAlongUnlessShared) {
  const fs::path media = dictionaries() / "stardict" / "Shared Book";
  test::write_file(media / "a.ifo", "a");
  test::write_file(dictionaries() / "stardict" / "Other" / "b.ifo", "b");
  testing::register_dictionary(*pool_, "de-en.sqlite", "de", "en", "Shared Book");
  testing::register_dictionary(*pool_, "de-fr.sqlite", "de", "fr", "Shared Book");
  testing::register_dictionary(*pool_, "it-en.sqlite", "it", "en");

  delete_dictionary(paths_, *pool_, conns_, "it-en.sqlite");
  delete_dictionary(paths_, *pool_, conns_, "de-en.sqlite");
  EXPECT_TRUE(fs::exists(media / "a.ifo"));
  delete_dictionary(paths_, *pool_, conns_, "de-fr.sqlite");
  EXPECT_FALSE(fs::exists(media));
  EXPECT_TRUE(fs::exists(dictionaries() / "stardict" / "Other" / "b.ifo"));
}

// A process killed between a delete's row and its file leaves the file and the mark beside it;
// one killed before the row leaves the mark only. The next start finishes the first delete and
// forgets the second; a file without a mark (a failed install's) is not touched.
TEST_F(Registry, AStartFinishesTheDeletesAKillCutOff) {
  const fs::path freq = dictionaries() / "freq";
  struct Case {
    fs::path file;
    bool registered;
    bool marked;
    bool file_stays;
  };
  const std::vector<Case> cases = {
      {dictionaries() / "de-en.sqlite", false, true, false}, {dictionaries() / "fr-en.sqlite", true, true, true},
      {dictionaries() / "it-en.sqlite", false, false, true}, {freq / "de_list.sqlite", false, true, false},
      {freq / "fr_list.sqlite", true, true, true},
  };
  for (const Case& c : cases) {
    const std::string name = c.file.filename().string();
    if (c.file.parent_path() == freq) {
      testing::write_frequency_list(c.file, {{"x", std::nullopt, 1, std::nullopt}});
      if (c.registered) testing::register_frequency_list(*pool_, name, name.substr(0, 2));
    } else {
      testing::write_dictionary(c.file, {{1, "x", "n", std::nullopt}});
      if (c.registered) testing::register_dictionary(*pool_, name, name.substr(0, 2), "en");
    }
    if (c.marked) test::write_file(c.file.string() + ".deleting", "");
  }

  finish_interrupted_deletes(paths_, *pool_);

  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(c.file), c.file_stays) << c.file;
    EXPECT_FALSE(fs::exists(c.file.string() + ".deleting")) << c.file;
  }
  EXPECT_EQ(rows(), (std::vector<std::string>{"fr en fr-en.sqlite 0 0 imported null"}));
  EXPECT_EQ(list_frequency_lists(*pool_).size(), 1u);

  // A delete that runs to its end leaves no mark behind.
  delete_dictionary(paths_, *pool_, conns_, "fr-en.sqlite");
  delete_frequency_list(paths_, *pool_, conns_, "fr_list.sqlite");
  EXPECT_FALSE(fs::exists(dictionaries() / "fr-en.sqlite.deleting"));
  EXPECT_FALSE(fs::exists(freq / "fr_list.sqlite.deleting"));
  EXPECT_FALSE(fs::exists(dictionaries() / "fr-en.sqlite"));
}

}  // namespace
}  // namespace dictionary
