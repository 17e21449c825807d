// The book commands against a real database file in a temporary data folder.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "books/books.h"
#include "db/db.h"
#include "epub_builder.h"
#include "shell/digest.h"
#include "support/book_text_index.h"
#include "support/error_text.h"
#include "support/recording_emitter.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace books {
namespace {

using test::TempDir;
using testing::minimal_epub;
namespace fs = std::filesystem;

// Runs the book commands (import, listing, chapter titles, progress, target language, deletion and
// the startup sweep) and checks their effects. A test writes an epub into its own temporary
// folder, calls a command on a fresh database, then compares the returned row, raw SQL counts, the
// folders under data/books and the recorded events. Direct SQL sets up states the commands would
// not easily reach, such as synced rows, stale staging rows and a failing trigger. Events pile up
// until they are taken, so tests that check later events first take those of their setup.
shell::Paths paths_in(const fs::path& root) {
  shell::Paths paths;
  paths.data_dir = root / "data";
  paths.cache_dir = root / "cache";
  return paths;
}

class BookCommands : public ::testing::Test {
 protected:
  BookCommands() : paths_(paths_in(dir_.path())), pool_(db::init_database(paths_.data_dir)) {}

  // Parent folders are created first, so a name may carry a folder, as "in/book.epub" does. The
  // path comes back as the string handed to the import, and a new book's id is derived from that
  // exact string.
  std::string write_book(const std::string& name, const std::map<std::string, std::string>& files = minimal_epub()) {
    fs::path file = dir_ / name;
    fs::create_directories(file.parent_path());
    testing::write_epub(file, files);
    return file.string();
  }
  int64_t scalar(const std::string& sql) { return pool_->get()->cached(sql).one<int64_t>(); }
  std::optional<int64_t> maybe_scalar(const std::string& sql) {
    return pool_->get()->cached(sql).one<std::optional<int64_t>>();
  }
  // Accepts several statements separated by semicolons, which the tests use to change a number of
  // tables in one call.
  void exec(const std::string& sql) { pool_->get()->execute(sql); }
  fs::path books_dir() const { return paths_.data_dir / "books"; }
  // Gives the message of the error the import throws, or "no error" when it succeeds, so comparing
  // with an expected message also fails when the import unexpectedly works.
  std::string import_error(const std::string& path) {
    return test::error_of([&] { import_epub(*pool_, paths_, events_, path); });
  }

  // The declaration order matters: members are initialized from top to bottom, and the paths need
  // the folder while the pool needs the paths. Destruction runs the other way, so the fixture lets
  // go of the pool before the folder.
  TempDir dir_;
  shell::Paths paths_;
  std::shared_ptr<db::Pool> pool_;
  test::RecordingEmitter events_;
  ProgressWrites progress_;
};

// The event payload is a JSON string, hence the quotes. Nothing is escaped, which is enough for
// the ids used here because none holds a quote or a backslash.
std::string quoted(const std::string& id) { return "\"" + id + "\""; }

using Events = std::vector<std::pair<std::string, std::string>>;

// One "books-changed" event per id, in order.
Events books_changed(std::initializer_list<std::string> ids) {
  Events out;
  for (const std::string& id : ids) out.emplace_back("books-changed", quoted(id));
  return out;
}

TEST_F(BookCommands, ImportStoresTheBook) {
  std::string path = write_book("in/book.epub");
  BookRow book = import_epub(*pool_, paths_, events_, path);
  // A book new to the database takes the digest of its path as id, not the digest of its bytes.
  // The tests on synced books show the other case, where an existing row with the same content
  // hash keeps its own id.
  EXPECT_EQ(book.id, shell::sha256_hex(path));
  EXPECT_EQ(book.source_path, path);
  EXPECT_EQ(book.title, "A & B");
  EXPECT_EQ(book.author, "Second Author");
  EXPECT_EQ(book.language, "pt-BR");
  fs::path images = books_dir() / book.id / "images";
  EXPECT_EQ(book.cover_path, (images / "cover.png").string());
  EXPECT_EQ(book.block_count, 6);
  EXPECT_EQ(book.target_lang, std::nullopt);
  EXPECT_EQ(events_.take(), books_changed({book.id}));

  std::vector<BookBlockRow> blocks = get_book_blocks(*pool_, book.id);
  ASSERT_EQ(blocks.size(), 6u);
  const char* kinds[] = {"heading", "paragraph", "image", "heading", "blockquote", "paragraph"};
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Block numbers run through the whole book and do not restart with a chapter: 0 to 2 belong to
    // the first chapter, 3 and 4 to the second, 5 to the third.
    EXPECT_EQ(blocks[i].idx, static_cast<int64_t>(i));
    EXPECT_EQ(blocks[i].kind, kinds[i]);
  }
  EXPECT_EQ(blocks[0].heading_level, 1);
  EXPECT_EQ(blocks[2].text, std::nullopt);
  EXPECT_EQ(blocks[2].image_path, (images / "cover.png").string());
  EXPECT_EQ(blocks[4].text, "Quoted");

  std::vector<BookChapterInfo> chapters = get_book_chapters(*pool_, book.id);
  ASSERT_EQ(chapters.size(), 3u);
  // The stored title wins over the chapter's own first heading, which is "One" here. The third
  // chapter has no heading, so its title is made from its position, index 2 plus one.
  EXPECT_EQ(chapters[0].title, "Opening");
  EXPECT_EQ(chapters[1].title, "Two");
  EXPECT_EQ(chapters[2].title, "Chapter 3");
  EXPECT_EQ(chapters[1].block_count, 2);
  EXPECT_EQ(chapters[1].start_block_idx, 3);
  EXPECT_EQ(get_book_blocks_for_chapter(*pool_, book.id, 2).at(0).text, "Only text");
  // A chapter number past the end gives an empty list, not an error.
  EXPECT_TRUE(get_book_blocks_for_chapter(*pool_, book.id, 7).empty());
}

TEST_F(BookCommands, ImportKeepsWhatPicturesSayAndWhatIsQuoted) {
  auto files = minimal_epub();
  files["OEBPS/Text/ch1.xhtml"] = testing::xhtml(
      "<figure><img src=\"../Images/cover.png\" alt=\"A mill\"/><figcaption>The mill at dawn</figcaption></figure>"
      "<p><img src=\"../Images/cover.png\"/></p>");
  files["OEBPS/Text/ch2.xhtml"] = testing::xhtml("<blockquote><p>Bread first.</p></blockquote><p>Plain.</p>");
  BookRow book = import_epub(*pool_, paths_, events_, write_book("in/pictures.epub", files));

  std::vector<BookBlockRow> blocks = get_book_blocks(*pool_, book.id);
  // Two images from the first chapter, the quote and the paragraph from the second, and the one
  // paragraph of the unchanged third chapter. The last three are the ones with text, which gives
  // the count of 3 at the end.
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].kind, "image");
  // The caption and the alternative text stay in fields of the image block; a figcaption does not
  // become a paragraph of its own, which would shift the block numbers after it.
  EXPECT_EQ(blocks[0].text, std::nullopt);
  EXPECT_EQ(blocks[0].image_alt, "A mill");
  EXPECT_EQ(blocks[0].image_caption, "The mill at dawn");
  EXPECT_EQ(blocks[1].image_alt, std::nullopt);
  EXPECT_EQ(blocks[1].image_caption, std::nullopt);
  EXPECT_EQ(blocks[2].kind, "blockquote");
  EXPECT_EQ(blocks[2].text, "Bread first.");
  EXPECT_EQ(blocks[3].kind, "paragraph");
  // Captions are no text of the book's: search and translation see only text blocks.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM book_blocks WHERE text IS NOT NULL"), 3);
}

TEST_F(BookCommands, ImportLandsInTheBookOfTheSameContent) {
  std::string first = write_book("a/book.epub");
  BookRow original = import_epub(*pool_, paths_, events_, first);
  exec("UPDATE books SET created_at = 1000");  // so a refreshed row shows it kept its time
  update_book_progress(*pool_, progress_, 1, {.id = original.id, .chapter_idx = 2, .block_idx = 5});
  update_book_target_lang(*pool_, events_, original.id, "en");
  // Marks each block and chapter as translated, so the zero counts at the end prove that no old
  // translation came through the later imports.
  exec("UPDATE book_blocks SET translation = 'x'; UPDATE book_chapters SET translated_at = 5");

  // The same bytes from another folder: no second book, the path moves.
  fs::copy_file(first, dir_ / "copy.epub");
  BookRow copy = import_epub(*pool_, paths_, events_, (dir_ / "copy.epub").string());
  // Going by its path, the copy would have got a different id. The match on content takes
  // precedence, so the row keeps its id and only its path follows the latest import.
  EXPECT_EQ(copy.id, original.id);
  EXPECT_EQ(copy.source_path, (dir_ / "copy.epub").string());
  EXPECT_EQ(copy.created_at, 1000);
  EXPECT_EQ(scalar("SELECT count(*) FROM books"), 1);

  // A deleted book comes back with its position and language, without translations.
  delete_book(*pool_, paths_, events_, original.id);
  EXPECT_FALSE(fs::exists(books_dir() / original.id));
  BookRow revived = import_epub(*pool_, paths_, events_, first);
  // Deletion keeps the book's row as a tombstone, and the import finds it again by content. That
  // is where the position and the language come from, while blocks, chapters and images are
  // written anew.
  EXPECT_EQ(revived.id, original.id);
  EXPECT_EQ(revived.last_chapter_idx, 2);
  EXPECT_EQ(revived.last_block_idx, 5);
  EXPECT_EQ(revived.target_lang, "en");
  EXPECT_TRUE(fs::exists(books_dir() / original.id / "images" / "cover.png"));
  EXPECT_EQ(scalar("SELECT count(*) FROM book_blocks WHERE translation IS NOT NULL"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM book_chapters WHERE translated_at IS NOT NULL"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM book_blocks WHERE deleted_at IS NOT NULL"), 0);
  EXPECT_EQ(get_books(*pool_).size(), 1u);
}

TEST_F(BookCommands, LocalImportOfASyncedBookUpdatesIt) {
  std::string path = write_book("book.epub");
  std::string hash = *shell::sha256_file_hex(path);
  // Stands for a book known only from sync: its id is the content hash, its path is empty and it
  // has no blocks or images on this machine. The import must fill in this row instead of adding
  // one under the path's digest.
  exec("INSERT INTO books (id, source_path, title, content_hash, created_at) VALUES ('" + hash + "', '', 'Synced', '" +
       hash + "', 1000)");
  BookRow book = import_epub(*pool_, paths_, events_, path);
  EXPECT_EQ(book.id, hash);
  EXPECT_EQ(book.source_path, path);
  EXPECT_EQ(book.title, "A & B");
  EXPECT_EQ(book.created_at, 1000);
  EXPECT_EQ(book.cover_path, (books_dir() / hash / "images" / "cover.png").string());
  EXPECT_EQ(scalar("SELECT count(*) FROM books"), 1);
}

TEST_F(BookCommands, ASyncedIdThatIsNoDigestNeverBecomesAPath) {
  std::string path = write_book("book.epub");
  std::string hash = *shell::sha256_file_hex(path);
  // The matching content hash makes the import pick this row's id, which would then name the image
  // folder. Joined to data/books, "../../outside" leads to "outside" directly in the temporary
  // folder, the place checked below.
  exec("INSERT INTO books (id, source_path, content_hash) VALUES ('../../outside', '', '" + hash + "')");
  EXPECT_EQ(import_error(path), "invalid book id");
  EXPECT_EQ(scalar("SELECT count(*) FROM book_blocks"), 0);
  EXPECT_FALSE(fs::exists(books_dir()));
  EXPECT_FALSE(fs::exists(dir_ / "outside"));
  EXPECT_TRUE(events_.take().empty());
}

TEST_F(BookCommands, MalformedFilesChangeNothing) {
  auto mismatched = minimal_epub();
  // 14 is the length of "</dc:language>", so the whole closing tag is swapped and the opening one
  // is left without its partner.
  mismatched["OEBPS/content.opf"].replace(mismatched["OEBPS/content.opf"].find("</dc:language>"), 14, "</dc:lang>");
  auto no_container = minimal_epub();
  no_container.erase("META-INF/container.xml");
  auto no_package = minimal_epub();
  no_package.erase("OEBPS/content.opf");
  test::write_file(dir_ / "text.epub", "just text");
  struct Case {
    const char* name;
    std::string path;
    std::string want;
  };
  // The write_book calls run while the array is built, so the files exist before the first import.
  // The cases share one database, and a row left by one would also fail those after it.
  const Case cases[] = {
      {"Missing", (dir_ / "nowhere.epub").string(), "open epub: No such file or directory (os error 2)"},
      {"NotZip", (dir_ / "text.epub").string(), "read zip: Not a zip archive"},
      {"NoContainer", write_book("nc.epub", no_container), "META-INF/container.xml: No such file"},
      {"NoPackage", write_book("np.epub", no_package), "OEBPS/content.opf: No such file"},
      {"MismatchedTag", write_book("mm.epub", mismatched),
       "XML syntax error at byte 322: expected </dc:language>, found </dc:lang>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_error(c.path), c.want);
    EXPECT_EQ(scalar("SELECT count(*) FROM books"), 0);
    EXPECT_TRUE(events_.take().empty());
  }
}

// A new book stages under its own id, a book imported again under a fresh one whose rows then
// move to the book: either way each block enters the text index once, beside a book whose rows
// the triggers index one at a time, and SQLite's check of the index against the texts passes.
TEST_F(BookCommands, ImportIndexesEachBlockOnce) {
  auto index_check = [&] { return test::book_text_index_check(*pool_->get()); };
  auto index_rows = [&] { return test::book_text_index_rows(*pool_->get()); };
  auto matches = [&](const char* query) {
    return scalar(fmt::format("SELECT count(*) FROM book_blocks_fts WHERE book_blocks_fts MATCH '{}'", query));
  };
  // Written directly, not by an import, so the triggers index this row. Its text holds "Quoted" as
  // the imported blockquote does, which is why the query finds two rows from here on.
  exec(
      "INSERT INTO books (id, source_path) VALUES ('other', '');"
      "INSERT INTO book_blocks (book_id, idx, kind, text) VALUES ('other', 0, 'paragraph', 'Quoted elsewhere');");

  std::string path = write_book("book.epub");
  BookRow book = import_epub(*pool_, paths_, events_, path);
  EXPECT_EQ(index_check(), "no error");
  EXPECT_EQ(index_rows(), 7);  // six blocks (the image's row has no terms) and the other book's one
  EXPECT_EQ(matches("quoted"), 2);

  import_epub(*pool_, paths_, events_, path);
  EXPECT_EQ(index_check(), "no error");
  // The second import of the same file must replace index entries, not add to them: had the old
  // ones stayed, there would be 6 + 6 + 1 = 13 rows.
  EXPECT_EQ(index_rows(), 7);
  EXPECT_EQ(matches("quoted"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM book_blocks_bulk_index"), 0);

  // After the import the book's rows are indexed by the triggers again, one write at a time.
  exec("DELETE FROM book_blocks WHERE book_id = '" + book.id + "' AND kind = 'blockquote'");
  auto conn = pool_->get();
  conn->cached("INSERT INTO book_blocks (book_id, idx, kind, text) VALUES (?, 99, 'paragraph', 'zebra crossing')")
      .run(book.id);
  conn->cached("UPDATE book_blocks SET text = 'walrus' WHERE book_id = ? AND text = 'Only text'").run(book.id);
  EXPECT_EQ(index_check(), "no error");
  // One row deleted, one added and one changed leave the total at 7. The term counts below show
  // that the old words went too: "quoted" remains only in the other book, and "only" is gone with
  // the replaced text.
  EXPECT_EQ(index_rows(), 7);
  EXPECT_EQ(matches("quoted"), 1);
  EXPECT_EQ(matches("zebra"), 1);
  EXPECT_EQ(matches("walrus"), 1);
  EXPECT_EQ(matches("only"), 0);
}

// A book written by another program, Debian's pandoc: what a reader holds is indexed once.
TEST_F(BookCommands, PandocBookIsIndexedOnce) {
  const fs::path pandoc = "/usr/bin/pandoc";
  if (!fs::exists(pandoc)) GTEST_SKIP() << "pandoc is not installed";
  test::write_file(dir_ / "book.md",
                   "---\ntitle: Software Notes\nlang: en\n---\n\n# First\n\nSoftware, so it goes.\n\n"
                   "Sorted *soft* software.\n\n# Second\n\n- one\n- two sorts\n");
  const fs::path epub = dir_ / "book.epub";
  test::run_program({pandoc.string(), "--quiet", "-t", "epub3", "-o", epub.string(), (dir_ / "book.md").string()}, {});
  ASSERT_TRUE(fs::exists(epub));

  BookRow book = import_epub(*pool_, paths_, events_, epub.string());
  // The title page (title as heading), then per chapter its heading and its blocks.
  EXPECT_EQ(book.block_count, 7);
  auto conn = pool_->get();
  EXPECT_EQ(test::book_text_index_check(*conn), "no error");
  EXPECT_EQ(test::book_text_index_rows(*conn), 7);
  // Matches are counted by row, not by word: the title page and both paragraphs of the first
  // chapter.
  EXPECT_EQ(conn->cached("SELECT count(*) FROM book_blocks_fts WHERE book_blocks_fts MATCH 'software'").one<int64_t>(),
            3);
  // The prefix finds the same three rows, as "software" itself begins with "so", and adds the list
  // item "two sorts". The paragraph with both "Software" and "so" still counts once.
  EXPECT_EQ(conn->cached("SELECT count(*) FROM book_blocks_fts WHERE book_blocks_fts MATCH 'so*'").one<int64_t>(), 4);
}

TEST_F(BookCommands, ChapterTitlesFallBack) {
  BookRow book = import_epub(*pool_, paths_, events_, write_book("book.epub"));
  exec(
      "UPDATE book_chapters SET title = '  ' WHERE idx = 0; DELETE FROM book_chapters WHERE idx = 1;"
      "UPDATE book_chapters SET title = ' Kept ' WHERE idx = 2;");
  std::vector<BookChapterInfo> chapters = get_book_chapters(*pool_, book.id);
  // The chapter whose row was deleted must still be listed, otherwise its blocks could not be
  // reached from the chapter list.
  ASSERT_EQ(chapters.size(), 3u);
  EXPECT_EQ(chapters[0].title, "One");     // blank stored title: the first heading
  EXPECT_EQ(chapters[1].title, "Two");     // no chapter row at all
  EXPECT_EQ(chapters[2].title, " Kept ");  // a stored title is answered as stored
  exec("UPDATE book_chapters SET title = '' WHERE idx = 2");
  EXPECT_EQ(get_book_chapters(*pool_, book.id)[2].title, "Chapter 3");
}

TEST_F(BookCommands, ProgressAndTargetLanguageStampTheirOwnClocks) {
  BookRow book = import_epub(*pool_, paths_, events_, write_book("book.epub"));
  events_.take();
  // Both clocks are set far into the past, so a stamp with the current time shows as greater than
  // 1000 without any waiting, and an untouched clock still reads exactly 1000.
  exec("UPDATE books SET updated_at = 1000, progress_updated_at = 1000");
  // The position is stored as given: the book has chapters 0 to 2 and blocks 0 to 5, yet 3 and 42
  // are accepted. Saving progress leaves updated_at alone and sends no event.
  update_book_progress(*pool_, progress_, 1, {.id = book.id, .chapter_idx = 3, .block_idx = 42});
  EXPECT_EQ(scalar("SELECT updated_at FROM books"), 1000);
  EXPECT_GT(scalar("SELECT progress_updated_at FROM books"), 1000);
  EXPECT_EQ(get_book(*pool_, book.id)->last_block_idx, 42);
  EXPECT_TRUE(events_.take().empty());

  // A language is set first so that clearing it is a real change, and the progress clock is put
  // back so that a wrong stamp on it would show.
  exec("UPDATE books SET target_lang = 'de', progress_updated_at = 1000");
  update_book_target_lang(*pool_, events_, book.id, std::nullopt);
  EXPECT_EQ(get_book(*pool_, book.id)->target_lang, std::nullopt);
  EXPECT_GT(scalar("SELECT updated_at FROM books"), 1000);
  EXPECT_EQ(scalar("SELECT progress_updated_at FROM books"), 1000);
  update_book_target_lang(*pool_, events_, "unknown", "fr");  // no row, still an event
  EXPECT_EQ(events_.take(), books_changed({book.id, "unknown"}));
}

// A position that arrives late at the database (its call was sent before one already stored)
// never replaces the newer one; one sent later does.
TEST_F(BookCommands, AnOlderPositionNeverOverwritesANewerOne) {
  BookRow book = import_epub(*pool_, paths_, events_, write_book("book.epub"));
  update_book_progress(*pool_, progress_, 7, {.id = book.id, .chapter_idx = 2, .block_idx = 20});
  // The third argument gives the order in which calls were sent. 5 is lower than the 7 already
  // stored for this book, so the call is dropped without an error; the 9 below is higher and wins.
  update_book_progress(*pool_, progress_, 5, {.id = book.id, .chapter_idx = 1, .block_idx = 10});
  EXPECT_EQ(get_book(*pool_, book.id)->last_block_idx, 20);
  update_book_progress(*pool_, progress_, 9, {.id = book.id, .chapter_idx = 3, .block_idx = 30});
  EXPECT_EQ(get_book(*pool_, book.id)->last_block_idx, 30);
  // Each book keeps its own order.
  update_book_progress(*pool_, progress_, 6, {.id = "another book", .chapter_idx = 0, .block_idx = 1});
}

// Only a regular file is read: a device would hash for ever, a FIFO would block a worker.
TEST_F(BookCommands, ImportRefusesWhatIsNoRegularFile) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo.epub").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder.epub");
  for (const fs::path& path : {fs::path("/dev/zero"), dir_ / "fifo.epub", dir_ / "folder.epub"}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(import_error(path.string()), "open epub: not a regular file");
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM books"), 0);
  EXPECT_TRUE(events_.take().empty());
}

// The minimal book with `paragraphs` one-word paragraphs in its third chapter.
std::map<std::string, std::string> book_with_paragraphs(int paragraphs) {
  auto files = minimal_epub();
  std::string body;
  for (int i = 0; i < paragraphs; ++i) body += "<p>w" + std::to_string(i) + "</p>";
  files["OEBPS/Text/ch3.xhtml"] = testing::xhtml(body);
  return files;
}

// Names in `folder`, sorted; none when it does not exist.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code passed in, a missing folder yields an empty iteration instead of an
  // exception. A folder that was never created and one that is empty therefore look the same to
  // the callers.
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A refusal after batches were written (the image and the first chapters are in) leaves neither
// rows nor images; a refused re-import leaves the book as it was.
TEST_F(BookCommands, ARefusedImportLeavesNothingBehind) {
  // The first two chapters bring 3 + 6000 blocks, so the limit of 250000 is reached only 243997
  // paragraphs into the third. By then earlier blocks have been written and the refusal has
  // something to undo.
  auto refused = book_with_paragraphs(250'001);
  refused["OEBPS/Text/ch2.xhtml"] = book_with_paragraphs(6000)["OEBPS/Text/ch3.xhtml"];  // a batch or two
  const std::string path = write_book("book.epub", refused);
  EXPECT_EQ(import_error(path), "epub: more than 250000 blocks");
  for (const char* table : {"books", "book_chapters", "book_blocks", "book_blocks_fts"})
    EXPECT_EQ(scalar(fmt::format("SELECT count(*) FROM {}", table)), 0) << table;
  EXPECT_EQ(names_in(books_dir()), std::vector<std::string>{});
  EXPECT_TRUE(events_.take().empty());

  const std::string kept = write_book("kept.epub");
  BookRow book = import_epub(*pool_, paths_, events_, kept);
  events_.take();
  // New content at the same path: the content hash no longer matches, so it is the path that leads
  // the import to the existing book.
  testing::write_epub(kept, book_with_paragraphs(250'001));
  EXPECT_EQ(import_error(kept), "epub: more than 250000 blocks");
  EXPECT_EQ(get_books(*pool_).size(), 1u);
  EXPECT_EQ(get_book_blocks(*pool_, book.id).size(), 6u);
  // Counted without a book id, so staged rows left under another id would show up here. The folder
  // listing below does the same for staged images.
  EXPECT_EQ(scalar("SELECT count(*) FROM book_blocks"), 6);
  EXPECT_EQ(scalar("SELECT count(*) FROM book_blocks_fts WHERE book_blocks_fts MATCH 'Quoted'"), 1);
  EXPECT_EQ(names_in(books_dir()), std::vector<std::string>{book.id});
  EXPECT_EQ(names_in(books_dir() / book.id / "images"), std::vector<std::string>{"cover.png"});

  // A re-import that works replaces the text in place.
  testing::write_epub(kept, book_with_paragraphs(3));
  BookRow again = import_epub(*pool_, paths_, events_, kept);
  EXPECT_EQ(again.id, book.id);
  EXPECT_EQ(again.block_count, 8);
  EXPECT_EQ(scalar("SELECT count(*) FROM book_blocks"), 8);
  EXPECT_EQ(search_book(*pool_, {.book_id = book.id, .query = "w2"}).size(), 1u);
  EXPECT_TRUE(search_book(*pool_, {.book_id = book.id, .query = "Only"}).empty());
  EXPECT_EQ(names_in(books_dir()), std::vector<std::string>{book.id});
}

// An import killed half-way leaves a hidden staging row; the next start removes it with its
// images, and never touches a staging row that is still being written or a finished book.
TEST_F(BookCommands, SweepRemovesImportsKilledHalfWay) {
  BookRow book = import_epub(*pool_, paths_, events_, write_book("book.epub"));
  const std::string killed(64, 'a'), running(64, 'b');
  // A staging row has a block_count of -1 and a deletion time, which keeps it out of the book
  // list. Apart from id and path the two rows differ only in updated_at, an hour ago against now,
  // and that age is what tells a dead import from a running one.
  exec("INSERT INTO books (id, source_path, block_count, updated_at, deleted_at) VALUES ('" + killed +
       "', 'k', -1, unixepoch() - 3600, 1), ('" + running + "', 'r', -1, unixepoch(), 1)");
  for (const std::string& id : {killed, running}) {
    exec("INSERT INTO book_chapters (book_id, idx, title) VALUES ('" + id + "', 0, 't')");
    exec("INSERT INTO book_blocks (book_id, idx, chapter_idx, kind, text) VALUES ('" + id +
         "', 0, 0, 'paragraph', 'staged')");
    test::write_file(books_dir() / id / "images" / "a.png", "x");
  }
  EXPECT_EQ(get_books(*pool_).size(), 1u);  // staging rows are never listed

  sweep_unfinished_imports(*pool_, paths_);
  // The imported book and the running import remain.
  EXPECT_EQ(scalar("SELECT count(*) FROM books"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM book_blocks WHERE book_id = '" + killed + "'"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM book_chapters WHERE book_id = '" + killed + "'"), 0);
  // The one hit left is the running import's block: the sweep must take the killed import's text
  // out of the index along with its rows.
  EXPECT_EQ(scalar("SELECT count(*) FROM book_blocks_fts WHERE book_blocks_fts MATCH 'staged'"), 1);
  std::vector<std::string> folders{book.id, running};
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(names_in(books_dir()), folders);
  EXPECT_EQ(get_book_blocks(*pool_, book.id).size(), 6u);
}

// A long import writes in batches: another command's write goes through while it runs, and the
// book shows up only whole.
TEST_F(BookCommands, OtherWritesGoThroughDuringALongImport) {
  constexpr int kParagraphs = 40'000;
  const std::string path = write_book("long.epub", book_with_paragraphs(kParagraphs));
  std::atomic<bool> done{false};  // ends the wait below should the import not write in batches
  // Until the join, events_ belongs to this thread, so the main thread must not read it before
  // then. The main thread works through the pool meanwhile, and the flag it polls is atomic.
  std::thread import([&] {
    import_epub(*pool_, paths_, events_, path);
    done = true;
  });
  // Polls until the first blocks are visible from outside the import, which happens only once a
  // batch is committed. The list is then read at once, while the import should still be under way.
  int64_t staged = 0;
  while (!done && staged == 0) staged = scalar("SELECT count(*) FROM book_blocks");
  const size_t listed = get_books(*pool_).size();
  std::string write_error = test::error_of(
      [&] { exec("INSERT INTO vocabulary (word, source_lang, target_lang) VALUES ('casa', 'pt', 'en')"); });
  const int64_t staged_after_write = scalar("SELECT count(*) FROM book_blocks");
  import.join();

  EXPECT_EQ(write_error, "no error");
  // The write came between batches, and the book was not listed before its last batch.
  EXPECT_LT(staged_after_write, kParagraphs + 5);
  // Blocks were already in the table at this moment, so an empty list shows that staged books stay
  // hidden, not that nothing had been written.
  EXPECT_EQ(listed, 0u);
  EXPECT_EQ(get_books(*pool_).size(), 1u);
  // The 40000 paragraphs plus the five blocks of the first two chapters. A count below this right
  // after the write proves that the write did not have to wait for the whole import.
  EXPECT_EQ(scalar("SELECT count(*) FROM book_blocks"), kParagraphs + 5);
}

// Starts each test with two imported books and one word that has three example sentences: one from
// each book and one from a lesson. Whatever a deletion does to the other book or to the lesson's
// sentence then shows.
class BookDeletion : public BookCommands {
 protected:
  void SetUp() override {
    book_ = import_epub(*pool_, paths_, events_, write_book("book.epub"));
    // The content has to differ from the first book's. With the same bytes the import would land
    // in the first book, and there would be no second one to compare with.
    other_ = import_epub(*pool_, paths_, events_, write_book("other.epub", [] {
      auto f = minimal_epub();
      f["OEBPS/Text/ch3.xhtml"] = testing::xhtml("<p>Different</p>");
      return f;
    }()));
    exec("INSERT INTO vocabulary (word, source_lang, target_lang) VALUES ('casa', 'pt', 'en');");
    // The vocab_id of 1 relies on the word above being the first row in a fresh table.
    exec(
        "INSERT INTO vocab_example_sentences (vocab_id, sentence, source_kind, source_id, chapter_idx, segment_idx)"
        " VALUES (1, 'from book', 'book', '" +
        book_.id + "', 1, 7), (1, 'from other', 'book', '" + other_.id +
        "', 0, NULL), (1, 'from lesson', 'lesson', 'l1', NULL, 3)");
    events_.take();
  }
  BookRow book_, other_;
};

TEST_F(BookDeletion, TombstonesDetachesAndRemovesTheFolder) {
  delete_book(*pool_, paths_, events_, book_.id);
  EXPECT_EQ(get_book(*pool_, book_.id), std::nullopt);
  EXPECT_EQ(get_books(*pool_).size(), 1u);
  EXPECT_TRUE(get_book_blocks(*pool_, book_.id).empty());
  // The rows are marked, not removed, so the raw count still finds the six blocks and three
  // chapters that the read commands no longer return.
  EXPECT_EQ(scalar("SELECT count(*) FROM book_blocks WHERE deleted_at IS NOT NULL"), 6);
  EXPECT_EQ(scalar("SELECT count(*) FROM book_chapters WHERE deleted_at IS NOT NULL"), 3);
  // The sentence itself survives. Its source kind, source id and chapter are cleared, while
  // segment_idx keeps its 7, which tells this row from the others.
  EXPECT_EQ(scalar("SELECT count(*) FROM vocab_example_sentences WHERE source_kind IS NULL AND source_id IS NULL "
                   "AND chapter_idx IS NULL AND segment_idx = 7"),
            1);
  EXPECT_EQ(scalar("SELECT count(*) FROM vocab_example_sentences WHERE source_kind IS NOT NULL"), 2);
  EXPECT_FALSE(fs::exists(books_dir() / book_.id));
  EXPECT_TRUE(fs::exists(books_dir() / other_.id / "images" / "cover.png"));
  // Only the app's own folder for the book goes; the epub the user imported stays where it is.
  EXPECT_TRUE(fs::exists(dir_ / "book.epub"));
  EXPECT_EQ(events_.take(), books_changed({book_.id}));
  EXPECT_TRUE(search_book(*pool_, {.book_id = book_.id, .query = "Only"}).empty());
}

TEST_F(BookDeletion, IdsThatAreNoDigestRemoveNothing) {
  test::write_file(dir_ / "data" / "keep.txt", "x");
  // Joined to data/books, the empty id and "." name the folder of all books, and ".." names the
  // data folder with keep.txt in it. The last two are near misses: 64 characters in upper case,
  // and a real id one character short. The event is sent even so.
  for (const std::string& id :
       std::vector<std::string>{"", ".", "..", "../..", "../x", std::string(64, 'A'), book_.id.substr(1)}) {
    SCOPED_TRACE(id);
    delete_book(*pool_, paths_, events_, id);
    EXPECT_EQ(events_.take(), books_changed({id}));
  }
  EXPECT_TRUE(fs::exists(dir_ / "data" / "keep.txt"));
  EXPECT_TRUE(fs::exists(books_dir() / book_.id / "images" / "cover.png"));
  EXPECT_TRUE(fs::exists(books_dir() / other_.id / "images" / "cover.png"));
  EXPECT_EQ(get_books(*pool_).size(), 2u);
}

TEST_F(BookDeletion, AFailedTransactionChangesNothing) {
  // Deleting a book updates its blocks, so this trigger makes the transaction fail part of the way
  // through, and everything it had changed must be rolled back.
  exec("CREATE TRIGGER fail_blocks BEFORE UPDATE ON book_blocks BEGIN SELECT RAISE(ABORT, 'injected'); END");
  try {
    delete_book(*pool_, paths_, events_, book_.id);
    ADD_FAILURE() << "no error";
  } catch (const shell::Error& e) {
    EXPECT_NE(std::string(e.what()).find("injected"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(get_book(*pool_, book_.id).has_value());
  EXPECT_EQ(scalar("SELECT count(*) FROM book_chapters WHERE deleted_at IS NOT NULL"), 0);
  // The sentences stay attached: the detach belongs to the failed transaction.
  EXPECT_EQ(scalar("SELECT count(*) FROM vocab_example_sentences WHERE source_kind = 'book'"), 2);
  // A removed folder or a sent event cannot be rolled back, so both have to wait until the
  // transaction has succeeded. Done earlier, a failure would leave a listed book without its
  // images.
  EXPECT_TRUE(fs::exists(books_dir() / book_.id / "images" / "cover.png"));
  EXPECT_TRUE(events_.take().empty());
}

}  // namespace
}  // namespace books
