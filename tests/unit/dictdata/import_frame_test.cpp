// The import frame: batches, progress, indexes, the registry row, and what a failure leaves.

#include <fstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/db.h"
#include "dict_fixtures.h"
#include "dictdata/import_frame.h"
#include "shell/leftovers.h"

namespace dictdata {
namespace {

namespace fs = std::filesystem;

struct RecordingConnections final : DictConnections {
  void forget_dict_pool(const std::filesystem::path& path) override { forgotten.push_back(path); }
  void registry_changed() override { ++registry_changes; }
  std::vector<std::filesystem::path> forgotten;
  int registry_changes = 0;
};

class Frame : public ::testing::Test {
 protected:
  Frame() : pool_(db::init_database(dir_ / "data")) { paths_.data_dir = dir_ / "data"; }

  ImportContext ctx() { return {paths_, events_, *pool_, conns_}; }

  // Rows "w0", "w1", ...; every fifth without pos and ipa.
  static DictImport rows(uint64_t total, std::string book = "Test Book") {
    DictImport dict;
    dict.source_lang = "de";
    dict.target_lang = "en";
    dict.book_name = std::move(book);
    dict.total = total;
    dict.row = [](uint64_t i, DictRow& row) {
      row.lemma = "w" + std::to_string(i);
      row.pos = i % 5 == 0 ? std::nullopt : std::optional<std::string>("n");
      row.ipa = i % 5 == 0 ? std::nullopt : std::optional<std::string>("/x/");
      row.senses = R"([{"glosses":["g"]}])";
    };
    return dict;
  }

  int64_t count_in(const fs::path& file, const std::string& sql) {
    auto conn = db::Connection::open_standalone(file);
    return conn->cached(sql).one<int64_t>();
  }

  std::vector<std::string> dictionary_files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(paths_.data_dir / "dictionaries")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
  shell::Paths paths_;
  std::shared_ptr<db::Pool> pool_;
  test::RecordingEmitter events_;
  RecordingConnections conns_;
};

TEST_F(Frame, ProgressStaysBelowFullUntilTheRowIsRegistered) {
  struct Case {
    const char* name;
    uint64_t total;
    std::vector<int64_t> percents;
  };
  const Case cases[] = {
      {"Uneven", 12'345, {41, 81, 100}},
      {"WholeBatches", 10'000, {50, 99, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingEmitter events;
    ImportContext context{paths_, events, *pool_, conns_};
    run_dict_import(context, rows(c.total, c.name));
    EXPECT_EQ(testing::percents(events), c.percents);
    EXPECT_EQ(events.events().back().second,
              fmt::format(R"({{"book_name":"{}","percent":100,"entries_processed":{},"total_entries":{}}})", c.name,
                          c.total, c.total));
    std::string file = imported_dict_file_name("de", "en", c.name);
    auto row = pool_->get()
                   ->cached(
                       "SELECT entry_count, quality, sha256, original_format, book_name, file_size FROM "
                       "installed_dictionaries WHERE filename = ?")
                   .one<std::tuple<int64_t, std::string, std::string, std::string, std::string, int64_t>>(file);
    EXPECT_EQ(std::get<0>(row), static_cast<int64_t>(c.total));
    EXPECT_EQ(std::get<1>(row), "imported");
    EXPECT_EQ(std::get<2>(row), "");
    EXPECT_EQ(std::get<3>(row), "sqlite");
    EXPECT_EQ(std::get<4>(row), c.name);
    fs::path path = paths_.data_dir / "dictionaries" / file;
    EXPECT_EQ(std::get<5>(row), static_cast<int64_t>(fs::file_size(path)));
    EXPECT_EQ(count_in(path, "SELECT count(*) FROM entries"), static_cast<int64_t>(c.total));
    EXPECT_EQ(count_in(path, "SELECT count(*) FROM sqlite_master WHERE type = 'index'"), 5);
    EXPECT_EQ(count_in(path, "SELECT count(*) FROM forms"), 0);
  }
  fs::path path = paths_.data_dir / "dictionaries" / "de-en_uneven.sqlite";
  EXPECT_EQ(count_in(path, "SELECT count(*) FROM entries WHERE pos = 'other' AND ipa IS NULL"), 2469);
  EXPECT_EQ(count_in(path, "SELECT max(id) FROM entries"), 12'345);
}

TEST_F(Frame, NoEntriesInstallsNothing) {
  run_dict_import(ctx(), rows(2, "Empty"));
  try {
    run_dict_import(ctx(), rows(0, "Empty"));
    ADD_FAILURE() << "imported";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "No dictionary entries found in this file: nothing was installed");
  }
  EXPECT_EQ(count_in(paths_.data_dir / "dictionaries" / "de-en_empty.sqlite", "SELECT count(*) FROM entries"), 2);
  EXPECT_EQ(pool_->get()->cached("SELECT entry_count FROM installed_dictionaries").all<int64_t>(),
            std::vector<int64_t>{2});
  EXPECT_EQ(testing::percents(events_), std::vector<int64_t>{100});
}

TEST_F(Frame, AFailedRebuildLeavesTheEarlierDictionary) {
  run_dict_import(ctx(), rows(3));
  int64_t first_id = pool_->get()->cached("SELECT id FROM installed_dictionaries").one<int64_t>();

  DictImport broken = rows(12'345);
  auto normal = broken.row;
  broken.row = [normal](uint64_t i, DictRow& row) {
    normal(i, row);
    if (i == 7'500) row.senses = std::string(2000, 'x');
  };
  BuildHooks hooks;
  // The build lives in a work folder carrying this process's tag, so the next start sweeps it
  // away when the process is killed half-way.
  std::vector<std::string> building;
  hooks.on_open = [&](db::Connection& conn) {
    conn.set_length_limit(1000);
    for (const std::string& name : dictionary_files())
      if (name.starts_with("varnook-" + shell::process_tag() + "-"))
        building.push_back(name + (fs::exists(paths_.data_dir / "dictionaries" / name / "de-en_test_book.sqlite")
                                       ? " holds the build"
                                       : " is empty"));
  };
  try {
    run_dict_import(ctx(), broken, hooks);
    ADD_FAILURE() << "imported";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(),
                 "Insert failed for 'w7500': error returned from database: (code: 18) string or blob too big");
  }
  fs::path path = paths_.data_dir / "dictionaries" / "de-en_test_book.sqlite";
  EXPECT_EQ(count_in(path, "SELECT count(*) FROM entries"), 3);
  EXPECT_EQ(pool_->get()->cached("SELECT id FROM installed_dictionaries").one<int64_t>(), first_id);
  EXPECT_EQ(dictionary_files(), (std::vector<std::string>{"de-en_test_book.sqlite", "stardict"}));
  ASSERT_EQ(building.size(), 1u);
  EXPECT_TRUE(building[0].ends_with(" holds the build")) << building[0];

  // A successful re-import replaces the file and the row.
  run_dict_import(ctx(), rows(4));
  EXPECT_EQ(count_in(path, "SELECT count(*) FROM entries"), 4);
  EXPECT_GT(pool_->get()->cached("SELECT id FROM installed_dictionaries").one<int64_t>(), first_id);
  EXPECT_EQ(conns_.forgotten.back(), path);
  EXPECT_EQ(conns_.registry_changes, 2);  // the refused import registered nothing
}

// The media folder keeps copies of the sources of the dictionary's last import: a re-import from
// files named otherwise leaves no copies of the earlier ones beside them, but a dictionary of the
// same name for another pair shares the folder and keeps its own.
TEST_F(Frame, TheMediaFolderKeepsTheSourcesOfTheLastImport) {
  auto sources = [&](const std::string& folder, const std::vector<std::string>& names) {
    std::vector<fs::path> paths;
    fs::create_directories(dir_ / folder);
    for (const std::string& name : names) {
      std::ofstream(dir_ / folder / name) << name;
      paths.emplace_back(dir_ / folder / name);
    }
    return paths;
  };
  auto copies = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(paths_.data_dir / "dictionaries" / "stardict" / "Shared Book"))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  DictImport first = rows(2, "Shared Book");
  first.sources = sources("one", {"a.ifo", "a.idx"});
  run_dict_import(ctx(), first);
  EXPECT_EQ(copies(), (std::vector<std::string>{"a.idx", "a.ifo"}));

  DictImport again = rows(3, "Shared Book");
  again.sources = sources("two", {"b.ifo", "b.idx"});
  run_dict_import(ctx(), again);
  EXPECT_EQ(copies(), (std::vector<std::string>{"b.idx", "b.ifo"}));

  DictImport other_pair = rows(2, "Shared Book");
  other_pair.target_lang = "fr";
  other_pair.sources = sources("three", {"c.ifo"});
  run_dict_import(ctx(), other_pair);
  EXPECT_EQ(copies(), (std::vector<std::string>{"b.idx", "b.ifo", "c.ifo"}));
}

// Word lookup reads dictionary files refusing values over 16 MiB: a row with one would install a
// word whose every lookup fails. Whatever the value, the import is refused and leaves nothing.
TEST_F(Frame, RowTooLongToReadBackIsRefused) {
  const std::string long_value((16 << 20) + 1, 'x');
  for (int field = 0; field < 3; ++field) {
    DictImport dict = rows(6'000);
    auto normal = dict.row;
    dict.row = [&, normal](uint64_t i, DictRow& row) {
      normal(i, row);
      if (i != 5'500) return;
      if (field == 0) row.senses = long_value;
      if (field == 1) row.ipa = long_value;
      if (field == 2) row.lemma = "long " + long_value;
    };
    try {
      run_dict_import(ctx(), dict);
      ADD_FAILURE() << "imported";
    } catch (const shell::Error& e) {
      const std::string lemma = field == 2 ? "long " + std::string(55, 'x') + "…" : "w5500";
      EXPECT_EQ(e.what(),
                "The entry '" + lemma +
                    "' is larger than 16 MiB, the most one dictionary entry may hold. Nothing was installed.");
    }
  }
  EXPECT_EQ(dictionary_files(), std::vector<std::string>{});
  EXPECT_EQ(pool_->get()->cached("SELECT count(*) FROM installed_dictionaries").one<int64_t>(), 0);
}

// Rows are converted on several threads: each row keeps its own converted text and its place,
// and a conversion that fails fails the import with its own message, nothing installed.
TEST_F(Frame, ConvertedRowsKeepTheirPlace) {
  DictImport dict = rows(12'345);
  auto normal = dict.row;
  dict.row = [normal](uint64_t i, DictRow& row) {
    normal(i, row);
    row.source = std::to_string(i);
  };
  dict.convert = [](DictRow& row) { row.senses = R"([{"glosses":[")" + std::move(row.source) + R"("]}])"; };
  run_dict_import(ctx(), dict);
  fs::path path = paths_.data_dir / "dictionaries" / "de-en_test_book.sqlite";
  EXPECT_EQ(count_in(path,
                     "SELECT count(*) FROM entries WHERE senses = '[{\"glosses\":[\"' || (id - 1) || '\"]}]' AND "
                     "lemma = 'w' || (id - 1)"),
            12'345);

  dict.book_name = "Broken";
  dict.convert = [](DictRow& row) {
    if (row.source == "9000") throw shell::Error("cannot read the article of " + row.lemma);
  };
  try {
    run_dict_import(ctx(), dict);
    ADD_FAILURE() << "imported";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "cannot read the article of w9000");
  }
  EXPECT_FALSE(fs::exists(paths_.data_dir / "dictionaries" / "de-en_broken.sqlite"));
  EXPECT_EQ(pool_->get()->cached("SELECT count(*) FROM installed_dictionaries").one<int64_t>(), 1);
}

TEST_F(Frame, LanguagesAreNormalisedOrRefusedBeforeAnyFile) {
  DictImport pt = rows(1);
  pt.source_lang = "pt-BR";
  run_dict_import(ctx(), pt);
  EXPECT_EQ(
      pool_->get()->cached("SELECT source_lang || ' ' || filename FROM installed_dictionaries").one<std::string>(),
      "pt pt-en_test_book.sqlite");

  DictImport bad = rows(1);
  bad.target_lang = "../../x";
  try {
    run_dict_import(ctx(), bad);
    ADD_FAILURE() << "imported";
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "invalid language code: ../../x");
  }
  EXPECT_EQ(pool_->get()->cached("SELECT count(*) FROM installed_dictionaries").one<int64_t>(), 1);
}

// An index may name one article under many headwords; one that names it a hundred thousand
// times would write it as often. Rows carrying more than the cap in all are refused, nothing
// installed; under the cap the same rows install.
TEST_F(Frame, RowsCarryingMoreThanTheReadCapAreRefused) {
  struct Case {
    const char* name;
    uint64_t cap;
    bool refused;
  };
  // 3,000 rows of a 1,000-byte article each: about 3 MB in all.
  const Case cases[] = {{"Under", 4'000'000, false}, {"Over", 2'000'000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictImport dict = rows(3'000, c.name);
    dict.row = [](uint64_t i, DictRow& row) {
      row.lemma = "w" + std::to_string(i);
      row.source = std::string(1'000, 'a');
    };
    dict.convert = [](DictRow& row) { row.senses = R"([{"glosses":["a"]}])"; };
    dict.read_cap = c.cap;
    dict.source_bytes = 1'000;
    try {
      run_dict_import(ctx(), dict);
      EXPECT_FALSE(c.refused);
    } catch (const shell::Error& e) {
      EXPECT_TRUE(c.refused);
      EXPECT_STREQ(e.what(),
                   "The index lists the same articles over and over: its entries would copy more than 1 MiB of "
                   "article text out of 1000 bytes of data, more than a real dictionary ever does. Nothing was "
                   "installed.");
    }
  }
  EXPECT_EQ(dictionary_files(), (std::vector<std::string>{"de-en_under.sqlite", "stardict"}));
  EXPECT_EQ(pool_->get()->cached("SELECT filename FROM installed_dictionaries").all<std::string>(),
            std::vector<std::string>{"de-en_under.sqlite"});
}

// A disk that fills up while the file is built (here: the file's page limit, which SQLite reports
// as it does a full disk) is said in plain words, with the folder, and nothing is installed.
TEST_F(Frame, AFullDiskIsSaidPlainly) {
  BuildHooks hooks;
  hooks.on_open = [](db::Connection& conn) { conn.execute("PRAGMA max_page_count = 8"); };
  try {
    run_dict_import(ctx(), rows(6'000), hooks);
    ADD_FAILURE() << "imported";
  } catch (const shell::Error& e) {
    const std::string text = e.what();
    EXPECT_TRUE(text.starts_with("The temporary folder ") ||
                text.starts_with(fmt::format("The disk of {} is full", (paths_.data_dir / "dictionaries").string())))
        << text;
    EXPECT_TRUE(text.ends_with("Nothing was installed.")) << text;
    EXPECT_EQ(text.find("database or disk is full"), std::string::npos) << text;
  }
  EXPECT_EQ(pool_->get()->cached("SELECT count(*) FROM installed_dictionaries").one<int64_t>(), 0);
  EXPECT_FALSE(fs::exists(paths_.data_dir / "dictionaries" / "de-en_test_book.sqlite"));
}

// `forms` holds the keys that NOCASE on the headword would miss, and beside the key of a form
// written with an apostrophe inside, that key with the apostrophe, which lookup tells from the
// same letters without one.
TEST_F(Frame, FormsHoldTheKeysNocaseWouldMiss) {
  struct Case {
    const char* lemma;
    std::vector<std::string> other_forms;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"Ignis fatuus", {"Jack-o'-lantern"}, {"jackolantern", "jacko'lantern"}},
      {"o'clock", {"o'clock", "oclock"}, {"oclock"}},
      {"E-Mail", {"email"}, {"email"}},
      {"ID", {"id"}, {}},
  };
  DictImport dict = rows(cases.size(), "Forms");
  dict.row = [&cases](uint64_t i, DictRow& row) {
    row.lemma = cases[i].lemma;
    row.other_forms = cases[i].other_forms;
    row.senses = R"([{"glosses":["g"]}])";
  };
  run_dict_import(ctx(), dict);
  auto conn = db::Connection::open_standalone(paths_.data_dir / "dictionaries" / "de-en_forms.sqlite");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].lemma);
    EXPECT_EQ(conn->cached("SELECT form FROM forms WHERE entry_id = ? AND tags = 'headword' ORDER BY rowid")
                  .all<std::string>(static_cast<int64_t>(i + 1)),
              cases[i].keys);
  }
}

}  // namespace
}  // namespace dictdata
