// The translation commands end to end through varnook-invoke against the chat stand-in: the
// command table, argument reading, the JSON forms and the events as the front end meets them.
// The key lives in the test hooks' file credential store.

#include <gtest/gtest.h>

#include "shell/json.h"
#include "support/run_program.h"
#include "translation_fixture.h"
#include "unit/books/epub_builder.h"

namespace translation {
namespace {

using shell::Json;

class Invoke : public test::TranslationTest {
 protected:
  // Runs the commands in one process; answers the JSON lines printed (events, then each result).
  std::vector<Json> invoke(const std::vector<std::pair<std::string, Json>>& calls) {
    // The program takes its arguments in pairs, a command name and then its arguments as one JSON
    // text, and handles them in order.
    std::vector<std::string> argv = {VARNOOK_BINARY_DIR "/varnook-invoke"};
    for (const auto& [command, args] : calls) {
      argv.push_back(command);
      argv.push_back(args.dump());
    }
    // Data, cache, home and key folders all lie in the test's temporary folder. Two calls of
    // invoke within one test therefore share a database, which is how a book imported by the first
    // is found by the second.
    std::string out = test::run_program(
        argv,
        {"XDG_DATA_HOME=" + (dir_ / "xdg-data").string(), "XDG_CACHE_HOME=" + (dir_ / "xdg-cache").string(),
         "HOME=" + dir_.path().string(), "TAVESH_TEST_HOOKS=1",
         "TAVESH_TEST_CREDENTIAL_DIR=" + (dir_ / "keys").string(), "TAVESH_OPENROUTER_BASE_URL=" + base_},
        test::kAnswerExits);
    std::vector<Json> lines;
    // Each line must end in a line break: "a\nb\n" gives a and b, while a rest without a closing
    // break is left out.
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(Json::parse(out.substr(start, end - start)));
    return lines;
  }

  // Imports the two-chapter test book; answers its id.
  std::string import_book() {
    auto epub = dir_ / "book.epub";
    books::testing::write_epub(epub, books::testing::minimal_epub());
    // Results are printed after the events of their command, so the last line is the import's
    // result.
    auto imported = invoke({{"import_epub", {{"path", epub.string()}}}});
    EXPECT_EQ(imported.back()["ok"], true) << imported.back().dump();
    // A missing id becomes an empty string, which the callers check before they go on.
    return imported.back()["v"].value("id", "");
  }
};

TEST_F(Invoke, TranslateSegmentsOfALesson) {
  Json texts = Json::array();
  for (int i = 0; i < 17; ++i) texts.push_back("segment " + std::to_string(i));
  // The key is saved by the first command and read by the second, so the order of the two matters.
  auto lines = invoke({{"save_openrouter_key", {{"key", "sk-e2e"}}},
                       {"translate_segments",
                        {{"texts", texts},
                         {"target", "pt-BR"},
                         {"model", "test-model"},
                         {"temperature", 0},
                         {"provider", "openrouter"},
                         {"jobId", "lesson-job"}}}});
  // One line for the saved key, three progress events and one result. The indexes below depend on
  // this count, so the test stops here if it is off.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], Json::parse(R"({"ok":true,"v":null})"));
  std::vector<int> progress;
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(lines[i]["event"], "translation-progress");
    EXPECT_EQ(lines[i]["payload"]["job_id"], "lesson-job");
    progress.push_back(lines[i]["payload"]["progress"]);
  }
  // The same steps as in the driver's own test: 16 of 17 texts after the first wave is 94.
  EXPECT_EQ(progress, (std::vector<int>{0, 94, 100}));
  ASSERT_EQ(lines[4]["ok"], true) << lines[4].dump();
  ASSERT_EQ(lines[4]["v"].size(), 17u);
  EXPECT_EQ(lines[4]["v"][16], "segment 16 [tr]");
  EXPECT_EQ(chat_.requests()[0].headers.find("Authorization")->second, "Bearer sk-e2e");
  // The language code is turned into a name for the prompt; pt-BR must keep its region and not
  // become plain Portuguese.
  EXPECT_NE(chat_.requests()[0].body.find("Brazilian Portuguese"), std::string::npos);
}

TEST_F(Invoke, TranslateAChapterOfAnImportedBook) {
  std::string id = import_book();
  ASSERT_FALSE(id.empty());
  // The third command reads the blocks back as the front end would, so the test covers storing as
  // well as translating.
  auto lines = invoke({{"save_openrouter_key", {{"key", "sk-e2e"}}},
                       {"translate_book_chapter",
                        {{"bookId", id},
                         {"chapterIdx", 1},
                         {"targetLang", "de"},
                         {"provider", "openrouter"},
                         {"model", "test-model"},
                         {"temperature", 0.5},
                         {"jobId", "book-job"}}},
                       {"get_book_blocks_for_chapter", {{"bookId", id}, {"chapterIdx", 1}}}});
  std::vector<std::string> names;
  // Result lines have no event key, so this picks out the events and keeps their order.
  for (const Json& line : lines)
    if (line.contains("event")) names.push_back(line["event"]);
  EXPECT_EQ(names, (std::vector<std::string>{"book-translation-progress", "book-translation-progress",
                                             "book-translation-done", "books-changed"}));
  ASSERT_EQ(lines.back()["ok"], true) << lines.back().dump();
  std::vector<std::string> stored;
  for (const Json& block : lines.back()["v"]) stored.push_back(block["translation"]);
  EXPECT_EQ(stored, (std::vector<std::string>{"Two [tr]", "Quoted [tr]"}));
}

// Every key of the chapter command lands in its own place, told apart by values that fit no
// other: the service sees the model, language and temperature asked for; the events name the job.
TEST_F(Invoke, ChapterCommandReadsEachKeyByName) {
  std::string id = import_book();
  ASSERT_FALSE(id.empty());
  auto lines = invoke({{"save_openrouter_key", {{"key", "sk-e2e"}}},
                       {"translate_book_chapter",
                        {{"jobId", "chapter-job"},
                         {"temperature", 0.25},
                         {"model", "chapter-model"},
                         {"provider", "openrouter"},
                         {"targetLang", "fr"},
                         {"chapterIdx", 1},
                         {"bookId", id}}}});
  ASSERT_EQ(lines.back()["ok"], true) << lines.back().dump();
  // The whole chapter fits one batch, so requests()[0] is the only request to look at.
  ASSERT_EQ(chat_.requests().size(), 1u);
  Json body = Json::parse(chat_.requests()[0].body);
  EXPECT_EQ(body["model"], "chapter-model");
  // 0.25 has an exact binary form, so it can be compared with == after the trip through JSON.
  EXPECT_EQ(body["temperature"], 0.25);
  EXPECT_NE(body["messages"].dump().find("into natural French"), std::string::npos) << body["messages"].dump();
  Json done;
  // Stays null if no done event came, and the comparison below then fails.
  for (const Json& line : lines)
    if (line.value("event", "") == "book-translation-done") done = line["payload"];
  EXPECT_EQ(done, (Json{{"job_id", "chapter-job"}, {"book_id", id}, {"chapter_idx", 1}}));
}

// Prices come as text. A price of 0.000001 per token is reported as 1.0, that is, per million.
// Infinity and NaN are read as numbers but have no JSON form, so they become null; a dash or a
// leading blank is not a number, and that model is left out.
TEST_F(Invoke, PricingWritesNonFiniteFiguresAsNull) {
  chat_.set_models_reply(200, R"({"data":[
    {"id":"x/ok","pricing":{"prompt":"0.000001","completion":"0.000001"}},
    {"id":"x/inf","pricing":{"prompt":"inf","completion":"0"}},
    {"id":"x/nan","pricing":{"prompt":"NaN","completion":"0"}},
    {"id":"x/dash","pricing":{"prompt":"-","completion":"0"}},
    {"id":"x/space","pricing":{"prompt":" 1","completion":"0"}}]})");
  auto lines = invoke({{"openrouter_model_pricing", Json::object()}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Json::parse(R"({"ok":true,"v":{"x/inf":null,"x/nan":null,"x/ok":1.0}})"));
}

// Five commands give five lines although two of them fail: an error becomes that command's result
// and doesn't stop the ones after it.
TEST_F(Invoke, LocalModelCommandsWithoutAServer) {
  auto lines = invoke({{"list_local_models", Json::object()},
                       {"get_local_llm_status", Json::object()},
                       {"start_local_llm_for_model", {{"modelId", "qwen2.5-7b-instruct-q4_k_m"}}},
                       {"download_local_model", {{"modelId", "../x"}}},
                       {"stop_local_llm", Json::object()}});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], Json::parse(R"({"ok":true,"v":[]})"));
  EXPECT_EQ(lines[1], Json::parse(R"({"ok":true,"v":"stopped"})"));
  EXPECT_EQ(lines[2]["e"], "Model qwen2.5-7b-instruct-q4_k_m is not downloaded yet. Download it first in Settings.");
  // An id outside the catalogue is refused by name, so a text such as ../x is answered with the
  // supported ids.
  EXPECT_EQ(lines[3]["e"],
            "Unsupported local model id: ../x. Supported ids: qwen2.5-14b-instruct-q4_k_m, qwen2.5-7b-instruct-q4_k_m");
  // Stopping when nothing runs is a success, not an error.
  EXPECT_EQ(lines[4], Json::parse(R"({"ok":true,"v":null})"));
}

}  // namespace
}  // namespace translation
