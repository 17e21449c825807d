// The dictionary commands as the front end meets them, through varnook-invoke with a private
// data folder: detection then import of the two Debian dictionaries and of each fixture kind,
// hostile sources that must change nothing, and the downloads against a stand-in server.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "db/db.h"
#include "dict_fixtures.h"
#include "dictdata/dictdata.h"
#include "shell/json.h"
#include "shell/owned_fd.h"
#include "shell/unicode.h"
#include "support/run_program.h"
#include "unit/shell/http_stand_in.h"

namespace dictdata {
namespace {

namespace fs = std::filesystem;

using shell::Json;

// .syn records: each word, NUL, then the number of its .idx record (32-bit big-endian).
std::string syn_records(const std::vector<std::pair<std::string, uint32_t>>& words) {
  std::string syn;
  for (const auto& [word, record] : words) {
    syn += word;
    syn += '\0';
    for (int k = 3; k >= 0; --k) syn += static_cast<char>((record >> (8 * k)) & 0xFF);
  }
  return syn;
}

// A number as a dictd .index writes it: base64 digits, most significant first.
std::string dictd_number(uint64_t n) {
  constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[n % 64]);
    n /= 64;
  } while (n > 0);
  return out;
}

class Invoke : public ::testing::Test {
 protected:
  Invoke() { fs::create_directories(dir_ / "tmp"); }

  // Events and the result of one command.
  // NOLINTNEXTLINE(bugprone-exception-escape): its implicit moves move strings and JSON values, which never throw
  struct Answer {
    std::vector<Json> events;  // {"event":..., "payload":...}
    bool ok = false;
    Json value;
    std::string error;
  };
  Answer invoke(const std::string& command, const Json& args) {
    std::vector<std::string> env{"XDG_DATA_HOME=" + (dir_ / "data").string(),
                                 "XDG_CACHE_HOME=" + (dir_ / "cache").string(), "HOME=" + dir_.path().string(),
                                 "TMPDIR=" + (dir_ / "tmp").string(), "TAVESH_RELEASE_BASE_URL=" + release_};
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    std::string out = test::run_program({std::string(VARNOOK_BINARY_DIR) + "/varnook-invoke", command, args.dump()},
                                        env, test::kAnswerExits);
    Answer answer;
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      Json line = Json::parse(out.substr(start, end - start));
      if (line.contains("event")) {
        answer.events.push_back(line);
        continue;
      }
      answer.ok = line["ok"];
      if (answer.ok) answer.value = line["v"];
      else answer.error = line["e"];
    }
    return answer;
  }
  Json ok(const std::string& command, const Json& args) {
    Answer a = invoke(command, args);
    EXPECT_TRUE(a.ok) << command << ": " << a.error;
    return a.value;
  }

  // The lemmas of the entries an offline lookup of `word` shows, in order, a space between each.
  std::string lemmas_found(const std::string& word, const std::string& source, const std::string& target) {
    Json found =
        ok("lookup_word", {{"word", word}, {"sourceLang", source}, {"targetLang", target}, {"offlineOnly", true}});
    std::string lemmas;
    for (const Json& entry : found["entries"])
      lemmas += (lemmas.empty() ? "" : " ") + entry["lemma"].get<std::string>();
    return lemmas;
  }

  fs::path dictionaries() const { return dir_ / "data/com.tollenvaart.varnook/dictionaries"; }
  std::shared_ptr<db::Pool> app_db() { return db::Pool::open(dir_ / "data/com.tollenvaart.varnook/tavesh.db"); }
  std::unique_ptr<db::Connection> dict(const std::string& file) {
    return db::Connection::open_standalone(dictionaries() / file);
  }
  // Registry row of one file: entry_count, form_count, quality, source, target, book name.
  using Registered = std::tuple<int64_t, int64_t, std::string, std::string, std::string, std::string>;
  Registered registered(const std::string& file) {
    return app_db()
        ->get()
        ->cached(
            "SELECT entry_count, form_count, quality, source_lang, target_lang, book_name FROM "
            "installed_dictionaries WHERE filename = ?")
        .one<Registered>(file);
  }
  // The percents of the "dict-import-progress" events, in order; all but the last below 100.
  static std::vector<int64_t> import_percents(const Answer& a) {
    std::vector<int64_t> out;
    for (const Json& e : a.events) {
      EXPECT_EQ(e["event"], "dict-import-progress");
      out.push_back(e["payload"]["percent"]);
    }
    return out;
  }
  std::string senses_of(const std::string& file, const std::string& lemma) {
    return dict(file)->cached("SELECT senses FROM entries WHERE lemma = ? ORDER BY id").one<std::string>(lemma);
  }

  // `articles` (index word, article) as a dictd file, and as the StarDict file dictd2dic makes
  // of it (the articles of one word joined, a blank line between them), both imported; the answer
  // of the StarDict import, whose file is the dictd one's with "-sd".
  // Imports dictd files written from these (index word, article) pairs, in order, as `stem`.
  Answer import_dictd(const std::string& stem, const std::vector<std::pair<std::string, std::string>>& articles,
                      const std::string& source, const std::string& target) {
    std::string data, index;
    for (const auto& [headword, article] : articles) {
      index += headword + "\t" + dictd_number(data.size()) + "\t" + dictd_number(article.size()) + "\n";
      data += article;
    }
    test::write_file(dir_ / (stem + ".index"), index);
    test::write_file(dir_ / (stem + ".dict"), data);
    return invoke("import_dictd_dictionary",
                  {{"filePath", (dir_ / (stem + ".index")).string()}, {"sourceLang", source}, {"targetLang", target}});
  }
  Answer import_both_roads(const std::string& stem, const std::vector<std::pair<std::string, std::string>>& articles,
                           const std::string& source, const std::string& target) {
    std::string data, index;
    std::vector<testing::Article> joined;
    for (const auto& [headword, article] : articles) {
      index += headword + "\t" + dictd_number(data.size()) + "\t" + dictd_number(article.size()) + "\n";
      data += article;
      std::string body(shell::trim_white_space_end(article));
      if (!joined.empty() && joined.back().headword == headword) joined.back().body += "\n\n" + body;
      else joined.push_back({headword, body});
    }
    test::write_file(dir_ / "dictd" / (stem + ".index"), index);
    test::write_file(dir_ / "dictd" / (stem + ".dict"), data);
    const fs::path ifo = testing::write_stardict(dir_ / "stardict", stem, stem + "-sd", joined, "m");
    Json args = {{"sourceLang", source}, {"targetLang", target}};
    args["filePath"] = (dir_ / "dictd" / (stem + ".index")).string();
    EXPECT_TRUE(invoke("import_dictd_dictionary", args).ok);
    args.erase("filePath");
    args["ifoPath"] = ifo.string();
    return invoke("import_stardict_dictionary", args);
  }
  // Lemma, part of speech, gender, reading and senses of each row, in the file's order.
  std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> rows(
      const std::string& file) {
    return dict(file)
        ->cached("SELECT lemma, pos, coalesce(gender, ''), coalesce(ipa, ''), senses FROM entries ORDER BY id")
        .all<std::tuple<std::string, std::string, std::string, std::string, std::string>>();
  }

  test::TempDir dir_;
  std::string release_ = "http://127.0.0.1:1";
  std::vector<std::string> extra_env_;
};

// What the stand-in serves as the JMdict database, and the test hooks that pin its digest.
const std::string kJmdictGz = testing::gzip("db");
std::vector<std::string> jmdict_digest_env() {
  return {"TAVESH_TEST_HOOKS=1", "TAVESH_TEST_JMDICT_SHA256=" + testing::sha256_hex(kJmdictGz)};
}

TEST_F(Invoke, DebianDictdDictionary) {
  const std::string index = "/usr/share/dictd/freedict-eng-spa.index";
  ASSERT_TRUE(fs::exists(index)) << "scripts/install-deps installs dict-freedict-eng-spa";
  EXPECT_EQ(
      ok("detect_dictd_languages", {{"filePath", index}}).dump(),
      R"({"book_name":"freedict-eng-spa","word_count":5907,"detected_source_lang":"en","detected_target_lang":"es"})");
  Answer a = invoke("import_dictd_dictionary", {{"filePath", index}, {"sourceLang", "en"}, {"targetLang", "es"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(import_percents(a), (std::vector<int64_t>{85, 100}));
  EXPECT_EQ(a.events.back()["payload"].dump(),
            R"({"book_name":"freedict-eng-spa","percent":100,"entries_processed":5907,"total_entries":5907})");
  const std::string file = "en-es_freedict-eng-spa.sqlite";
  EXPECT_EQ(registered(file), (Registered{5907, 0, "imported", "en", "es", "freedict-eng-spa"}));
  auto conn = dict(file);
  // `forms` holds only the keys of headwords that NOCASE alone would not find ("sea-sick").
  EXPECT_EQ(conn->cached("SELECT count(*) FROM forms WHERE tags IS NOT 'headword'").one<int64_t>(), 0);
  auto rows = conn->cached("SELECT pos, ipa, senses FROM entries WHERE lemma = 'water' ORDER BY id")
                  .all<std::tuple<std::string, std::string, std::string>>();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0],
            (std::tuple<std::string, std::string, std::string>{"other", "/wˈɔːtə/", R"([{"glosses":["acuarela"]}])"}));
  EXPECT_EQ(std::get<2>(rows[1]), R"([{"glosses":["agua"]},{"glosses":["regar"]}])");
  EXPECT_EQ(senses_of(file, "dog"), R"([{"glosses":["perro"]}])");
  EXPECT_TRUE(fs::exists(dictionaries() / "stardict/freedict-eng-spa/freedict-eng-spa.dict.dz"));
}

// The index of one real dictionary beside the data of another (English-Spanish's index, the
// German-English articles, which reach far enough): refused, nothing kept.
TEST_F(Invoke, DebianDictdIndexBesideAnotherDictionarysData) {
  const std::string index = "/usr/share/dictd/freedict-eng-spa.index";
  const std::string data = "/usr/share/dictd/freedict-deu-eng.dict.dz";
  ASSERT_TRUE(fs::exists(index) && fs::exists(data)) << "scripts/install-deps installs both dictionaries";
  fs::create_directories(dir_ / "mixed");
  fs::copy_file(index, dir_ / "mixed/eng-spa.index");
  fs::copy_file(data, dir_ / "mixed/eng-spa.dict.dz");
  Answer a =
      invoke("import_dictd_dictionary",
             {{"filePath", (dir_ / "mixed/eng-spa.index").string()}, {"sourceLang", "en"}, {"targetLang", "es"}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(
      a.error.starts_with("The .dict file does not belong to this .index: the articles it holds are those of "
                          "other words (the one listed for '"))
      << a.error;
  EXPECT_TRUE(a.error.ends_with("). Nothing was installed.")) << a.error;
  EXPECT_TRUE(a.events.empty());
  EXPECT_EQ(app_db()->get()->cached("SELECT count(*) FROM installed_dictionaries").one<int64_t>(), 0);
  if (fs::exists(dictionaries())) {
    for (const auto& entry : fs::recursive_directory_iterator(dictionaries()))
      EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
}

TEST_F(Invoke, DebianStarDictDictionary) {
  const std::string ifo = "/usr/share/stardict/dic/XMLittre.ifo";
  ASSERT_TRUE(fs::exists(ifo)) << "scripts/install-deps installs stardict-xmlittre";
  EXPECT_EQ(ok("detect_stardict_languages", {{"ifoPath", ifo}}).dump(),
            R"({"book_name":"XMLittre","word_count":122910,"detected_source_lang":null,"detected_target_lang":null})");
  Answer a = invoke("import_stardict_dictionary", {{"ifoPath", ifo}, {"sourceLang", "fr"}, {"targetLang", "fr"}});
  ASSERT_TRUE(a.ok) << a.error;
  std::vector<int64_t> percents = import_percents(a);
  ASSERT_EQ(percents.size(), 25u);  // 24 batches of 5000, then the end
  EXPECT_EQ(percents[0], 4);
  EXPECT_EQ(percents[23], 98);
  EXPECT_EQ(percents[24], 100);
  const std::string file = "fr-fr_xmlittre.sqlite";
  EXPECT_EQ(registered(file), (Registered{122910, 0, "imported", "fr", "fr", "XMLittre"}));
  Json maison = Json::parse(senses_of(file, "MAISON"));
  ASSERT_EQ(maison.size(), 104u);
  // Its articles are Pango markup: text without the tags. The grammar line gives pronunciation
  // and part of speech, and each quotation is an example of the sense above it.
  EXPECT_EQ(maison[0]["glosses"][0], "1° Bâtiment servant de logis.");
  EXPECT_EQ(maison[0]["examples"].size(), 14u);
  EXPECT_EQ(Json::parse(senses_of(file, "CHIEN")).size(), 105u);
  EXPECT_EQ(dict(file)->cached("SELECT pos || ' ' || ipa FROM entries WHERE lemma = 'LIVRE'").one<std::string>(),
            "s. m. (li-vr')");
  // A pronunciation is no spelling to find a word by: "dans" is not DANSE, said "(dan-s')".
  Json dans = ok("lookup_word", {{"word", "dans"}, {"sourceLang", "fr"}, {"targetLang", "fr"}, {"offlineOnly", true}});
  ASSERT_EQ(dans["entries"].size(), 1u);
  EXPECT_EQ(dans["entries"][0]["lemma"], "DANS");
  // It files an article under its word without accents too ("LE" for lé, "THE" for thé) and numbers
  // homographs ("LE.1" for the article le, "DÉPOLI.2"): each entry shows the word as the article
  // writes it. Its index words with a comma are a word and its ending ("MUET, ETTE"): an ending
  // finds nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"le", "LE LE LÉ"},
      {"the", "THÉ"},
      {"ette", ""},
  };
  for (const auto& [word, lemmas] : cases) EXPECT_EQ(lemmas_found(word, "fr", "fr"), lemmas) << word;
  EXPECT_EQ(dict(file)->cached("SELECT count(*) FROM entries WHERE lemma = 'eau' COLLATE NOCASE").one<int64_t>(), 1);
}

// What an HTML article's lines give besides its senses (a part of speech, synonyms) reaches the
// stored row, not only the converter's answer.
TEST_F(Invoke, HtmlStarDictKeepsItsSynonymsAndPartOfSpeech) {
  fs::path ifo =
      testing::write_stardict(dir_.path(), "html", "HTML sample",
                              {{"happy", "<b>happy</b><br><i>adj</i><br>1. glad<br>Synonyms: content, cheerful"}}, "h");
  ASSERT_TRUE(
      invoke("import_stardict_dictionary", {{"ifoPath", ifo.string()}, {"sourceLang", "en"}, {"targetLang", "en"}}).ok);
  auto conn = dict(imported_dict_file_name("en", "en", "HTML sample"));
  EXPECT_EQ(conn->cached("SELECT pos || ' ' || senses || ' ' || related FROM entries WHERE lemma = 'happy'")
                .one<std::string>(),
            R"(adj [{"glosses":["glad"]}] ["content","cheerful"])");
}

TEST_F(Invoke, StarDictOfEachTypeSequence) {
  struct Case {
    const char* name;
    std::string sequence;
    std::string article;
    std::string senses;
    std::optional<std::string> pos, ipa;
  };
  const Case cases[] = {
      {"plain", "m", "house\nhome", R"([{"glosses":["house"]},{"glosses":["home"]}])"},
      {"html", "h", R"(<font color="gray">haus</font><font color="green">n</font><ol><li>house</li></ol>)",
       R"([{"glosses":["house"]}])", "n", "/haus/"},
      {"xdxf", "x", "<k>Haus</k><abr>n</abr><dtrn>house</dtrn>", R"([{"glosses":["house"]}])", "n"},
      {"typed", "", std::string("thaus") + '\0' + "mhouse" + '\0', R"([{"glosses":["house"]}])", std::nullopt,
       "/haus/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string book = std::string("German-English ") + c.name;
    fs::path folder = dir_ / c.name;
    testing::write_stardict(folder, "d", book, {{"Haus", c.article}, {"Haus", c.article}}, c.sequence,
                            c.sequence.empty());
    testing::write_zip(dir_ / (std::string(c.name) + ".zip"),
                       {{"d/", ""},
                        {"d/d.ifo", test::read_file(folder / "d.ifo")},
                        {"d/d.idx", test::read_file(folder / (c.sequence.empty() ? "d.idx.gz" : "d.idx"))},
                        {"d/d.dict", test::read_file(folder / (c.sequence.empty() ? "d.dict.dz" : "d.dict"))}});
    Json detected =
        ok("detect_stardict_zip_languages", {{"zipPath", (dir_ / (std::string(c.name) + ".zip")).string()}});
    EXPECT_EQ(detected["detected_source_lang"], "de");
    EXPECT_EQ(detected["detected_target_lang"], "en");
    Answer a = invoke(c.name == std::string("plain") ? "import_stardict_zip_dictionary" : "import_stardict_dictionary",
                      {{c.name == std::string("plain") ? "zipPath" : "ifoPath",
                        c.name == std::string("plain") ? (dir_ / "plain.zip").string() : (folder / "d.ifo").string()},
                       {"sourceLang", "de"},
                       {"targetLang", "en"}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(import_percents(a), (std::vector<int64_t>{100}));
    std::string file = imported_dict_file_name("de", "en", book);
    EXPECT_EQ(std::get<0>(registered(file)), 2);
    auto rows = dict(file)
                    ->cached("SELECT id, pos, ipa, senses FROM entries ORDER BY id")
                    .all<std::tuple<int64_t, std::string, std::optional<std::string>, std::string>>();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::get<0>(rows[1]), 2);
    EXPECT_EQ(std::get<1>(rows[0]), c.pos.value_or("other"));
    EXPECT_EQ(std::get<2>(rows[0]), c.ipa);
    EXPECT_EQ(std::get<3>(rows[0]), c.senses);
  }
  // The ZIP's private folder is gone, and the compressed copies are kept as found.
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  EXPECT_TRUE(fs::exists(dictionaries() / "stardict/German-English typed/d.dict.dz"));
}

// A StarDict file of readings and meanings ("tm", as Debian's converter makes EDICT) shows both,
// and its words are found by their reading as well as by their spelling.
TEST_F(Invoke, StarDictReadingsAreShownAndFound) {
  const std::string neko = std::string("ねこ") + '\0' + "(n) (1) cat\n(n) (2) shamisen\n(P)";
  const std::string taberu = std::string("たべる") + '\0' + "(v1,vt) (1) to eat\n(v1,vt) (2) to live on\nto live off";
  fs::path ifo = testing::write_stardict(dir_ / "edict", "edict", "EDICT", {{"猫", neko}, {"食べる", taberu}}, "tm");
  ASSERT_TRUE(
      invoke("import_stardict_dictionary", {{"ifoPath", ifo.string()}, {"sourceLang", "ja"}, {"targetLang", "en"}}).ok);
  struct Case {
    const char* word;
    std::string answer;  // lemma, pos, reading and senses of each entry
  };
  const Case cases[] = {
      {"猫", R"(猫 n ねこ [{"glosses":["cat"]},{"glosses":["shamisen"]}])"},
      {"ねこ", R"(猫 n ねこ [{"glosses":["cat"]},{"glosses":["shamisen"]}])"},
      {"たべる", R"(食べる v1,vt たべる [{"glosses":["to eat"]},{"glosses":["to live on","to live off"]}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Json found =
        ok("lookup_word", {{"word", c.word}, {"sourceLang", "ja"}, {"targetLang", "en"}, {"offlineOnly", true}});
    std::string answer;
    for (const Json& e : found["entries"])
      answer += e["lemma"].get<std::string>() + " " + e["pos"].get<std::string>() + " " + e["ipa"].get<std::string>() +
                " " + e["senses"].get<std::string>();
    EXPECT_EQ(answer, c.answer);
  }
}

// The words of a .syn (inflected forms, other spellings) find the article of the .idx record they
// name, as its headword does; a word of a skipped record (an empty headword) and a truncated last
// record find nothing, and the records after the skipped one keep their numbers.
TEST_F(Invoke, StarDictSynonymsFindTheirArticle) {
  // Index words may list spellings ("Abakus, Abak") or a word and its ending ("Lehrer, -in").
  testing::write_stardict(
      dir_ / "syn", "d", "Synonyms",
      {{"gehen", "to go"}, {"", "lost"}, {"Haus", "house"}, {"Abakus, Abak", "abacus"}, {"Lehrer, -in", "teacher"}},
      "m");
  test::write_file(dir_ / "syn/d.syn",
                   syn_records({{"ging", 0}, {"gegangen", 0}, {"weg", 1}, {"Häuser", 2}, {"", 2}}) + "cut" + '\0');
  ASSERT_TRUE(invoke("import_stardict_dictionary",
                     {{"ifoPath", (dir_ / "syn/d.ifo").string()}, {"sourceLang", "de"}, {"targetLang", "en"}})
                  .ok);
  struct Case {
    const char* word;
    std::string found;  // lemma: senses of each entry
  };
  const Case cases[] = {
      {"gehen", R"(gehen: [{"glosses":["to go"]}])"},
      {"ging", R"(gehen: [{"glosses":["to go"]}])"},
      {"gegangen", R"(gehen: [{"glosses":["to go"]}])"},
      {"häuser", R"(Haus: [{"glosses":["house"]}])"},
      {"weg", ""},
      {"cut", ""},
      {"abak", R"(Abakus, Abak: [{"glosses":["abacus"]}])"},
      {"Abakus", R"(Abakus, Abak: [{"glosses":["abacus"]}])"},
      {"Lehrer", R"(Lehrer, -in: [{"glosses":["teacher"]}])"},
      {"in", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Json found =
        ok("lookup_word", {{"word", c.word}, {"sourceLang", "de"}, {"targetLang", "en"}, {"offlineOnly", true}});
    std::string answer;
    for (const Json& e : found["entries"])
      answer += e["lemma"].get<std::string>() + ": " + e["senses"].get<std::string>();
    EXPECT_EQ(answer, c.found);
  }
  // The .syn is kept with the other sources.
  EXPECT_TRUE(fs::exists(dictionaries() / "stardict/Synonyms/d.syn"));
}

// An index whose records do not have the widths its .ifo declares is refused, and nothing is
// kept; 64-bit offsets that the .ifo declares are read.
TEST_F(Invoke, StarDictIndexFramedAsDeclaredOrRefused) {
  const std::vector<testing::Article> articles = {{"cat", "Katze"}, {"dog", "Hund"}, {"house", "Haus"}};
  // As the converters write it on amd64: each 32-bit field stored in the first half of eight bytes.
  std::string wide, dict;
  for (const testing::Article& a : articles) {
    wide += a.headword + '\0';
    for (uint64_t value : {uint64_t{dict.size()}, uint64_t{a.body.size()}}) {
      for (int k = 3; k >= 0; --k) wide += static_cast<char>((value >> (8 * k)) & 0xFF);
      wide += std::string(4, '\0');
    }
    dict += a.body;
  }
  test::write_file(dir_ / "wide/d.ifo", testing::ifo_text("Wide", 3, "m"));
  test::write_file(dir_ / "wide/d.idx", wide);
  test::write_file(dir_ / "wide/d.dict", dict);
  Answer refused = invoke("import_stardict_dictionary",
                          {{"ifoPath", (dir_ / "wide/d.ifo").string()}, {"sourceLang", "en"}, {"targetLang", "de"}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(
      refused.error,
      "The index d.idx cannot be read as the .ifo declares it (32-bit offsets): of 3 entries sampled across it, 3 "
      "have an empty article. Its records were written with fields of another width, so no headword can be "
      "matched to its article. Nothing was installed.");
  EXPECT_FALSE(fs::exists(dictionaries() / imported_dict_file_name("en", "de", "Wide")));
  EXPECT_TRUE(app_db()->get()->cached("SELECT filename FROM installed_dictionaries").all<std::string>().empty());

  auto [idx64, dict64] = testing::stardict_idx_and_dict(articles, 64);
  test::write_file(dir_ / "long/d.ifo", testing::ifo_text("Long", 3, "m") + "idxoffsetbits=64\n");
  test::write_file(dir_ / "long/d.idx", idx64);
  test::write_file(dir_ / "long/d.dict", dict64);
  ASSERT_TRUE(invoke("import_stardict_dictionary",
                     {{"ifoPath", (dir_ / "long/d.ifo").string()}, {"sourceLang", "en"}, {"targetLang", "de"}})
                  .ok);
  EXPECT_EQ(senses_of(imported_dict_file_name("en", "de", "Long"), "house"), R"([{"glosses":["Haus"]}])");
}

// A Yomitan term is found by its reading, typed in either kana whatever kana the dictionary wrote
// it in: "ネコ" gives 猫 read ねこ, "こーひー" コーヒー, "どいつご" ドイツ語 read ドイツご. A kanji bank
// does not stop the terms from installing, and its entries are counted in the answer.
TEST_F(Invoke, YomitanTermsFoundByTheirReading) {
  testing::write_zip(
      dir_ / "terms.zip",
      {{"index.json", R"({"title":"Readings","format":3})"},
       {"term_bank_1.json", R"([["猫","ねこ","n","",0,["cat"],1,""],["ねこ","ねこ","n","",0,["kitty"],2,""],)"
                            R"(["食べる","たべる","v1","",0,["to eat"],3,""],)"
                            R"(["コーヒー","","n","",0,["coffee"],4,""],)"
                            R"(["ドイツ語","ドイツご","n","",0,["German"],5,""],)"
                            R"(["ニュース","ニュース","n","",0,["news"],6,""]])"},
       // A term given again alike is one entry; given with other meanings, another.
       {"term_bank_2.json", R"([["猫","ねこ","n","",0,["cat"],1,""],["猫","ねこ","n","",0,["cat","feline"],7,""]])"},
       {"term_bank_3.json", "[]"},
       {"kanji_bank_1.json", R"([["猫","ビョウ","ねこ","",["cat"],{}],["犬","ケン","いぬ","",["dog"],{}]])"},
       {"kanji_bank_2.json", R"([["食","ショク","た.べる","",["eat"],{}]])"}});
  EXPECT_EQ(ok("import_yomitan_dictionary",
               {{"path", (dir_ / "terms.zip").string()}, {"sourceLang", "ja"}, {"targetLang", "en"}}),
            Json({{"kanji_skipped", 3}}));
  auto lemmas = [&](const std::string& word) {
    Json found = ok("lookup_word", {{"word", word}, {"sourceLang", "ja"}, {"targetLang", "en"}, {"offlineOnly", true}});
    std::vector<std::string> out;
    for (const Json& e : found["entries"]) out.push_back(e["lemma"]);
    return out;
  };
  using Lemmas = std::vector<std::string>;
  const std::pair<const char*, Lemmas> cases[] = {
      {"ねこ", {"猫", "ねこ", "猫"}},
      {"ネコ", {"猫", "ねこ", "猫"}},
      {"たべる", {"食べる"}},
      {"タベル", {"食べる"}},
      {"猫", {"猫", "猫"}},
      {"コーヒー", {"コーヒー"}},
      {"こーひー", {"コーヒー"}},
      {"どいつご", {"ドイツ語"}},
      {"ドイツゴ", {"ドイツ語"}},
      {"にゅーす", {"ニュース"}},
      {"ぬこ", {}},
  };
  for (const auto& [word, want] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(lemmas(word), want);
  }
}

TEST_F(Invoke, DictdArchive) {
  // "Haus" is bytes 0..24 of the articles (ʊ takes two), "Baum" 24..34: base64 digits A, Y, K.
  // The articles come in two gzip members, as dictzip writes a large file.
  std::string index = "00databaseshort\tA\tB\nHaus\tA\tY\nBaum\tY\tK\n";
  testing::write_tar_xz(
      dir_ / "sample-deu-eng.tar.xz",
      {{"sample/", "", AE_IFDIR},
       {"sample/sample-deu-eng.index", index},
       {"sample/sample-deu-eng.dict.dz", testing::gzip("Haus /haʊs/\nhouse\nhome\n") + testing::gzip("Baum\ntree\n")}});
  std::string path = (dir_ / "sample-deu-eng.tar.xz").string();
  EXPECT_EQ(ok("detect_dictd_languages", {{"filePath", path}}).dump(),
            R"({"book_name":"sample-deu-eng","word_count":2,"detected_source_lang":"de","detected_target_lang":"en"})");
  ASSERT_TRUE(invoke("import_dictd_dictionary", {{"filePath", path}, {"sourceLang", "de"}, {"targetLang", "en"}}).ok);
  auto conn = dict("de-en_sample-deu-eng.sqlite");
  EXPECT_EQ(conn->cached("SELECT ipa || ' ' || senses FROM entries WHERE lemma = 'Haus'").one<std::string>(),
            R"(/haʊs/ [{"glosses":["house"]},{"glosses":["home"]}])");
  EXPECT_EQ(conn->cached("SELECT senses FROM entries WHERE lemma = 'Baum'").one<std::string>(),
            R"([{"glosses":["tree"]}])");
  EXPECT_TRUE(fs::is_empty(dictionaries() / "_extract_tmp"));
}

// A FreeDict dictionary lists its headwords in lower case; a learner clicks the capitalised noun.
TEST_F(Invoke, FreeDictArticlesAsTheLookupAnswersThem) {
  const std::string articles[] = {
      "Ärger /ˈɛɾɡɜ/ <masc, n, sg>\ntrouble <n>\n      \"Willst du Ärger haben?\"  - Are you looking for trouble?\n"
      "   Synonyms: {Sorge}, {Zoff}\n",
      "Öl /ˈøːl/ <neut, n, sg>\noil <n>\n see: {Öl ablassen}\n"};
  const std::string headwords[] = {"ärger", "öl"};
  std::string data, index;
  for (size_t i = 0; i < 2; ++i) {
    index += headwords[i] + "\t" + dictd_number(data.size()) + "\t" + dictd_number(articles[i].size()) + "\n";
    data += articles[i];
  }
  test::write_file(dir_ / "freedict-deu-eng.index", index);
  test::write_file(dir_ / "freedict-deu-eng.dict", data);
  ASSERT_TRUE(
      invoke("import_dictd_dictionary",
             {{"filePath", (dir_ / "freedict-deu-eng.index").string()}, {"sourceLang", "de"}, {"targetLang", "en"}})
          .ok);
  Json found =
      ok("lookup_word", {{"word", "Ärger"}, {"sourceLang", "de"}, {"targetLang", "en"}, {"offlineOnly", true}});
  EXPECT_EQ(
      found.dump(),
      R"({"word":"Ärger","entries":[{"id":1,"lemma":"Ärger","pos":"noun","gender":"masculine","ipa":"/ˈɛɾɡɜ/",)"
      R"("senses":"[{\"glosses\":[\"trouble\"],\"examples\":[{\"text\":\"Willst du Ärger haben? — Are you looking for trouble?\"}]}]",)"
      R"("etymology":null,"related":"[\"Sorge\",\"Zoff\"]"}],"source":"offline"})");
  Json oil = ok("lookup_word", {{"word", "Öl"}, {"sourceLang", "de"}, {"targetLang", "en"}, {"offlineOnly", true}});
  ASSERT_EQ(oil["entries"].size(), 1u);
  EXPECT_EQ(oil["entries"][0]["senses"], R"([{"glosses":["oil"]}])");
}

// FreeDict's head lines name short forms, and its index files the article under each in small
// letters: the import keeps the short form as written where it has capitals, so that "am" (an
// dem) finds no amplitude modulation while "AM" does, and "km" still finds the kilometre. An
// inflected form on the head line is no short form, however written.
TEST_F(Invoke, ShortFormsInCapitalsKeptAsTheArticleWritesThem) {
  const std::vector<std::pair<std::string, std::string>> articles = {
      {"am",
       "Amplitudenmodulation /ˌampliːtˌuːdənmˌoːduːlatsjˈoːn/ (AM /ˈam/) <fem, n, sg>\namplitude modulation <n>\n"},
      {"amplitudenmodulation",
       "Amplitudenmodulation /ˌampliːtˌuːdənmˌoːduːlatsjˈoːn/ (AM /ˈam/) <fem, n, sg>\namplitude modulation <n>\n"},
      {"dir", "Direktion /dˌiːrɛktsjˈoːn/ (Dir. /dˈiːɾ/) <fem, n, sg>\ntop management <n>\n"},
      {"km", "Kilometer /kˌiːloːmˈeːtɜ/ (km /kˈɑː.ɛm/) <masc, n, sg>\nkilometre <n>\n"},
      {"häuser", "Haus /hˈaʊs/ (Häuser /hˈɔøzɜ/ <pl>) <neut, n, sg>\nhouse <n>\n"}};
  ASSERT_TRUE(import_dictd("freedict-deu-eng", articles, "de", "en").ok);
  EXPECT_EQ(dict("de-en_freedict-deu-eng.sqlite")
                ->cached("SELECT group_concat(e.lemma || ' ' || f.form, ', ') FROM forms f JOIN entries e ON e.id = "
                         "f.entry_id WHERE f.tags = 'short form'")
                .one<std::string>(),
            "Amplitudenmodulation AM, Direktion Dir.");
  struct Case {
    const char* word;
    std::vector<std::string> lemmas;
  };
  for (const Case& c : {Case{"am", {}}, Case{"AM", {"Amplitudenmodulation"}}, Case{"dir", {}},
                        Case{"km", {"Kilometer"}}, Case{"häuser", {"Haus"}}}) {
    SCOPED_TRACE(c.word);
    Json found =
        ok("lookup_word", {{"word", c.word}, {"sourceLang", "de"}, {"targetLang", "en"}, {"offlineOnly", true}});
    std::vector<std::string> lemmas;
    for (const Json& e : found["entries"]) lemmas.push_back(e["lemma"].get<std::string>());
    EXPECT_EQ(lemmas, c.lemmas);
  }
}

// The StarDict files Debian's dictd2dic makes hold all articles of one index word in one, a
// blank line between them: the StarDict import stores the rows the dictd import stores for the
// same articles, and the lookup answers each article as an entry of its own.
TEST_F(Invoke, StarDictArticlesJoinedUnderOneWordAreEntriesOfTheirOwn) {
  const std::vector<std::pair<std::string, std::string>> articles = {
      {"accola", "accola /ˈakːɔla/ (accolae /ˈakːɔlaɪ/ <gen>) <n, sg, m>\nEinwohner\n"},
      {"accola", "accola /ˈakːɔla/ (accolae /ˈakːɔlaɪ/ <gen>) <n, sg, f>\nEinwohnerin\n"},
      {"bellum", "bellum /bˈɛllʊm/ (belli /bˈɛllɪ/ <gen>) <n, sg, n>\nKrieg\n\n see: {bellicus}\n"},
      {"bellum", "bellus /bˈɛllʊs/ (bella /bˈɛlla/ <f>, bellum /bˈɛllʊm/ <n>) <adj, m>\nschön, hübsch\n"},
      {"bellus", "bellus /bˈɛllʊs/ (bella /bˈɛlla/ <f>, bellum /bˈɛllʊm/ <n>) <adj, m>\nschön, hübsch\n"}};
  Answer a = import_both_roads("freedict-lat-deu", articles, "la", "de");
  ASSERT_TRUE(a.ok) << a.error;
  // Progress counts the index's records; the registry counts the rows.
  EXPECT_EQ(a.events.back()["payload"]["entries_processed"], 3);
  EXPECT_EQ(a.events.back()["payload"]["total_entries"], 3);
  EXPECT_EQ(std::get<0>(registered("la-de_freedict-lat-deu-sd.sqlite")), 5);
  EXPECT_EQ(rows("la-de_freedict-lat-deu-sd.sqlite"), rows("la-de_freedict-lat-deu.sqlite"));

  Json found =
      ok("lookup_word", {{"word", "accola"}, {"sourceLang", "la"}, {"targetLang", "de"}, {"offlineOnly", true}});
  std::vector<std::string> answers;
  for (const Json& e : found["entries"])
    answers.push_back(e["lemma"].get<std::string>() + " " + e["gender"].get<std::string>() + " " +
                      e["senses"].get<std::string>());
  const std::string einwohner = R"(accola masculine [{"glosses":["Einwohner"]}])";
  const std::string einwohnerin = R"(accola feminine [{"glosses":["Einwohnerin"]}])";
  // Each dictionary answers both articles, each an entry of its own.
  EXPECT_EQ(std::count(answers.begin(), answers.end(), einwohner), 2);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), einwohnerin), 2);
  EXPECT_EQ(answers.size(), 4u);
}

// FreeDict's Japanese articles list several spellings, and their headword lines open with blanks
// before priority marks or a note: on the StarDict road each joined article is still an entry of
// its own, and the kana spelling it is filed under is its reading, as on the dictd road.
TEST_F(Invoke, JapaneseStarDictArticlesReadAsTheirDictdFile) {
  const std::string noun = "(noun (common) (futsuumeishi))\n";
  const std::vector<std::pair<std::string, std::string>> articles = {
      {"ああん", "あーん /ˈääɴ/, ああん /ˈääɴ/, アーン /ˈääɴ/\n1. (adverb (fukushi))\nopening wide, saying aah\n"},
      {"え", "荏 /e/, え /ˈe̞/\n" + noun + "egoma (type of perilla)\n"},
      {"え", " [news1]  [nf02]  絵 /e/,  [news1]  [nf02] え /ˈe̞/\n" + noun + "picture, drawing\n"},
      {"〆", " [news1]  [nf23]  締め /mˈe̞/, 〆 /l/,  [news1]  [nf23] しめ /ɕˈime̞/\n1. " + noun + "tie up, bind\n"},
      {"あからさま", " (ateji (phonetic) reading)  明白 /m/, あからさま /ˌäkäɽäsämä/\n" + noun + "plain, frank\n"},
      {"あからさま", " (ateji (phonetic) reading)  白地 /h/, あからさま /ˌäkäɽäsämä/\n" + noun + "openly\n"}};
  Answer a = import_both_roads("freedict-jpn-eng", articles, "ja", "en");
  ASSERT_TRUE(a.ok) << a.error;
  const auto stardict = rows("ja-en_freedict-jpn-eng-sd.sqlite");
  EXPECT_EQ(stardict, rows("ja-en_freedict-jpn-eng.sqlite"));
  ASSERT_EQ(stardict.size(), articles.size());
  EXPECT_EQ(std::get<0>(stardict[0]), "ああん");
  EXPECT_EQ(std::get<3>(stardict[0]), "ああん");
  EXPECT_EQ(std::get<4>(stardict[3]), R"([{"glosses":["tie up, bind"]}])");
}

// dictd's index lists "E-Mail" as "email" and "hors d'oeuvre" as "hors doeuvre": the dictionary
// stores and shows the article's spelling and finds it by either, in any case.
TEST_F(Invoke, PunctuatedAndCapitalisedHeadwordsFoundAsWritten) {
  const std::vector<std::pair<std::string, std::string>> articles = {
      {"email", "E-Mail /ˈiːmeɪl/ <fem, n, sg>\nelectronic mail <n>\n"},
      {"hors doeuvre", "hors d'oeuvre /ɔʁ dœvʁ/\nstarter\n"},
      {"łaba", "Łaba /ˈwaba/ <pn>\nElbe\n"},
      {"straße", "Straße /ʃtʁaːsə/ <fem, n, sg>\nstreet <n>\n"},
      {"gehts", "geht's /ɡeːts/\nhow is it going\n"},
      {"ärger", "Ärger /ˈɛɾɡɜ/ <masc, n, sg>\nanger <n>\n"},
      {"ärger", "ärger /ˈɛɾɡɜ/\nworse\n"},
      {"email", "Email /ˈiːmeɪl/ <neut, n, sg>\nenamel <n>\n"},
      {"isim", "isim /isim/\nname\n"},
  };
  ASSERT_TRUE(import_dictd("sample-deu-eng", articles, "de", "en").ok);
  // The lemmas found: those spelt as the word first, then in file order. A word found as written
  // brings the entries that differ from it only in case, and, when it has no hyphen, those that
  // differ in hyphens; no others.
  const std::pair<const char*, const char*> cases[] = {
      {"E-Mail", "E-Mail"},
      {"e-mail", "E-Mail"},
      {"email", "Email E-Mail"},
      {"EMAIL", "Email E-Mail"},
      {"e_mail", "E-Mail Email"},
      {"Ärger", "Ärger ärger"},
      {"ÄRGER", "Ärger ärger"},
      {"hors d'oeuvre", "hors d'oeuvre"},
      {"hors doeuvre", "hors d'oeuvre"},
      {"Łaba", "Łaba"},
      {"łaba", "Łaba"},
      {"ŁABA", "Łaba"},
      {"straße", "Straße"},
      {"STRASSE", "Straße"},
      {"geht's", "geht's"},
      {"Geht's", "geht's"},
      {"gehts", "geht's"},
      {"İsim", "isim"},
      {"İSİM", "isim"},
  };
  for (const auto& [word, lemma] : cases) EXPECT_EQ(lemmas_found(word, "de", "en"), lemma) << word;
}

// Articles are read through a cache of 4 KiB blocks, 16 MiB of them: an article across a block
// boundary, one whose block shares its cache place with an earlier one's (16 MiB further on),
// and the earlier one again after it. The data file is sparse, so the test writes almost nothing.
TEST_F(Invoke, DictdArticlesAcrossAndBetweenCachedBlocks) {
  struct Article {
    const char* headword;
    uint64_t offset;
    std::string text;
  };
  const Article articles[] = {
      {"over", 4096 - 5, "over\nacross the edge\n"},
      {"far", (uint64_t{16} << 20) + 4096 - 5, "far\nsame place, later block\n"},
      {"again", 4096 + 30, "again\nback in the first block\n"},
  };
  std::string index;
  const fs::path data = dir_ / "sparse-deu-eng.dict";
  test::write_file(data, "");
  {
    shell::OwnedFd fd(::open(data.c_str(), O_WRONLY | O_CLOEXEC));
    for (const Article& a : articles) {
      index += std::string(a.headword) + "\t" + dictd_number(a.offset) + "\t" + dictd_number(a.text.size()) + "\n";
      ASSERT_EQ(::pwrite(fd.get(), a.text.data(), a.text.size(), static_cast<off_t>(a.offset)),
                static_cast<ssize_t>(a.text.size()));
    }
  }
  test::write_file(dir_ / "sparse-deu-eng.index", index);
  ASSERT_TRUE(
      invoke("import_dictd_dictionary",
             {{"filePath", (dir_ / "sparse-deu-eng.index").string()}, {"sourceLang", "de"}, {"targetLang", "en"}})
          .ok);
  const std::string file = "de-en_sparse-deu-eng.sqlite";
  EXPECT_EQ(senses_of(file, "over"), R"([{"glosses":["across the edge"]}])");
  EXPECT_EQ(senses_of(file, "far"), R"([{"glosses":["same place, later block"]}])");
  EXPECT_EQ(senses_of(file, "again"), R"([{"glosses":["back in the first block"]}])");
}

TEST_F(Invoke, YomitanTermsAndFrequencies) {
  const std::string index = R"({"title":"Tiny JA","format":3,"sourceLanguage":"ja","targetLanguage":"en"})";
  testing::write_zip(
      dir_ / "terms.zip",
      {{"index.json", index},
       {"term_bank_2.json", R"([["犬","いぬ","n","",0,["dog"],2,""]])"},
       {"term_bank_1.json",
        R"([["高い","たかい","adj-i","adj-i",0,["high","expensive"],1,""],["画","","","",0,[{"type":"image"}]]])"}});
  std::string terms = (dir_ / "terms.zip").string();
  EXPECT_EQ(
      ok("detect_yomitan_languages", {{"path", terms}}).dump(),
      R"({"book_name":"Tiny JA","word_count":3,"detected_source_lang":"ja","detected_target_lang":"en","kind":"terms"})");
  ASSERT_TRUE(invoke("import_yomitan_dictionary", {{"path", terms}, {"sourceLang", "ja"}, {"targetLang", "en"}}).ok);
  auto rows = dict("ja-en_tiny_ja.sqlite")
                  ->cached("SELECT lemma, pos, ipa, senses FROM entries ORDER BY id")
                  .all<std::tuple<std::string, std::string, std::string, std::string>>();
  using Row = std::tuple<std::string, std::string, std::string, std::string>;
  EXPECT_EQ(rows, (std::vector<Row>{{"高い", "adj-i", "たかい", R"([{"glosses":["high","expensive"]}])"},
                                    {"犬", "n", "いぬ", R"([{"glosses":["dog"]}])"}}));
  EXPECT_TRUE(fs::exists(dictionaries() / "stardict/Tiny JA/terms.zip"));

  auto write_freq = [&](const std::string& name, const std::string& title, const std::string& bank) {
    testing::write_zip(dir_ / name,
                       {{"index.json", R"({"format":3,"title":")" + title + "\"}"}, {"term_meta_bank_1.json", bank}});
    return (dir_ / name).string();
  };
  std::string first = write_freq("f1.zip", "Freq One",
                                 R"([["猫","freq",500],["猫","freq",{"value":300,"displayValue":"300"}],)"
                                 R"(["猫","freq",{"reading":"ねこ","frequency":7}],["猫","pitch",{}]])");
  EXPECT_EQ(ok("detect_yomitan_languages", {{"path", first}})["kind"], "frequency");
  Answer a = invoke("import_yomitan_frequency", {{"path", first}, {"sourceLang", "ja"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(import_percents(a), (std::vector<int64_t>{100}));
  auto freq = db::Connection::open_standalone(dictionaries() / "freq/ja_freq_one.sqlite");
  using FreqRow = std::tuple<std::optional<std::string>, int64_t, std::optional<std::string>>;
  EXPECT_EQ(
      freq->cached("SELECT reading, rank, display FROM frequencies WHERE term = '猫' ORDER BY reading").all<FreqRow>(),
      (std::vector<FreqRow>{{std::nullopt, 300, "300"}, {"ねこ", 7, std::nullopt}}));
  freq.reset();

  // A broken second list changes nothing; a good one replaces the first, whose file goes.
  std::string broken = write_freq("f2.zip", "Freq Two", "[not json");
  EXPECT_TRUE(invoke("import_yomitan_frequency", {{"path", broken}, {"sourceLang", "ja"}})
                  .error.starts_with("Failed to parse term_meta_bank: "));
  std::string second = write_freq("f3.zip", "Freq Two", R"([["犬","freq",1]])");
  ASSERT_TRUE(invoke("import_yomitan_frequency", {{"path", second}, {"sourceLang", "ja"}}).ok);
  EXPECT_EQ(app_db()
                ->get()
                ->cached("SELECT filename || ' ' || entry_count FROM installed_frequency_lists")
                .all<std::string>(),
            (std::vector<std::string>{"ja_freq_two.sqlite 1"}));
  EXPECT_FALSE(fs::exists(dictionaries() / "freq/ja_freq_one.sqlite"));
}

TEST_F(Invoke, HostileSourcesChangeNothing) {
  std::string ifo = testing::ifo_text("Bad", 1, "m");
  auto [idx, dict_bytes] = testing::stardict_idx_and_dict({{"w", "article"}});
  testing::write_zip(dir_ / "slip.zip", {{"d.ifo", ifo}, {"../../escape.idx", idx}});
  testing::write_tar_xz(dir_ / "link.tar.xz", {{"x.index", "w\tA\tB\n"}, {"x.dict", "ab"}, {"../escape", "x"}});
  std::string cut = testing::gzip(std::string(10'000, 'a'));
  testing::write_stardict(dir_ / "cut", "d", "Bad", {{"w", "article"}}, "m");
  test::write_file(dir_ / "cut/d.dict", cut.substr(0, cut.size() / 2));
  testing::write_stardict(dir_ / "sync", "d", "Bad", {{"w", "article"}}, "m");
  test::write_file(dir_ / "sync/d.dict", "art");
  testing::write_zip(dir_ / "bank.zip",
                     {{"index.json", R"({"format":3,"title":"Bad"})"}, {"term_bank_1.json", "[[\"a\""}});
  test::write_file(dir_ / "notes.index", "Shopping list\nmilk and eggs\n");
  test::write_file(dir_ / "notes.dict", "x");
  // dictd data that is not its index's: zeros where the articles should be, and data that ends
  // before the index's last article (wind wants bytes 10 to 20 of 13).
  const std::string two_entries = "water\tA\tK\nwind\tK\tK\n";
  test::write_file(dir_ / "zeros.index", two_entries);
  test::write_file(dir_ / "zeros.dict.dz", testing::gzip(std::string(64 << 10, '\0')));
  test::write_file(dir_ / "short.index", two_entries);
  test::write_file(dir_ / "short.dict", "water\nWasser\n");
  // ... and the text of another dictionary that reaches as far as the index does.
  test::write_file(dir_ / "other.index", two_entries);
  test::write_file(dir_ / "other.dict", "apple\nApfel\npear\nBirne\n");
  // ... and of one whose offsets fall inside a character: "ə" is two bytes, "water" starts at 1.
  test::write_file(dir_ / "midchar.index", "water\tB\tK\nwind\tM\tK\n");
  std::string schwas;
  for (int i = 0; i < 11; ++i) schwas += "ə";
  test::write_file(dir_ / "midchar.dict", schwas);
  // An article larger than word lookup reads back from a dictionary file.
  const std::string huge_article = "big\n" + std::string((16 << 20) + 1, 'a') + "\n";
  test::write_file(dir_ / "huge.index", "big\tA\t" + dictd_number(huge_article.size()) + "\n");
  test::write_file(dir_ / "huge.dict", huge_article);

  // A headword of pages (real ones are words): no index of a dictionary.
  const std::string page(65 * 1024, 'x');
  test::write_file(dir_ / "page.index", "cat\tA\tK\n" + page + "\tK\tB\n");
  test::write_file(dir_ / "page.dict", "cat\nKatze\nxx");
  testing::write_stardict(dir_ / "page", "d", "Bad", {{"cat", "Katze"}, {page, "x"}}, "m");
  const std::string page_headword =
      "names a headword of 66560 bytes (\"xxxxxxxxxxxxxxxxxxxxxxxx…\"), longer than any word";

  // Endless sources: FIFOs with no writer (each would block its reader, and so a worker, for
  // ever) given as the file itself or found beside it.
  const fs::path fifo = dir_ / "fifo", fifo_xz = dir_ / "fifo.tar.xz";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifo_xz.c_str(), 0600), 0);
  testing::write_stardict(dir_ / "pipe", "d", "Bad", {{"w", "article"}}, "m");
  fs::remove(dir_ / "pipe/d.dict");
  ASSERT_EQ(::mkfifo((dir_ / "pipe/d.dict").c_str(), 0600), 0);
  fs::create_directories(dir_ / "pipedir");
  ASSERT_EQ(::mkfifo((dir_ / "pipedir/index.json").c_str(), 0600), 0);
  testing::write_stardict(dir_ / "pipesyn", "d", "Bad", {{"w", "article"}}, "m");
  ASSERT_EQ(::mkfifo((dir_ / "pipesyn/d.syn").c_str(), 0600), 0);
  // A .syn of another index (a word leading to the second of one record), and one naming more
  // words for one entry than any word has forms.
  testing::write_stardict(dir_ / "synsync", "d", "Bad", {{"w", "article"}}, "m");
  test::write_file(dir_ / "synsync/d.syn", syn_records({{"v", 0}, {"x", 1}}));
  testing::write_stardict(dir_ / "synmany", "d", "Bad", {{"w", "article"}}, "m");
  std::vector<std::pair<std::string, uint32_t>> many;
  for (int n = 0; n <= 4096; ++n) many.emplace_back("w" + std::to_string(n), 0);
  test::write_file(dir_ / "synmany/d.syn", syn_records(many));

  // Expanding sources: 8 MiB of zeros deflate to about 8 KiB, and no real dictionary expands a
  // hundredfold; past the 4 MiB that any input may reach they are refused, mostly by the sizes
  // they declare, before anything is inflated.
  const std::string zeros(8 << 20, '\0');
  testing::write_stardict(dir_ / "dz", "d", "Bad", {{"w", zeros}}, "m", /*compressed=*/true);
  testing::write_stardict(dir_ / "idxgz", "d", "Bad", {{"w", "article"}}, "m", /*compressed=*/true);
  test::write_file(dir_ / "idxgz/d.idx.gz", testing::gzip(zeros));
  testing::write_stardict(dir_ / "declared", "d", "Bad", {{"w", "article"}, {"v", "article"}}, "m", true);
  test::write_file(dir_ / "declared/d.ifo", testing::ifo_text("Bad", 2, "m") + "idxfilesize=12\n");
  testing::write_zip(dir_ / "stardict-bomb.zip", {{"d.ifo", ifo}, {"d.idx", idx}, {"d.dict", zeros}});
  testing::write_tar_xz(dir_ / "dictd-bomb.tar.xz", {{"x.index", "w\tA\tB\n"}, {"x.dict", zeros}});
  const std::string index_json = R"({"format":3,"title":"Bad"})";
  testing::write_zip(dir_ / "yomitan-bomb.zip",
                     {{"index.json", index_json}, {"term_bank_1.json", "[" + std::string(8 << 20, ' ') + "]"}});
  std::vector<testing::ZipItem> banks = {{"index.json", index_json}};
  for (int n = 1; n <= 10; ++n)
    banks.push_back({"term_bank_" + std::to_string(n) + ".json", "[" + std::string(1 << 20, ' ') + "]"});
  testing::write_zip(dir_ / "yomitan-many.zip", banks);

  struct Case {
    const char* command;
    Json args;
    std::string error;  // the start of it
  };
  const std::string not_regular = "not a regular file";
  const std::string limit = "size limit of 4 MiB exceeded";
  // Refused for how much they expand, far below the caps of their kind (2 GiB, 256 MiB): said so.
  const std::string zip_too_large = "stardict-bomb.zip cannot be installed: d.dict expands from ";
  const std::string expands = " from 7 KiB to 8.0 MiB, more than 100 times its packed size";
  const Case cases[] = {
      {"detect_stardict_languages", {{"ifoPath", fifo.string()}}, "Failed to read .ifo file: " + not_regular},
      {"import_stardict_dictionary", {{"ifoPath", fifo.string()}}, "Failed to read .ifo file: " + not_regular},
      {"import_stardict_dictionary",
       {{"ifoPath", (dir_ / "pipe/d.ifo").string()}},
       "Failed to read dict file: " + not_regular},
      {"import_stardict_dictionary",
       {{"ifoPath", (dir_ / "pipesyn/d.ifo").string()}},
       "Failed to read .syn file: " + not_regular},
      {"import_stardict_dictionary",
       {{"ifoPath", (dir_ / "synsync/d.ifo").string()}},
       "Dictionary files are out of sync: .syn entry 2 (\"x\") leads to word 2 but .idx holds only 1 words."},
      {"import_stardict_dictionary",
       {{"ifoPath", (dir_ / "synmany/d.ifo").string()}},
       "Failed to read .syn file: it names more than 4096 words for the entry of .idx word 1"},
      {"detect_stardict_zip_languages", {{"zipPath", fifo.string()}}, "open " + fifo.string() + ": " + not_regular},
      {"import_stardict_zip_dictionary", {{"zipPath", fifo.string()}}, "open " + fifo.string() + ": " + not_regular},
      {"detect_dictd_languages", {{"filePath", fifo.string()}}, "Failed to read .index file: " + not_regular},
      {"import_dictd_dictionary", {{"filePath", fifo.string()}}, "Failed to read .index file: " + not_regular},
      {"detect_dictd_languages", {{"filePath", fifo_xz.string()}}, "Failed to open archive: " + not_regular},
      {"import_dictd_dictionary", {{"filePath", fifo_xz.string()}}, "Failed to open archive: " + not_regular},
      {"detect_yomitan_languages", {{"path", fifo.string()}}, "open " + fifo.string() + ": " + not_regular},
      {"import_yomitan_dictionary", {{"path", fifo.string()}}, "open " + fifo.string() + ": " + not_regular},
      {"import_yomitan_frequency", {{"path", fifo.string()}}, "open " + fifo.string() + ": " + not_regular},
      {"import_yomitan_dictionary", {{"path", (dir_ / "pipedir").string()}}, "read index.json: " + not_regular},
      {"import_stardict_dictionary",
       {{"ifoPath", (dir_ / "dz/d.ifo").string()}},
       "Failed to decompress .dict.dz: " + limit},
      {"import_stardict_dictionary",
       {{"ifoPath", (dir_ / "idxgz/d.ifo").string()}},
       "Failed to decompress .idx.gz: " + limit},
      {"import_stardict_dictionary",
       {{"ifoPath", (dir_ / "declared/d.ifo").string()}},
       "Failed to decompress .idx.gz: size limit of 12 bytes exceeded"},
      {"detect_stardict_zip_languages", {{"zipPath", (dir_ / "stardict-bomb.zip").string()}}, zip_too_large},
      {"import_stardict_zip_dictionary", {{"zipPath", (dir_ / "stardict-bomb.zip").string()}}, zip_too_large},
      {"detect_dictd_languages",
       {{"filePath", (dir_ / "dictd-bomb.tar.xz").string()}},
       "Failed to extract archive: " + limit},
      {"import_dictd_dictionary",
       {{"filePath", (dir_ / "dictd-bomb.tar.xz").string()}},
       "Failed to extract archive: " + limit},
      {"detect_yomitan_languages",
       {{"path", (dir_ / "yomitan-bomb.zip").string()}},
       "term_bank_1.json expands" + expands},
      {"import_yomitan_dictionary",
       {{"path", (dir_ / "yomitan-bomb.zip").string()}},
       "term_bank_1.json expands" + expands},
      {"import_yomitan_dictionary",
       {{"path", (dir_ / "yomitan-many.zip").string()}},
       (dir_ / "yomitan-many.zip").string() + ": its files expand from "},
      {"import_stardict_zip_dictionary",
       {{"zipPath", (dir_ / "slip.zip").string()}},
       "Failed to extract archive: unsafe entry ../../escape.idx"},
      {"import_dictd_dictionary",
       {{"filePath", (dir_ / "link.tar.xz").string()}},
       "Failed to extract archive: unsafe entry ../escape"},
      {"import_stardict_dictionary",
       {{"ifoPath", (dir_ / "cut/d.ifo").string()}},
       "Failed to decompress .dict.dz: unexpected end of file"},
      {"import_stardict_dictionary",
       {{"ifoPath", (dir_ / "sync/d.ifo").string()}},
       "Dictionary files are out of sync: .idx references bytes up to 7 but .dict is only 3 bytes."},
      {"import_yomitan_dictionary", {{"path", (dir_ / "bank.zip").string()}}, "Failed to parse term bank: "},
      {"import_dictd_dictionary",
       {{"filePath", (dir_ / "zeros.index").string()}},
       "The .dict file does not belong to this .index: the article of 'water' is binary data, not text. Nothing was "
       "installed."},
      {"import_dictd_dictionary",
       {{"filePath", (dir_ / "other.index").string()}},
       "The .dict file does not belong to this .index: the articles it holds are those of other words (the one "
       "listed for 'water' begins \"apple\"; 2 of 2 sampled words were not found in theirs). Nothing was installed."},
      // The quoted start is cut to whole characters at both ends.
      {"import_dictd_dictionary",
       {{"filePath", (dir_ / "midchar.index").string()}},
       "The .dict file does not belong to this .index: the articles it holds are those of other words (the one "
       "listed for 'water' begins \"əəəə\"; 2 of 2 sampled words were not found in theirs). Nothing was installed."},
      {"import_dictd_dictionary",
       {{"filePath", (dir_ / "short.index").string()}},
       "Dictionary files are out of sync: .index references bytes up to 20 but the .dict data is only 13 bytes. "
       "Re-download the dictionary so .index and .dict are from the same build."},
      {"import_dictd_dictionary",
       {{"filePath", (dir_ / "huge.index").string()}},
       "The entry 'big' is larger than 16 MiB, the most one dictionary entry may hold. Nothing was installed."},
      {"import_dictd_dictionary",
       {{"filePath", (dir_ / "page.index").string()}},
       "Failed to read .index file: its entry 2 " + page_headword},
      {"detect_dictd_languages",
       {{"filePath", (dir_ / "page.index").string()}},
       "Failed to read .index file: its entry 2 " + page_headword},
      {"import_stardict_dictionary",
       {{"ifoPath", (dir_ / "page/d.ifo").string()}},
       "Failed to read .idx file: its entry 2 " + page_headword},
      {"import_dictd_dictionary",
       {{"filePath", (dir_ / "notes.index").string()}},
       "No dictionary entries found in this file: nothing was installed"},
      {"import_stardict_dictionary",
       {{"ifoPath", (dir_ / "sync/d.ifo").string()}, {"sourceLang", "../x"}},
       "invalid language code: ../x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Json args = c.args;
    if (!args.contains("sourceLang")) args["sourceLang"] = "de";
    args["targetLang"] = "en";
    Answer a = invoke(c.command, args);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.error.starts_with(c.error)) << a.error;
    EXPECT_TRUE(a.events.empty());
  }
  // Nothing was written for any of them: no dictionary file, no registry row, nothing outside.
  for (const auto& entry : fs::recursive_directory_iterator(dictionaries()))
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  EXPECT_EQ(app_db()->get()->cached("SELECT count(*) FROM installed_dictionaries").one<int64_t>(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "escape"));
  EXPECT_FALSE(fs::exists(dir_ / "escape.idx"));
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(Invoke, DownloadsFromTheStandIn) {
  std::string catalog = R"([{"source":"de","target":"en","format":"stardict-zip"}])";
  std::string file = "catalogue file bytes";
  extra_env_ = jmdict_digest_env();
  {
    test::StandIn standin;
    standin.server().Get("/data/dict-catalog/v1.json", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(catalog, "application/json");
    });
    standin.server().Get("/files/de-en.zip", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(file, "application/zip");
    });
    // An endless reply, and a redirect from this computer to another address.
    standin.server().Get("/files/endless.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip", [](size_t, httplib::DataSink& sink) {
        static const std::string chunk(64 * 1024, 'z');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    std::string away;
    standin.server().Get("/files/away.zip", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", away);
    });
    release_ = standin.start();
    EXPECT_EQ(ok("fetch_dict_catalog", Json::object()).dump(), catalog);

    Answer a = invoke("download_catalog_file", {{"url", release_ + "/files/de-en.zip?v=2"}, {"expectedSha", nullptr}});
    ASSERT_TRUE(a.ok) << a.error;
    fs::path saved = dictionaries() / ".catalog-tmp/de-en.zip_v_2";
    EXPECT_EQ(a.value, saved.string());
    EXPECT_EQ(test::read_file(saved), file);
    std::vector<std::string> seen;
    for (const Json& e : a.events) seen.push_back(e["event"].get<std::string>() + " " + e["payload"].dump());
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  R"(catalog-download-progress {"phase":"downloading","percent":100,"downloaded_mb":0,"total_mb":0})",
                  R"(catalog-download-progress {"phase":"done","percent":100,"downloaded_mb":0,"total_mb":0})"}));

    fs::remove(saved);
    a = invoke("download_catalog_file",
               {{"url", release_ + "/files/de-en.zip?v=2"}, {"expectedSha", std::string(64, 'a')}});
    EXPECT_EQ(a.error, "integrity check failed for catalog dictionary: expected SHA-256 " + std::string(64, 'a') +
                           ", got " + testing::sha256_hex(file) +
                           ". The downloaded file has been deleted; please retry.");
    EXPECT_TRUE(fs::is_empty(dictionaries() / ".catalog-tmp"));

    // The entry's size bounds the body: twice it plus 32 MiB, then the transfer stops.
    EXPECT_EQ(invoke("download_catalog_file", {{"url", release_ + "/files/endless.zip"}, {"sizeBytes", 1000}}).error,
              "the reply is larger than 33556432 bytes");
    EXPECT_TRUE(fs::is_empty(dictionaries() / ".catalog-tmp"));
    // 0.0.0.0 is no loopback name, yet on this computer: a hop followed by mistake stays here.
    away = "http://0.0.0.0:" + release_.substr(release_.rfind(':') + 1) + "/files/de-en.zip";
    EXPECT_EQ(invoke("download_catalog_file", {{"url", release_ + "/files/away.zip"}}).error,
              "Network error: refusing to follow a redirect to " + away +
                  ": only https (or http on this computer) is allowed");
    EXPECT_TRUE(fs::is_empty(dictionaries() / ".catalog-tmp"));

    EXPECT_EQ(invoke("download_catalog_file", {{"url", release_ + "/files/none.zip"}}).error,
              "Download failed: HTTP 404 Not Found");
    EXPECT_EQ(invoke("download_catalog_file", {{"url", "http://example.com/x.zip"}}).error,
              "Network error: unsupported address");
    // The keys are read in order: the digest is named before the size.
    const std::string bad_both =
        invoke("download_catalog_file",
               {{"url", release_ + "/files/de-en.zip"}, {"expectedSha", 1}, {"sizeBytes", "1"}})
            .error;
    EXPECT_TRUE(bad_both.starts_with("invalid args `expectedSha` for command `download_catalog_file`: ")) << bad_both;
  }
  // The stand-in is down: the cached document answers.
  EXPECT_EQ(ok("fetch_dict_catalog", Json::object()).dump(), catalog);
  EXPECT_TRUE(invoke("download_jmdict", Json::object()).error.starts_with("Network error: "));

  test::StandIn missing;
  release_ = missing.start();
  EXPECT_EQ(invoke("download_jmdict", Json::object()).error, "Download failed: HTTP 404 Not Found");
  EXPECT_FALSE(fs::exists(dictionaries() / "jmdict-ja-en.sqlite.gz.tmp"));
}

// A build without a release server or without a pinned JMdict digest says so before any request,
// and never asks the placeholder host; with both, the database installs.
TEST_F(Invoke, JmdictNeedsAReleaseServerAndADigest) {
  int jmdict_requests = 0;
  test::StandIn standin;
  standin.server().Get("/data/jmdict/2026-06-07/jmdict-ja-en.sqlite.gz",
                       [&](const httplib::Request&, httplib::Response& res) {
                         ++jmdict_requests;
                         res.set_content(kJmdictGz, "application/gzip");
                       });
  const std::string served = standin.start();
  const std::string no_server = "JMdict is not available in this build: it has no release server to download it from.";
  const std::string no_digest =
      "JMdict is not available in this build: no SHA-256 is pinned for its download, so it could never be verified.";
  struct Case {
    const char* name;
    std::string release;
    bool digest;
    std::string error;
  };
  const Case cases[] = {
      {"NoServerNoDigest", "", false, no_server},
      {"NoServer", "", true, no_server},
      {"NoDigest", served, false, no_digest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    release_ = c.release;
    extra_env_ = c.digest ? jmdict_digest_env() : std::vector<std::string>{};
    Answer a = invoke("download_jmdict", Json::object());
    EXPECT_EQ(a.error, c.error);
    EXPECT_TRUE(a.events.empty());
    EXPECT_EQ(ok("check_jmdict_available", Json::object()), false);
  }
  EXPECT_EQ(jmdict_requests, 0);

  // The placeholder host is refused by name, never looked up.
  release_ = "";
  Answer placeholder = invoke("download_catalog_file", {{"url", "https://__R2_PUBLIC_URL_HOST__/de-en.zip"}});
  EXPECT_EQ(placeholder.error, "Network error: this build has no release server configured");
  EXPECT_EQ(ok("fetch_dict_catalog", Json::object()).dump(), "[]");

  release_ = served;
  extra_env_ = jmdict_digest_env();
  EXPECT_EQ(ok("check_jmdict_available", Json::object()), true);
  Answer a = invoke("download_jmdict", Json::object());
  EXPECT_TRUE(a.ok) << a.error;
  EXPECT_EQ(jmdict_requests, 1);
  EXPECT_EQ(ok("check_jmdict_installed", Json::object()), true);
}

}  // namespace
}  // namespace dictdata
