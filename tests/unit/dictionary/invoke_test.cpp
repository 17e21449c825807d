// Word lookup, the registry and the online translator as the front end meets them: varnook-invoke
// with a private data folder and its own resources (lemma packs), a Debian dictionary imported by
// the app itself, a JMdict-shaped file, and the translator as a stand-in on 127.0.0.1.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/db.h"
#include "dictionary_fixtures.h"
#include "japanese/fst_writer.h"
#include "shell/json.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "unit/shell/http_stand_in.h"

namespace dictionary {
namespace {

namespace fs = std::filesystem;
using shell::Json;

class Invoke : public ::testing::Test {
 protected:
  Invoke() {
    // A copy of the program beside its own resources folder, where the lemma packs live.
    fs::create_directories(bin());
    const fs::path exe = fs::path(VARNOOK_BINARY_DIR) / "varnook-invoke";
    std::error_code ec;
    fs::create_hard_link(exe, bin() / "varnook-invoke", ec);
    if (ec) fs::copy_file(exe, bin() / "varnook-invoke");
    fs::create_directories(bin() / "resources/lemmas");
    japanese::write_lemma_pack(bin() / "resources/lemmas", "en", {{"dogs", "dog"}, {"houses", "house"}});
    fs::create_directories(dir_ / "tmp");
  }
  fs::path bin() const { return dir_ / "bin"; }
  fs::path data() const { return dir_ / "data/com.tollenvaart.varnook"; }
  fs::path dictionaries() const { return data() / "dictionaries"; }

  // The result lines of the commands, run in one process, as compact JSON text:
  // {"ok":true,"v":...} or {"ok":false,"e":"..."}.
  std::vector<std::string> run(const std::vector<std::pair<std::string, Json>>& calls) {
    std::vector<std::string> argv{(bin() / "varnook-invoke").string()};
    for (const auto& [command, args] : calls) {
      argv.push_back(command);
      argv.push_back(args.dump());
    }
    const std::string out = test::run_program(
        argv,
        {"XDG_DATA_HOME=" + (dir_ / "data").string(), "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
         "HOME=" + dir_.path().string(), "TMPDIR=" + (dir_ / "tmp").string(), "TAVESH_GT_API_URL=" + translator_,
         "TAVESH_GT_WEB_URL=" + translator_, "TAVESH_RELEASE_BASE_URL=http://127.0.0.1:1"},
        test::kAnswerExits);
    std::vector<std::string> results;
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      Json line = shell::parse_json(out.substr(start, end - start));
      if (line.contains("ok")) results.push_back(shell::write_json(line));
    }
    return results;
  }
  std::string one(const std::string& command, const Json& args) {
    std::vector<std::string> results = run({{command, args}});
    return results.size() == 1 ? results[0] : "no answer";
  }
  static Json lookup(const std::string& word, const std::string& source, const std::string& target) {
    return Json{{"word", word}, {"sourceLang", source}, {"targetLang", target}};
  }
  // The application database, created and migrated as the app does when it is not there yet.
  std::shared_ptr<db::Pool> app_db() { return db::init_database(data()); }

  test::TempDir dir_;
  std::string translator_ = "http://127.0.0.1:1";
};

// The translator stand-in: one canned dictionary reply and speech bytes; remembers each query
// and the language pair it asked in ("sl>tl").
class Translator {
 public:
  Translator() {
    stand_in_.server().Get("/translate_a/single", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      queries_.push_back(req.get_param_value("q"));
      pairs_.push_back(req.get_param_value("sl") + ">" + req.get_param_value("tl"));
      res.set_content(R"([[["cosa rara"]],null])", "application/json");
    });
    stand_in_.server().Get("/translate_tts", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("ID3\0\xff", 5), "audio/mpeg");
    });
    url_ = stand_in_.start();
  }
  std::vector<std::string> queries() {
    std::lock_guard lock(mu_);
    return queries_;
  }
  std::vector<std::string> pairs() {
    std::lock_guard lock(mu_);
    return pairs_;
  }
  const std::string& url() const { return url_; }

 private:
  std::mutex mu_;
  std::vector<std::string> queries_;
  std::vector<std::string> pairs_;
  test::StandIn stand_in_;
  std::string url_;
};

TEST_F(Invoke, LookupInAnImportedDebianDictionary) {
  const std::string index = "/usr/share/dictd/freedict-eng-spa.index";
  ASSERT_TRUE(fs::exists(index)) << "scripts/install-deps installs dict-freedict-eng-spa";
  ASSERT_EQ(one("import_dictd_dictionary", {{"filePath", index}, {"sourceLang", "en"}, {"targetLang", "es"}}),
            R"({"ok":true,"v":null})");
  const std::string file = "en-es_freedict-eng-spa.sqlite";
  // The importer's file carries the case-folding index the lookup's query uses.
  auto conn = db::Connection::open_standalone(dictionaries() / file);
  EXPECT_EQ(conn->cached("SELECT count(*) FROM sqlite_schema WHERE name = 'idx_entries_lemma_nocase'").one<int64_t>(),
            1);
  // Row ids and pronunciations as the importer stored them (the lookup must hand them on).
  using Row = std::tuple<int64_t, std::string, std::optional<std::string>>;
  const Row dog = conn->cached("SELECT id, pos, ipa FROM entries WHERE lemma = 'dog'").one<Row>();
  const auto water = conn->cached("SELECT id FROM entries WHERE lemma = 'water' ORDER BY id").all<int64_t>();
  ASSERT_EQ(water.size(), 2u);
  conn.reset();

  testing::write_frequency_list(dictionaries() / "freq/en_list.sqlite",
                                {{"dog", std::nullopt, 700, std::nullopt}, {"water", std::nullopt, 90, "#90"}});
  testing::register_frequency_list(*app_db(), "en_list.sqlite", "en");

  Translator translator;
  translator_ = translator.url();
  const auto dog_json = [&](const std::string& word, const std::string& resolved) {
    return fmt::format(
        R"({{"ok":true,"v":{{"word":"{}",{}"entries":[{{"id":{},"lemma":"dog","pos":"{}","gender":null,"ipa":{},)"
        R"("senses":"[{{\"glosses\":[\"perro\"]}}]","etymology":null,"related":null,"frequency":{{"rank":700}}}}],"source":"offline"}}}})",
        word, resolved, std::get<0>(dog), std::get<1>(dog),
        std::get<2>(dog) ? "\"" + *std::get<2>(dog) + "\"" : "null");
  };
  const std::vector<std::string> got = run({
      {"load_lemma_table", {{"lang", "en"}}},
      {"lookup_word", lookup("dog", "en", "es")},
      {"lookup_word", lookup("Dogs", "en", "es")},
      {"lookup_word", lookup("WATER", "en", "es")},
      {"lookup_word", lookup("Zorblax", "en", "es")},
      {"lookup_word", {{"word", "Zorblax"}, {"sourceLang", "en"}, {"targetLang", "es"}, {"offlineOnly", true}}},
      {"lookup_word", {{"word", "dog"}, {"sourceLang", "en"}, {"targetLang", "es"}, {"dictId", "other.sqlite"}}},
  });
  ASSERT_EQ(got.size(), 7u);
  // A headword: keys in the record's order, the four optional texts null, no "resolved_lemma".
  EXPECT_EQ(got[1], dog_json("dog", ""));
  // An inflected form listed only under its lemma.
  EXPECT_EQ(got[2], dog_json("Dogs", R"("resolved_lemma":"dog",)"));
  // ASCII capitals fold; both entries in file order, each with the list's rank and display.
  Json w = shell::parse_json(got[3])["v"];
  ASSERT_EQ(w["entries"].size(), 2u);
  EXPECT_EQ(w["entries"][0]["id"], water[0]);
  EXPECT_EQ(w["entries"][1]["id"], water[1]);
  EXPECT_EQ(w["entries"][0]["frequency"].dump(), R"({"rank":90,"display":"#90"})");
  EXPECT_FALSE(w.contains("resolved_lemma"));
  // A miss goes to the translator, whose answer comes back as it is, marked online.
  EXPECT_EQ(
      got[4],
      R"({"ok":true,"v":{"word":"Zorblax","entries":[{"id":1,"lemma":"Zorblax","pos":"translation","gender":null,)"
      R"("ipa":null,"senses":"[{\"glosses\":[\"cosa rara\"]}]","etymology":null,"related":null}],"source":"online"}})");
  EXPECT_EQ(translator.queries(), (std::vector<std::string>{"Zorblax", "dog"}));
  EXPECT_EQ(got[5], R"({"ok":true,"v":{"word":"Zorblax","entries":[],"source":"offline"}})");
  // A dictionary id that is not registered: no file asked, so the translator answers.
  EXPECT_EQ(shell::parse_json(got[6])["v"]["source"], "online");

  // The translator down and the word missing: the empty offline answer, not an error.
  translator_ = "http://127.0.0.1:1";
  EXPECT_EQ(one("lookup_word", lookup("Zorblax", "en", "es")),
            R"({"ok":true,"v":{"word":"Zorblax","entries":[],"source":"offline"}})");
}

TEST_F(Invoke, JapaneseLookupWithJmdict) {
  // A JMdict-shaped file: readings in "ipa", and the pitch table loaded at start.
  testing::write_dictionary(dictionaries() / "jmdict-ja-en.sqlite",
                            {{1, "書く", "n", "しょ"}, {2, "書く", "v5k", "かく"}});
  auto jmdict = db::Connection::open_standalone(dictionaries() / "jmdict-ja-en.sqlite");
  jmdict->execute(
      "CREATE TABLE pitch (lemma TEXT NOT NULL, reading TEXT NOT NULL, mora_count INTEGER NOT NULL, positions TEXT "
      "NOT NULL); INSERT INTO pitch VALUES ('書く', 'かく', 2, '1');");
  jmdict.reset();
  test::write_file(dictionaries() / ".jmdict-ready", "2026-06-07\n");
  // Another Japanese dictionary, registered: JMdict still comes first.
  testing::write_dictionary(dictionaries() / "ja-en_other.sqlite", {{7, "書く", "verb", "カク"}});
  testing::register_dictionary(*app_db(), "ja-en_other.sqlite", "ja", "en", "Other");
  testing::write_frequency_list(dictionaries() / "freq/ja_list.sqlite",
                                {{"書く", std::nullopt, 5, std::nullopt}, {"書く", "カク", 900, "900"}});
  testing::register_frequency_list(*app_db(), "ja_list.sqlite", "ja");

  const auto entry = [](int id, const char* pos, const char* ipa, const char* extra) {
    return fmt::format(
        R"({{"id":{},"lemma":"書く","pos":"{}","gender":null,"ipa":"{}","senses":"[{{\"glosses\":[\"x\"]}}]",)"
        R"("etymology":null,"related":null{}}})",
        id, pos, ipa, extra);
  };
  const std::string kaku = R"(,"pitch":{"positions":[1],"mora_count":2},"frequency":{"rank":900,"display":"900"})";
  const std::vector<std::string> got = run({
      {"lookup_word", {{"word", "書く"}, {"sourceLang", "ja"}, {"targetLang", "en"}, {"reading", "カク"}}},
      {"lookup_word", {{"word", "書く"}, {"sourceLang", "ja"}, {"targetLang", "en"}, {"dictId", "__jmdict_ja_en"}}},
      {"list_dictionaries_for_pair", {{"sourceLang", "ja"}, {"targetLang", "de"}}},
  });
  ASSERT_EQ(got.size(), 3u);
  // The clicked reading first (JMdict's かく, then the other file's カク), then the rest.
  EXPECT_EQ(got[0], fmt::format(R"({{"ok":true,"v":{{"word":"書く","entries":[{},{},{}],"source":"offline"}}}})",
                                entry(2, "v5k", "かく", kaku.c_str()), entry(7, "verb", "カク", kaku.c_str()),
                                entry(1, "n", "しょ", R"(,"frequency":{"rank":5})")));
  // Only JMdict, in its own order, without a reading.
  EXPECT_EQ(got[1],
            fmt::format(R"({{"ok":true,"v":{{"word":"書く","entries":[{},{}],"source":"offline"}}}})",
                        entry(1, "n", "しょ", R"(,"frequency":{"rank":5})"), entry(2, "v5k", "かく", kaku.c_str())));
  EXPECT_EQ(got[2], R"({"ok":true,"v":[{"id":"__jmdict_ja_en","name":"JMdict","target_lang":"en"},)"
                    R"({"id":"ja-en_other.sqlite","name":"Other","target_lang":"en"}]})");
}

TEST_F(Invoke, RegistryInstallListDelete) {
  const fs::path prepared = dir_ / "prepared.sqlite";
  testing::write_dictionary(prepared, {{1, "Haus", "noun", std::nullopt}, {2, "Baum", "noun", std::nullopt}});
  db::Connection::open_standalone(prepared)->execute("INSERT INTO forms VALUES ('Häuser', 1, NULL)");

  const Json lookup_haus = {{"word", "haus"}, {"sourceLang", "de"}, {"targetLang", "en"}, {"offlineOnly", true}};
  // Lookups before the install and after the delete: what lookups keep of the registry follows it.
  const std::vector<std::string> got = run({
      {"lookup_word", lookup_haus},
      {"install_local_dictionary", {{"sourceLang", "de"}, {"targetLang", "en"}, {"localPath", prepared.string()}}},
      {"check_dict_installed", {{"sourceLang", "de"}, {"targetLang", "en"}}},
      {"list_installed_dicts", Json::object()},
      {"list_dictionaries_for_pair", {{"sourceLang", "de"}, {"targetLang", "en"}}},
      {"lookup_word", lookup_haus},
      {"delete_dictionary", {{"filename", "de-en.sqlite"}}},
      {"list_installed_dicts", Json::object()},
      {"check_dict_installed", {{"sourceLang", "de"}, {"targetLang", "en"}}},
      {"lookup_word", lookup_haus},
  });
  ASSERT_EQ(got.size(), 10u);
  const Json nothing_found = Json::array();
  EXPECT_EQ(shell::parse_json(got[0])["v"]["entries"], nothing_found);
  EXPECT_EQ(shell::parse_json(got[9])["v"]["entries"], nothing_found);
  const std::vector<std::string> rest(got.begin() + 1, got.end() - 1);
  EXPECT_EQ(rest[0], R"({"ok":true,"v":null})");
  EXPECT_EQ(rest[1], R"({"ok":true,"v":true})");
  Json row = shell::parse_json(rest[2])["v"][0];
  ASSERT_TRUE(row["installed_at"].is_number_integer());
  row.erase("installed_at");
  EXPECT_EQ(shell::write_json(row),
            fmt::format(R"({{"source_lang":"de","target_lang":"en","filename":"de-en.sqlite","entry_count":2,)"
                        R"("form_count":1,"file_size":{},"quality":"basic","book_name":null}})",
                        fs::file_size(prepared)));
  EXPECT_EQ(rest[3], R"({"ok":true,"v":[{"id":"de-en.sqlite","name":"de-en.sqlite","target_lang":"en"}]})");
  EXPECT_EQ(shell::parse_json(rest[4])["v"]["entries"][0]["lemma"], "Haus");
  EXPECT_EQ(rest[5], R"({"ok":true,"v":null})");
  EXPECT_EQ(rest[6], R"({"ok":true,"v":[]})");
  EXPECT_EQ(rest[7], R"({"ok":true,"v":false})");
  EXPECT_FALSE(fs::exists(dictionaries() / "de-en.sqlite"));
}

TEST_F(Invoke, HostileCodesAndNamesChangeNothing) {
  const fs::path prepared = dir_ / "prepared.sqlite";
  testing::write_dictionary(prepared, {{1, "Haus", "noun", std::nullopt}});
  std::vector<std::pair<std::string, Json>> calls;
  std::vector<std::string> want;
  for (const char* code : {"../x", "de/en", "a/b", "..", ""}) {
    calls.push_back(
        {"install_local_dictionary", {{"sourceLang", code}, {"targetLang", "en"}, {"localPath", prepared.string()}}});
    calls.push_back(
        {"install_local_dictionary", {{"sourceLang", "de"}, {"targetLang", code}, {"localPath", prepared.string()}}});
    const std::string error =
        shell::write_json(Json{{"ok", false}, {"e", fmt::format("invalid language code: {}", code)}});
    want.insert(want.end(), {error, error});
  }
  // Neither a FIFO (its open would wait for a writer for ever) nor an endless device is copied.
  const fs::path fifo = dir_ / "fifo.sqlite";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
    calls.push_back({"install_local_dictionary", {{"sourceLang", "de"}, {"targetLang", "en"}, {"localPath", path}}});
    want.push_back(R"({"ok":false,"e":"Failed to copy dictionary: not a regular file"})");
  }
  // The application database and a planted file beside the dictionaries folder survive.
  test::write_file(data() / "keep.sqlite", "keep");
  for (const char* name : {"../tavesh.db", "../keep.sqlite", "a/b", "..", ".", ""}) {
    calls.push_back({"delete_dictionary", {{"filename", name}}});
    calls.push_back({"delete_frequency_list", {{"filename", name}}});
    const std::string error = shell::write_json(Json{{"ok", false}, {"e", fmt::format("invalid file name: {}", name)}});
    want.insert(want.end(), {error, error});
  }
  calls.push_back({"list_installed_dicts", Json::object()});
  want.push_back(R"({"ok":true,"v":[]})");
  EXPECT_EQ(run(calls), want);

  EXPECT_TRUE(fs::exists(data() / "tavesh.db"));
  EXPECT_EQ(test::read_file(data() / "keep.sqlite"), "keep");
  // Nothing was written for a refused code: the folder holds only what the app made itself.
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(data()))
    if (e.is_regular_file() && e.path().extension() == ".sqlite") written.push_back(e.path().filename().string());
  EXPECT_EQ(written, std::vector<std::string>{"keep.sqlite"});
  EXPECT_FALSE(fs::exists(dir_ / "data/x-en.sqlite"));
}

// The word and the two languages are texts side by side; each reaches the translator in its place.
TEST_F(Invoke, OnlineLookupAsksForTheWordInItsPair) {
  Translator translator;
  translator_ = translator.url();
  EXPECT_EQ(
      one("online_lookup_word", lookup("Zorblax", "en", "es")),
      R"({"ok":true,"v":{"word":"Zorblax","entries":[{"id":1,"lemma":"Zorblax","pos":"translation","gender":null,)"
      R"("ipa":null,"senses":"[{\"glosses\":[\"cosa rara\"]}]","etymology":null,"related":null}],"source":"online"}})");
  EXPECT_EQ(translator.queries(), std::vector<std::string>{"Zorblax"});
  EXPECT_EQ(translator.pairs(), std::vector<std::string>{"en>es"});
}

TEST_F(Invoke, SpeechAudio) {
  Translator translator;
  translator_ = translator.url();
  EXPECT_EQ(one("get_tts_audio", {{"word", "école"}, {"lang", "fr"}}), R"({"ok":true,"v":[73,68,51,0,255]})");
  translator_ = "http://127.0.0.1:1";
  const std::string down = one("get_tts_audio", {{"word", "école"}, {"lang", "fr"}});
  EXPECT_TRUE(down.starts_with(R"({"ok":false,"e":"TTS network error: )")) << down;
}

}  // namespace
}  // namespace dictionary
