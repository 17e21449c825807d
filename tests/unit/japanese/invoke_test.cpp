// The Japanese commands end to end through varnook-invoke, the way a user's app runs them: a
// copy of the program beside its own resources folder (lemma packs, KANJIDIC), a temporary
// XDG_DATA_HOME, and the stand-in release server for the UniDic download.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "japanese/japanese.h"
#include "japanese/unidic_release.h"
#include "japanese_fixtures.h"
#include "shell/json.h"
#include "support/run_program.h"
#include "unit/shell/http_stand_in.h"

namespace japanese {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary tree, and each call to run or results starts a new process.
// Only what is on disk carries over between calls, such as packs, dictionaries and saved words, so
// a test that needs a loaded lemma table must load it in the same call that uses it.
class Invoke : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    const fs::path exe = fs::path(VARNOOK_BINARY_DIR) / "varnook-invoke";
    std::error_code ec;
    // The error_code overload reports failure instead of throwing. A hard link cannot cross file
    // systems, so when the temporary folder is on another one the program is copied instead.
    fs::create_hard_link(exe, bin() / "varnook-invoke", ec);
    if (ec) fs::copy_file(exe, bin() / "varnook-invoke");
    fs::create_directories(resources() / "lemmas");
  }
  fs::path bin() const { return tmp_.path() / "bin"; }
  fs::path resources() const { return bin() / "resources"; }
  // Lies under the same xdg folder that run passes as XDG_DATA_HOME, so a dictionary a test puts
  // here is the one the program finds.
  fs::path dictionaries() const { return tmp_.path() / "xdg" / "com.tollenvaart.varnook" / "dictionaries"; }

  // Runs the commands in one process; one JSON value per output line.
  std::vector<shell::Json> run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    // After the program path the arguments alternate between a command name and its JSON argument,
    // so every command needs one, even if it is just {}.
    std::vector<std::string> argv{(bin() / "varnook-invoke").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("XDG_DATA_HOME=" + (tmp_.path() / "xdg").string());
    const std::string out = test::run_program(argv, env, test::kAnswerExits);
    std::vector<shell::Json> lines;
    size_t start = 0;
    // Only text closed by a newline is parsed: output of "a\nb" would give one line, and the
    // unfinished rest is dropped. Tests therefore check the number of answers before they index
    // them.
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(shell::parse_json(out.substr(start, nl - start)));
    return lines;
  }
  // The result lines only, as compact JSON text.
  std::vector<std::string> results(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    std::vector<std::string> out;
    // Event lines, such as download progress, have no "ok" key and are dropped here; failed
    // commands do have one and stay. A test that wants the events calls run instead.
    for (const auto& line : run(args, std::move(env)))
      if (line.contains("ok")) out.push_back(shell::write_json(line));
    return out;
  }

  test::TempDir tmp_;
};

TEST_F(Invoke, TokenizerWithoutDictionary) {
  // Only the non-empty single text reports the missing dictionary. An empty text gives an empty
  // list, and the batch commands still answer ok, with one empty list per text or with no lemmas
  // at all.
  EXPECT_EQ(
      results({"tokenize_japanese", R"({"text":"本"})", "tokenize_japanese", R"({"text":""})",
               "batch_tokenize_japanese", R"({"texts":["本","","猫"]})", "batch_lemmatize_japanese",
               R"({"words":["食べさせた"]})", "check_unidic_installed", "{}"}),
      (std::vector<std::string>{R"({"ok":false,"e":"UniDic dictionary not installed yet"})", R"({"ok":true,"v":[]})",
                                R"({"ok":true,"v":[[],[],[]]})", R"({"ok":true,"v":{}})", R"({"ok":true,"v":false})"}));
}

TEST_F(Invoke, TokenizerWithInstalledDictionary) {
  ja_test::install_mini_dictionary(dictionaries() / std::string(unidic_release::kFolder), /*ready=*/true);
  const auto got =
      results({"tokenize_japanese", R"({"text":"行かなかった 本を読む"})", "batch_lemmatize_words",
               R"({"words":["食べさせた","読む"],"lang":"ja"})", "has_lemma_table_loaded", R"({"lang":"ja"})"});
  ASSERT_EQ(got.size(), 3u);
  // Offsets count UTF-8 bytes, three for each of these characters. The first word has six
  // characters and spans 0 to 18; the space at 18 yields no token but still counts, so the next
  // one starts at 19.
  EXPECT_EQ(
      got[0],
      R"({"ok":true,"v":[{"surface":"行かなかった","lemma":"行く","reading":"いく","pos":"動詞","byteStart":0,"byteEnd":18,"surfaceReading":"いかなかった"},)"
      R"({"surface":"本","lemma":"本","reading":"ほん","pos":"名詞","byteStart":19,"byteEnd":22,"surfaceReading":"ほん"},)"
      R"({"surface":"を","lemma":"を","reading":"を","pos":"助詞","byteStart":22,"byteEnd":25,"surfaceReading":"を"},)"
      R"({"surface":"読む","lemma":"読む","reading":"よむ","pos":"動詞","byteStart":25,"byteEnd":31,"surfaceReading":"よむ"}]})");
  EXPECT_EQ(got[1], R"({"ok":true,"v":{"食べさせた":"食べる"}})");
  EXPECT_EQ(got[2], R"({"ok":true,"v":true})");
}

// An answer of megabytes leaves in pieces: each text's list must come out whole, in order, and
// the same as that text's answer alone.
TEST_F(Invoke, LongBatchAnswerComesOutWhole) {
  ja_test::install_mini_dictionary(dictionaries() / std::string(unidic_release::kFolder), /*ready=*/true);
  // Lines of sentences, so that a program argument (at most 128 KiB) asks for megabytes.
  std::vector<std::string> texts{"", "", ""};
  // The third text stays empty, so empty lists also fall between long ones. Twelve repeats give
  // 384 and 360 bytes of text; 110 copies of each come to about 84 KB of JSON, which fits in one
  // program argument.
  for (int i = 0; i < 12; ++i) {
    texts[0] += "行かなかった 本を読む\n";
    texts[1] += "猫が好き。食べさせた";
  }
  constexpr int kTexts = 330;
  shell::Json batch = shell::Json::array();
  for (int i = 0; i < kTexts; ++i) batch.push_back(texts[size_t(i) % texts.size()]);
  std::vector<std::string> args{"batch_tokenize_japanese", shell::write_json(shell::Json{{"texts", batch}})};
  for (const std::string& text : texts) {
    args.push_back("tokenize_japanese");
    args.push_back(shell::write_json(shell::Json{{"text", text}}));
  }
  // got[0] is the batch answer and got[1] to got[3] are the three texts alone, in the order of
  // texts; the loop below relies on that offset of one.
  const auto got = run(args);
  ASSERT_EQ(got.size(), 1 + texts.size());
  const std::string whole = shell::write_json(got[0]);
  // Guards the test itself: with an answer of 1 MiB or less the comparison could pass without a
  // long answer ever having been written.
  ASSERT_GT(whole.size(), size_t(1) << 20);
  // The expected text is put together from the single answers, written by the same write_json as
  // the batch, so that any difference lies in content or order and not in formatting.
  std::string want = "{\"ok\":true,\"v\":[";
  for (int i = 0; i < kTexts; ++i) {
    const shell::Json& alone = got[1 + size_t(i) % texts.size()];
    ASSERT_EQ(alone["ok"], true);
    if (i > 0) want += ',';
    want += shell::write_json(alone["v"]);
  }
  want += "]}";
  // EXPECT_EQ would print both strings on failure, megabytes of them; comparing inside EXPECT_TRUE
  // keeps the message to the two sizes.
  EXPECT_TRUE(whole == want) << "the batch answer differs from the texts' answers, " << whole.size()
                             << " bytes against " << want.size();
}

TEST_F(Invoke, LemmatizesEachLanguageWithAPack) {
  struct Case {
    const char* lang;
    std::map<std::string, std::string> pack;
    const char* words;
    const char* want;
  };
  // Words are lowercased and repeats merge, so "Casas" and "casas" share one key; "de", its own
  // lemma, is left out. Some answers are not pack entries: "perrito" leads to "perro", which the
  // pack has, while "son" gives "ser", which it lacks. The Ukrainian pack lemma carries a
  // combining accent (CC 81) that the answer must not show.
  const Case cases[] = {
      {"es",
       {{"casas", "casa"}, {"de", "de"}, {"perro", "perro"}},
       R"(["Casas","casas","de","Perrito","Son"])",
       R"({"casas":"casa","perrito":"perro","son":"ser"})"},
      {"de",
       {{"häuser", "haus"}, {"glücklich", "glücklich"}},
       R"(["Häuser","Glücklicherweise","Hast"])",
       R"({"glücklicherweise":"glücklich","hast":"haben","häuser":"haus"})"},
      {"en",
       {{"quick", "quick"}, {"houses", "house"}},
       R"(["Houses","quickly","went"])",
       R"({"houses":"house","quickly":"quick","went":"go"})"},
      {"fr",
       {{"lent", "lent"}, {"maisons", "maison"}},
       R"(["Maisons","lentement","sommes"])",
       R"({"lentement":"lent","maisons":"maison","sommes":"être"})"},
      {"it", {{"finale", "finale"}}, R"(["finalmente","era"])", R"({"era":"essere","finalmente":"finale"})"},
      {"pt-BR", {{"casas", "casa"}}, R"(["Casas","rapidamente"])", R"({"casas":"casa","rapidamente":"rápido"})"},
      {"no", {{"husene", "hus"}}, R"(["Husene","bilen"])", R"({"bilen":"bil","husene":"hus"})"},
      {"uk", {{"слова", "сло\xCC\x81во"}}, R"(["Слова","йду"])", R"({"йду":"іти","слова":"слово"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    // The pack is filed under the normalized code while the commands below get the code as written
    // in the case, so the program has to do the same mapping to find the file.
    ja_test::write_pack(resources() / "lemmas", normalize_lemma_lang(c.lang), c.pack);
    // Doubled braces are literal braces to fmt; only the single pair is filled in.
    const std::string lang = fmt::format(R"({{"lang":"{}"}})", c.lang);
    auto got = run({"load_lemma_table", lang, "batch_lemmatize_words",
                    fmt::format(R"({{"words":{},"lang":"{}"}})", c.words, c.lang)});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], shell::parse_json(R"({"ok":true,"v":null})"));
    // Key order is unspecified: compare as objects.
    EXPECT_EQ(nlohmann::json::parse(shell::write_json(got[1]["v"])), nlohmann::json::parse(c.want))
        << shell::write_json(got[1]);
  }
}

TEST_F(Invoke, LoadsCountAndRelease) {
  ja_test::write_pack(resources() / "lemmas", "nb", {{"bilen", "bil"}});
  // "no" and "nb" share one counted table: two loads make 2, the first release leaves 1 and the
  // table is still there, the second leaves 0 and it is gone. One release too many still answers
  // ok. Loading "sv", which has no pack, also succeeds but leaves nothing loaded.
  EXPECT_EQ(
      results({"load_lemma_table", R"({"lang":"no"})", "load_lemma_table", R"({"lang":"nb"})", "release_lemma_table",
               R"({"lang":"no"})", "has_lemma_table_loaded", R"({"lang":"nb"})", "release_lemma_table",
               R"({"lang":"nb"})", "has_lemma_table_loaded", R"({"lang":"no"})", "release_lemma_table",
               R"({"lang":"nb"})", "load_lemma_table", R"({"lang":"sv"})", "has_lemma_table_loaded",
               R"({"lang":"sv"})"}),
      (std::vector<std::string>{R"({"ok":true,"v":null})", R"({"ok":true,"v":null})", R"({"ok":true,"v":null})",
                                R"({"ok":true,"v":true})", R"({"ok":true,"v":null})", R"({"ok":true,"v":false})",
                                R"({"ok":true,"v":null})", R"({"ok":true,"v":null})", R"({"ok":true,"v":false})"}));
  // Unlike the absent "sv" pack, a pack whose files exist but cannot be parsed makes the load
  // fail, and the error names the file.
  test::write_file(resources() / "lemmas" / "fi.fst", "");
  test::write_file(resources() / "lemmas" / "fi.lemmas", "");
  const auto failed = results({"load_lemma_table", R"({"lang":"fi"})"});
  ASSERT_EQ(failed.size(), 1u);
  // The raw string needs the delimiter j because the message contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(failed[0], fmt::format(R"j({{"ok":false,"e":"fst parse {}: file too short (0 bytes)"}})j",
                                   (resources() / "lemmas" / "fi.fst").string()));
}

TEST_F(Invoke, VocabularySavesTheLemmaAndItsFormsThroughTheRealTables) {
  ja_test::write_pack(resources() / "lemmas", "es", {{"casa", "casa"}, {"casas", "casa"}});
  const auto lines = run({"load_lemma_table", R"({"lang":"es"})", "upsert_vocab_word",
                          R"({"word":"Casas","sourceLang":"es","targetLang":"en","status":1})",
                          "get_vocab_for_lang_pair", R"({"sourceLang":"es","targetLang":"en"})"});
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_TRUE(lines[2]["ok"].get<bool>()) << shell::write_json(lines[2]);
  ASSERT_EQ(lines[2]["v"].size(), 1u);
  EXPECT_EQ(lines[2]["v"][0]["word"], "casa");
  // The id is known only from the first run's answer, so this takes a second process; it also
  // shows that the word was stored on disk.
  const auto forms =
      run({"list_surface_forms_for_vocab", fmt::format(R"({{"vocabId":{}}})", lines[2]["v"][0]["id"].get<int64_t>())});
  ASSERT_EQ(forms.size(), 1u);
  std::vector<std::string> surfaces;
  for (const auto& f : forms[0]["v"]) surfaces.push_back(f["surface"].get<std::string>());
  EXPECT_EQ(surfaces, std::vector<std::string>{"casas"});  // the lemma's other forms
}

TEST_F(Invoke, LooksUpKanjiFromTheShippedDatabase) {
  // Asked before the database file exists: the lookup answers with an empty list, not an error.
  EXPECT_EQ(results({"lookup_kanjis", R"({"chars":["日"]})"}), std::vector<std::string>{R"({"ok":true,"v":[]})"});
  fs::create_directories(resources() / "dictionaries");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((resources() / "dictionaries" / "kanjidic2-ja.sqlite").c_str(), &db), SQLITE_OK);
  // Readings and meanings are stored as JSON text and must come back as real arrays. The second
  // row has NULL in two columns and an empty kun list, to tell null from [].
  ASSERT_EQ(
      sqlite3_exec(
          db,
          "CREATE TABLE kanji (char TEXT NOT NULL, on_readings TEXT NOT NULL, kun_readings TEXT NOT "
          "NULL, meanings TEXT NOT NULL, jlpt INTEGER, grade INTEGER, stroke_count INTEGER, freq "
          "INTEGER, radical_number INTEGER, radical_char TEXT, radical_meaning TEXT);"
          "INSERT INTO kanji VALUES ('日','[\"ニチ\",\"ジツ\"]','[\"ひ\"]','[\"day\",\"sun\"]',4,1,4,1,72,'日','sun');"
          "INSERT INTO kanji VALUES ('本','[\"ホン\"]','[]','[\"book\"]',NULL,1,5,10,75,NULL,'tree');",
          nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  const std::string sun =
      R"({"char":"日","on_readings":["ニチ","ジツ"],"kun_readings":["ひ"],"meanings":["day","sun"],"jlpt":4,"grade":1,"stroke_count":4,"freq":1,"radical_number":72,"radical_char":"日","radical_meaning":"sun"})";
  const std::string book =
      R"({"char":"本","on_readings":["ホン"],"kun_readings":[],"meanings":["book"],"jlpt":null,"grade":1,"stroke_count":5,"freq":10,"radical_number":75,"radical_char":null,"radical_meaning":"tree"})";
  // Answers follow the order of the request and keep repeats, so the first character appears
  // twice. "x" has no row and is skipped, and so is the two-character string, though each of its
  // characters has one.
  EXPECT_EQ(results({"lookup_kanjis", R"({"chars":["日","x","日","本"]})", "lookup_kanjis", R"({"chars":[]})",
                     "lookup_kanjis", R"({"chars":["日本"]})"}),
            (std::vector<std::string>{"{\"ok\":true,\"v\":[" + sun + "," + sun + "," + book + "]}",
                                      R"({"ok":true,"v":[]})", R"({"ok":true,"v":[]})"}));
}

// The data `make run` builds from Debian's packages into the build's resources folder: the app
// as built answers from it without any further step. Skipped until that data is built.
TEST(ShippedResources, AnswerFromTheBuiltData) {
  const fs::path resources = fs::path(VARNOOK_BINARY_DIR) / "resources";
  if (!fs::exists(resources / "dictionaries" / "kanjidic2-ja.sqlite") || !fs::exists(resources / "lemmas" / "de.fst"))
    GTEST_SKIP() << "KANJIDIC and the German lemma pack are not built in " << resources << " (make run builds them)";
  // Gives the program an empty data folder, so that the user's own data is neither read nor
  // changed.
  test::TempDir data;
  const std::string out = test::run_program(
      {std::string(VARNOOK_BINARY_DIR) + "/varnook-invoke", "lookup_kanjis", R"({"chars":["日"]})", "load_lemma_table",
       R"({"lang":"de"})", "batch_lemmatize_words", R"({"words":["Häusern","Kinder","und"],"lang":"de"})"},
      {"XDG_DATA_HOME=" + data.path().string()});
  std::vector<shell::Json> answers;
  for (size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    answers.push_back(shell::parse_json(out.substr(start, nl - start)));
  ASSERT_EQ(answers.size(), 3u) << out;
  ASSERT_EQ(answers[0]["v"].size(), 1u) << out;
  const std::vector<std::string> meanings = answers[0]["v"][0]["meanings"];
  // The real data may list further meanings, so only the presence of this one is checked.
  EXPECT_NE(std::find(meanings.begin(), meanings.end(), "sun"), meanings.end()) << out;
  const std::map<std::string, std::string> lemmas = answers[2]["v"];
  // "und" is missing because it is its own lemma. Comparing as maps makes the key order
  // irrelevant.
  EXPECT_EQ(lemmas, (std::map<std::string, std::string>{{"häusern", "haus"}, {"kinder", "kind"}})) << out;
}

// Adds a local server for the archive. The order matters: SetUp starts the server, the test then
// writes archive.zip and takes its digest, and only after that may it run the download with
// env(digest).
class InvokeDownload : public Invoke {
 protected:
  void SetUp() override {
    Invoke::SetUp();
    server_.server().Get(std::string(unidic_release::kReleasePath),
                         [this](const httplib::Request&, httplib::Response& res) {
                           // The file is read when the request comes in, not when the handler is
                           // registered, so a test can write its archive after SetUp.
                           res.set_content(test::read_file(tmp_.path() / "archive.zip"), "application/zip");
                         });
    base_ = server_.start();
  }
  std::vector<std::string> env(const std::string& digest) const {
    return {"TAVESH_GITHUB_DOWNLOAD_URL=" + base_, "TAVESH_TEST_HOOKS=1", "TAVESH_TEST_UNIDIC_SHA256=" + digest};
  }
  test::StandIn server_;
  std::string base_;
};

std::string zip_folder(const fs::path& zip_path, const std::vector<ja_test::ZipEntry>& entries) {
  ja_test::write_zip(zip_path, entries);
  return ja_test::sha256_file(zip_path);
}

TEST_F(InvokeDownload, InstallsFromTheStandInAndTokenizesInTheSameRun) {
  std::vector<ja_test::ZipEntry> entries;
  for (const auto& f : fs::directory_iterator(UNIDIC_MINI_DIR))
    entries.push_back(
        {std::string(unidic_release::kFolder) + "/" + f.path().filename().string(), test::read_file(f.path())});
  const std::string digest = zip_folder(tmp_.path() / "archive.zip", entries);
  // All three commands share one process, so the tokenizer must pick up a dictionary that was
  // installed after the program started.
  const auto lines =
      run({"download_unidic", "{}", "tokenize_japanese", R"({"text":"食べさせた"})", "check_unidic_installed", "{}"},
          env(digest));
  // The number of progress events is not fixed, so lines are counted from the end: the final
  // event, then the three results. Five lines mean that at least one other line came before the
  // final event.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(
      shell::write_json(lines[lines.size() - 4]),
      R"({"event":"unidic-download-progress","payload":{"phase":"done","percent":100,"downloaded_mb":0,"total_mb":0}})");
  EXPECT_EQ(shell::write_json(lines[lines.size() - 3]), R"({"ok":true,"v":null})");
  EXPECT_EQ(
      shell::write_json(lines[lines.size() - 2]),
      R"({"ok":true,"v":[{"surface":"食べさせた","lemma":"食べる","reading":"たべる","pos":"動詞","byteStart":0,"byteEnd":15,"surfaceReading":"たべさせた"}]})");
  EXPECT_EQ(shell::write_json(lines.back()), R"({"ok":true,"v":true})");
}

TEST_F(InvokeDownload, UnsafeArchiveFailsAndLeavesTheDictionaryUninstalled) {
  // The digest matches the archive, so the failure comes from the entry's path. Entries count from
  // 0, which makes the second one "entry 1".
  const std::string digest =
      zip_folder(tmp_.path() / "archive.zip", {{"unidic-cwj-3.1.1/dicrc", "x"}, {"unidic-cwj-3.1.1/../../evil", "y"}});
  EXPECT_EQ(results({"download_unidic", "{}", "check_unidic_installed", "{}"}, env(digest)),
            (std::vector<std::string>{R"({"ok":false,"e":"entry 1 has an unsafe path"})", R"({"ok":true,"v":false})"}));
  // Two steps up from the entry's folder lead to a different place depending on where unpacking
  // starts: from the dictionaries folder they end in its parent, from a folder inside it in
  // dictionaries itself. Both places are checked.
  EXPECT_FALSE(fs::exists(dictionaries() / "evil"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "xdg" / "com.tollenvaart.varnook" / "evil"));
}

}  // namespace
}  // namespace japanese
