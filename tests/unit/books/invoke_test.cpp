// The book commands end to end through varnook-invoke: the command table, argument reading,
// the JSON forms and the event, as the front end meets them.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "epub_builder.h"
#include "shell/json.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace books {
namespace {

using shell::Json;

// Each call starts a new process, and the calls of one test share the data and cache folders under
// dir_. What a later command sees of an earlier one must therefore have been saved to disk.
class Invoke : public ::testing::Test {
 protected:
  // Runs one command; answers the JSON lines it printed (events, then the result).
  std::vector<Json> invoke(const std::string& command, const Json& args) {
    const std::string out =
        test::run_program({std::string(VARNOOK_BINARY_DIR) + "/varnook-invoke", command, args.dump()},
                          {"XDG_DATA_HOME=" + (dir_ / "data").string(), "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
                           "HOME=" + dir_.path().string()},
                          test::kAnswerExits);
    std::vector<Json> lines;
    // Takes one JSON value per line. Text after the last newline is ignored, so a result printed
    // without a newline would go missing.
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(Json::parse(out.substr(start, end - start)));
    return lines;
  }
  // The result value of a command that must succeed without events.
  Json value_of(const std::string& command, const Json& args) {
    std::vector<Json> lines = invoke(command, args);
    EXPECT_EQ(lines.size(), 1u) << command;
    // EXPECT_EQ does not stop the function, so an empty answer has to leave before back() is
    // called on it.
    if (lines.empty()) return nullptr;
    EXPECT_EQ(lines.back()["ok"], true) << lines.back().dump();
    return lines.back()["v"];
  }

  test::TempDir dir_;
};

// Follows one book from import to deletion. The steps depend on each other: the id from the import
// and the blocks read from chapter 1 are used by the later commands.
TEST_F(Invoke, ImportReadPositionSearchDelete) {
  std::string path = (dir_ / "book.epub").string();
  testing::write_epub(path, testing::minimal_epub());

  std::vector<Json> lines = invoke("import_epub", {{"path", path}});
  ASSERT_EQ(lines.size(), 2u);
  std::string id = lines[1]["v"]["id"];
  EXPECT_EQ(lines[0], Json::parse(R"({"event":"books-changed","payload":")" + id + "\"}"));
  Json book = lines[1]["v"];
  // Keys are compared in the order they are printed, so moving a field fails the test as surely as
  // renaming it.
  std::vector<std::string> keys;
  for (auto it = book.begin(); it != book.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "source_path", "title", "author", "language", "target_lang", "cover_path",
                                      "block_count", "last_block_idx", "last_chapter_idx", "created_at"}));
  EXPECT_EQ(book["title"], "A & B");
  EXPECT_EQ(book["target_lang"], nullptr);

  // The starts are running sums of the block counts: 0, then 0 + 3 = 3, then 3 + 2 = 5.
  EXPECT_EQ(value_of("get_book_chapters", {{"bookId", id}}).dump(),
            R"([{"idx":0,"title":"Opening","block_count":3,"start_block_idx":0,"translated_at":null},)"
            R"({"idx":1,"title":"Two","block_count":2,"start_block_idx":3,"translated_at":null},)"
            R"({"idx":2,"title":"Chapter 3","block_count":1,"start_block_idx":5,"translated_at":null}])");
  Json blocks = value_of("get_book_blocks_for_chapter", {{"bookId", id}, {"chapterIdx", 1}});
  ASSERT_EQ(blocks.size(), 2u);
  Json heading = blocks[0];
  // The block's id is not known in advance, so it is removed before the exact comparison. The idx
  // of 3 counts through the whole book, not within the chapter.
  heading.erase("id");
  EXPECT_EQ(heading.dump(), R"({"book_id":")" + id +
                                R"(","idx":3,"chapter_idx":1,"kind":"heading","text":"Two","translation":null,)"
                                R"("image_path":null,"heading_level":2,"image_alt":null,"image_caption":null})");

  // Block 4 is the quotation, the last block of chapter 1.
  EXPECT_EQ(value_of("update_book_progress", {{"id", id}, {"chapterIdx", 1}, {"blockIdx", 4}}), nullptr);
  Json reopened = value_of("get_book", {{"id", id}});
  EXPECT_EQ(reopened["last_chapter_idx"], 1);
  EXPECT_EQ(reopened["last_block_idx"], 4);

  // The capitals and the cut-off word are deliberate: QUOT has to find "Quoted", and the snippet
  // marks the whole word, not just the four letters typed.
  Json hits = value_of("search_book", {{"bookId", id}, {"query", "QUOT"}});
  EXPECT_EQ(hits.dump(), R"([{"blockId":)" + blocks[1]["id"].dump() +
                             R"(,"chapterIdx":1,"idx":4,"snippet":")"
                             "\uE000Quoted\uE001"
                             R"("}])");

  // A fractional index is refused with an error naming the argument, not rounded, and the error is
  // the only line printed.
  lines = invoke("get_book_blocks_for_chapter", {{"bookId", id}, {"chapterIdx", 1.5}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["ok"], false);
  EXPECT_TRUE(lines[0]["e"].get<std::string>().starts_with(
      "invalid args `chapterIdx` for command `get_book_blocks_for_chapter`"));

  // Deleting prints the change event before its result, just as the import does.
  lines = invoke("delete_book", {{"id", id}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["event"], "books-changed");
  EXPECT_EQ(lines[1], Json::parse(R"({"ok":true,"v":null})"));
  EXPECT_EQ(value_of("get_books", Json::object()), Json::array());
  // An id that is no longer there gives a successful null, not an error.
  EXPECT_EQ(value_of("get_book", {{"id", id}}), nullptr);
}

}  // namespace
}  // namespace books
