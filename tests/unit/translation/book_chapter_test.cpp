// Chapter translation against the chat stand-in on a real database: which blocks go, what is
// stored in one transaction, the closing events, and that a failure or cancel stores nothing.

#include <gtest/gtest.h>

#include "db/db.h"
#include "translation_fixture.h"

namespace translation {
namespace {

using test::ChatReply;
using test::ChatRequestSeen;

// Adds a seeded database to the shared translation fixture. Chapter 0 mixes blocks that are
// translated with ones that must be passed over; chapter 1 holds a single image.
class BookChapter : public test::TranslationTest {
 protected:
  void SetUp() override {
    // The base set-up goes first, because the database is opened under the data folder it
    // prepares.
    TranslationTest::SetUp();
    pool_ = db::init_database(paths_.data_dir);
    auto conn = pool_->get();
    conn->cached("INSERT INTO books (id, source_path, title) VALUES ('b1', '/x.epub', 'B')").run();
    conn->cached("INSERT INTO book_chapters (book_id, idx, title) VALUES ('b1', 0, 'One'), ('b1', 1, 'Two')").run();
    struct Block {
      int idx;
      const char* kind;
      std::optional<std::string> text;
      int chapter;
    };
    // In chapter 0 only blocks 0, 1 and 5 qualify. The others fail for one reason each: an image,
    // a kind with a capital letter (kinds are matched exactly), a text of white space only, and a
    // paragraph with no text.
    const Block blocks[] = {{0, "heading", "  Title  ", 0},    {1, "paragraph", "Hello", 0},
                            {2, "image", std::nullopt, 0},     {3, "Paragraph", "Case", 0},
                            {4, "paragraph", " \n ", 0},       {5, "blockquote", "Quote", 0},
                            {6, "paragraph", std::nullopt, 0}, {7, "image", std::nullopt, 1}};
    // Each block starts with the translation 'old', so a row that was wrongly written or cleared
    // shows up at once.
    for (const Block& b : blocks)
      conn->cached(
              "INSERT INTO book_blocks (book_id, idx, kind, text, translation, chapter_idx) VALUES ('b1', ?, ?, ?, "
              "'old', ?)")
          .run(b.idx, b.kind, b.text, b.chapter);
  }

  // Answers the stored translations in block order, so a test can compare a whole chapter with one
  // list.
  std::vector<std::string> translations(int chapter) {
    auto conn = pool_->get();
    std::vector<std::string> out;
    auto cursor =
        conn->cached("SELECT translation FROM book_blocks WHERE book_id = 'b1' AND chapter_idx = ? ORDER BY idx")
            .query(chapter);
    while (const db::Row* row = cursor.next()) out.push_back(row->get<std::string>("translation"));
    return out;
  }
  bool stamped(int chapter) {
    auto conn = pool_->get();
    // IS NOT NULL yields 0 or 1, so the time stamp itself never enters the test.
    return conn->cached("SELECT translated_at IS NOT NULL FROM book_chapters WHERE book_id = 'b1' AND idx = ?")
               .one<int64_t>(chapter) == 1;
  }
  void translate_chapter(int chapter, const std::string& job = "job-7") {
    translate_book_chapter(*pool_, paths_, events_, cancels_,
                           {.book_id = "b1",
                            .chapter_idx = chapter,
                            .target_lang = "de",
                            .provider = "openrouter",
                            .model = "test-model",
                            .temperature = 0.3,
                            .job_id = job},
                           clock_);
  }

  std::shared_ptr<db::Pool> pool_;
};

TEST_F(BookChapter, StoresTheTranslatableBlocksAndAnnounces) {
  translate_chapter(0);
  EXPECT_EQ(translations(0),
            (std::vector<std::string>{"  Title   [tr]", "Hello [tr]", "old", "old", "old", "Quote [tr]", "old"}));
  EXPECT_TRUE(stamped(0));
  EXPECT_FALSE(stamped(1));
  // The order matters to listeners: the done event names the job and chapter first, then
  // books-changed tells that the book has new data.
  std::vector<test::Event> want = {
      {"book-translation-progress", R"({"job_id":"job-7","progress":0})"},
      {"book-translation-progress", R"({"job_id":"job-7","progress":100})"},
      {"book-translation-done", R"({"job_id":"job-7","book_id":"b1","chapter_idx":0})"},
      {"books-changed", R"("b1")"},
  };
  EXPECT_EQ(events_.events(), want);
}

// A chapter with nothing to translate still counts as translated. It is stamped and announced, but
// without progress events, as no batch is run.
TEST_F(BookChapter, ImagesOnlyChapterIsStampedWithoutARequest) {
  translate_chapter(1);
  EXPECT_TRUE(stamped(1));
  EXPECT_EQ(chat_.request_count(), 0u);
  EXPECT_EQ(events_.names(), (std::vector<std::string>{"book-translation-done", "books-changed"}));
}

TEST_F(BookChapter, FailureOrCancelStoresNothing) {
  struct Case {
    const char* name;
    bool cancel;
    std::string error;
  };
  const Case kCases[] = {{"ServiceRefuses", false, "LLM error 400 Bad Request: no such model"},
                         {"Cancelled", true, "cancelled"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Drops the events of the case before, so that the checks below see this case only.
    events_.take();
    chat_.script([&](size_t, const ChatRequestSeen&) {
      return c.cancel ? ChatReply{} : ChatReply{.status = 400, .body = "no such model"};
    });
    // In the cancel case the opening progress event itself triggers the cancel, so the job is
    // stopped while it is under way and not before it begins.
    events_.on_event = [&](const std::string& name, const std::string&) {
      if (c.cancel && name == "book-translation-progress") cancels_.cancel("job-7");
    };
    try {
      translate_chapter(0);
      ADD_FAILURE() << "no error";
    } catch (const shell::Error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    // All seven blocks of chapter 0 are unchanged, including the three that were due for
    // translation.
    EXPECT_EQ(translations(0), std::vector<std::string>(7, "old"));
    EXPECT_FALSE(stamped(0));
    auto events = events_.events();
    ASSERT_FALSE(events.empty());
    // The failure event closes the run, and cancelling is announced in the same way as an error.
    // The error text can be pasted into the JSON unescaped because neither case's text holds a
    // quote.
    EXPECT_EQ(events.back(),
              (test::Event{"book-translation-failed",
                           R"({"job_id":"job-7","book_id":"b1","chapter_idx":0,"error":")" + c.error + "\"}"}));
    // The callback refers to the loop's case, which ends with the loop, so it must not stay
    // installed.
    events_.on_event = nullptr;
  }
}

}  // namespace
}  // namespace translation
