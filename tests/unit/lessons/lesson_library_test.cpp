// Listing, deletion with the audio release, and the device-local lists.

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lessons/lessons.h"
#include "lessons_test_db.h"
#include "shell/digest.h"
#include "support/error_text.h"

namespace {

namespace fs = std::filesystem;
using lessons_test::LessonDb;
using lessons_test::RecordingEmitter;
using test::error_of;

// Sixty-four lower case hex digits, used both as the stored audio hash and as the blob's file
// name. The tests below cut or re-case it to get values that break one rule at a time.
const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(LessonLibrary, ListsLiveLessonsWithCounts) {
  LessonDb d;
  d.lesson_with_segments("old", 3);
  // The fixed creation times settle the order: 'empty' at 9999999999 comes before 'old' at 100,
  // newest first. An empty string, not NULL, is stored as the translation, because both have to
  // count as untranslated.
  d.exec(
      "INSERT INTO lessons (id, url, created_at) VALUES ('empty', 'u', 9999999999), ('gone', 'u', 1);"
      "UPDATE lessons SET created_at = 100 WHERE id = 'old';"
      "UPDATE lessons SET deleted_at = 5 WHERE id = 'gone';"
      "UPDATE segments SET translation = '' WHERE idx = 0;"
      "UPDATE segments SET deleted_at = 5 WHERE idx = 2");
  std::vector<lessons::LessonRow> rows = lessons::get_lessons(*d.pool);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "empty");
  EXPECT_EQ(rows[0].segment_count, 0);
  EXPECT_EQ(rows[1].id, "old");
  EXPECT_EQ(rows[1].segment_count, 2);
  EXPECT_EQ(rows[1].translated_count, 1);
  // A deleted lesson reads like one that never was, while lesson_exists below still finds its row.
  // A caller must not take a true from lesson_exists to mean that get_lesson will return
  // something.
  EXPECT_FALSE(lessons::get_lesson(*d.pool, "gone"));
  EXPECT_FALSE(lessons::get_lesson(*d.pool, "never"));
  EXPECT_EQ(lessons::get_lesson(*d.pool, "old")->translated_count, 1);
  EXPECT_TRUE(lessons::lesson_exists(*d.pool, "gone"));
  EXPECT_FALSE(lessons::lesson_exists(*d.pool, "never"));
}

// The listing's counts are kept by the database as segments are written; each step below goes
// through a different writer and the counts must follow it exactly.
TEST(LessonLibrary, CountsFollowEveryWriterOfSegments) {
  // The steps build on each other: every expected pair follows from the rows the previous step
  // left, so moving or adding one changes the numbers after it.
  LessonDb d;
  d.lesson_with_segments("L", 4);  // translations t0..t3
  d.lesson_with_segments("M", 2);
  RecordingEmitter events;
  // A count that is NULL turns into -1, so it can't pass for a real zero. The lesson must be live,
  // since the row is dereferenced without a check.
  auto counts = [&](const std::string& id) {
    std::optional<lessons::LessonRow> row = lessons::get_lesson(*d.pool, id);
    return std::pair{row->segment_count.value_or(-1), row->translated_count.value_or(-1)};
  };
  using Counts = std::pair<int64_t, int64_t>;
  EXPECT_EQ(counts("L"), (Counts{4, 4}));

  // Emptying t1 takes one off the translated count; replacing t2 by x changes nothing, as that
  // line was translated before and after.
  lessons::update_segment_translations(events, *d.pool, "L", {{1, ""}, {2, "x"}});
  EXPECT_EQ(counts("L"), (Counts{4, 3}));  // [t0, "", x, t3]

  // One row becomes two and the later rows move up by one index, so the counts have to survive
  // inserts and index changes alike.
  lessons::split_segment(events, *d.pool, {.video_id = "L", .idx = 0, .after_word_index = 1});
  EXPECT_EQ(counts("L"), (Counts{5, 2}));  // both halves lose t0: [-, -, "", x, t3]

  lessons::merge_segments(events, *d.pool, "L", 2);
  EXPECT_EQ(counts("L"), (Counts{4, 2}));  // [-, -, x, t3] and a tombstone at 4

  // Two lines saved over four live ones: 0 and 1 are overwritten and the rest retired. The nullopt
  // translation counts as untranslated, which leaves 'a' alone in the second count.
  std::vector<lessons::SaveSegmentInput> again(2);
  again[0] = {.idx = 0, .start = 0, .end = 1, .original = "A", .translation = "a"};
  again[1] = {.idx = 1, .start = 1, .end = 2, .original = "B", .translation = std::nullopt};
  lessons::save_segments(events, *d.pool, "L", again);
  EXPECT_EQ(counts("L"), (Counts{2, 1}));  // [a, -]; 2 and 3 retired

  // A paired device brings line 3 back with a new translation, as its merge writes it.
  d.exec(
      "INSERT INTO segments (video_id, idx, start, end, original, translation, updated_at, deleted_at) "
      "VALUES ('L', 3, 3, 4, 'd', 'y', 50, NULL) ON CONFLICT(video_id, idx) DO UPDATE SET "
      "translation = excluded.translation, updated_at = excluded.updated_at, deleted_at = excluded.deleted_at");
  // Row 3 was retired by the save above, so the insert takes the conflict branch and clears
  // deleted_at. Reviving a translated row has to raise both counts, from {2, 1} to {3, 2}.
  EXPECT_EQ(counts("L"), (Counts{3, 2}));

  // A row removed outright, not marked as deleted. It was live and translated, so both counts drop
  // by one.
  d.exec("DELETE FROM segments WHERE video_id = 'L' AND idx = 0");
  EXPECT_EQ(counts("L"), (Counts{2, 1}));

  // The second lesson went through none of the steps, so its counts show that the bookkeeping
  // stays within one lesson.
  EXPECT_EQ(counts("M"), (Counts{2, 2}));
  // Counts the live rows themselves, to hold the kept number against the table it summarises.
  EXPECT_EQ(d.one("SELECT COUNT(*) FROM segments WHERE video_id = 'L' AND deleted_at IS NULL"), 2);
}

// Two lessons name the same audio blob. The first delete must leave the file for the other lesson,
// and the second, which drops the last reference, must remove it.
TEST(LessonLibrary, DeleteDetachesSentencesAndReleasesSharedAudio) {
  LessonDb d;
  d.lesson_with_segments("A", 2);
  d.lesson_with_segments("B", 1);
  d.exec(
      "UPDATE segments SET deleted_at = 7, updated_at = 7 WHERE video_id = 'A' AND idx = 1;"
      "UPDATE lessons SET audio_hash = '" +
      kHash +
      "', audio_size = 3, audio_sig = 's';"
      "INSERT INTO vocabulary (word, source_lang, target_lang) VALUES ('w', 'de', 'en');"
      "INSERT INTO vocab_example_sentences (vocab_id, sentence, source_kind, source_id, chapter_idx, segment_idx)"
      " VALUES (1, 'sa', 'lesson', 'A', 4, 0), (1, 'sb', 'lesson', 'B', NULL, 0)");
  fs::path blob = d.folder.path() / "sync-files" / kHash;
  fs::create_directories(blob.parent_path());
  std::ofstream(blob) << "aac";
  RecordingEmitter events;

  lessons::delete_lesson(events, *d.pool, d.paths(), "A");
  EXPECT_TRUE(fs::exists(blob));  // B still plays it
  // The example sentence outlives its lesson: kind, source and segment index are cleared, the text
  // and chapter_idx stay. COALESCE is needed because in SQL one NULL operand would turn the whole
  // joined string into NULL.
  EXPECT_EQ(d.one<std::string>("SELECT sentence || '|' || COALESCE(source_kind, 'null') || '|' || "
                               "COALESCE(source_id, 'null') || '|' || COALESCE(segment_idx, 'null') || '|' || "
                               "COALESCE(chapter_idx, 'null') FROM vocab_example_sentences WHERE sentence = 'sa'"),
            "sa|null|null|null|4");
  // The lesson row stays as a tombstone without its audio columns. With the hash gone, A no longer
  // counts as a user of the blob when B is deleted.
  EXPECT_EQ(d.one("SELECT COUNT(*) FROM lessons WHERE id = 'A' AND deleted_at IS NOT NULL AND audio_hash IS NULL "
                  "AND audio_size IS NULL AND audio_sig IS NULL"),
            1);
  // The stamp is still 7, so the delete wrote to the live segments and passed over the one retired
  // earlier.
  EXPECT_EQ(d.one("SELECT updated_at FROM segments WHERE video_id = 'A' AND idx = 1"), 7);  // tombstone kept
  EXPECT_EQ(d.one("SELECT COUNT(*) FROM segments WHERE video_id = 'A' AND deleted_at IS NULL"), 0);

  lessons::delete_lesson(events, *d.pool, d.paths(), "B");
  EXPECT_FALSE(fs::exists(blob));
  EXPECT_TRUE(lessons::get_lessons(*d.pool).empty());
  // One event for each delete, in order. The payload is the id as JSON text, hence the quotes
  // inside the raw strings.
  EXPECT_EQ(events.events(), (std::vector<test::Event>{{"library-changed", R"("A")"}, {"library-changed", R"("B")"}}));
}

// A lesson made from a file a browser sent plays from the app's copy; deleting the lesson removes
// that copy's folder, and nothing outside the folder of kept media, whatever the lesson's address.
TEST(LessonLibrary, DeleteRemovesTheKeptMediaOnly) {
  LessonDb d;
  // Taken from the library itself, so the cases follow the folder wherever it is placed.
  const fs::path kept = lessons::sent_media_folder(d.paths());
  const fs::path own = d.folder.path() / "Music" / "own.mp3";
  struct Case {
    const char* name;
    fs::path url;
    fs::path file;  // the media file the lesson names, made before the delete
    bool removed;
  };
  // A file goes when it lies in a subfolder of the kept folder. The DotDot address starts with the
  // kept folder but its two steps up lead out again, so comparing the leading text is not enough.
  // In the last case the file's parent is the kept folder itself; removing that parent would take
  // the media of other lessons with it.
  const Case kCases[] = {
      {"Kept", kept / "Ab12Cd34" / "talk.mp3", kept / "Ab12Cd34" / "talk.mp3", true},
      {"OwnFile", own, own, false},
      {"DotDot", kept / "Ab12Cd35" / ".." / ".." / "Music" / "own.mp3", own, false},
      {"KeptFolderItself", kept / "talk.mp3", kept / "talk.mp3", false},
  };
  RecordingEmitter events;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.file.parent_path());
    std::ofstream(c.file) << "sound";
    // The case name doubles as the lesson id, so the cases can share one database.
    d.exec("INSERT INTO lessons (id, url, created_at) VALUES ('" + std::string(c.name) + "', '" + c.url.string() +
           "', 1)");
    lessons::delete_lesson(events, *d.pool, d.paths(), c.name);
    EXPECT_EQ(!fs::exists(c.file), c.removed);
    // For a removed copy the folder made for it goes too, not just the media file.
    if (c.removed) {
      EXPECT_FALSE(fs::exists(c.file.parent_path()));
    }
  }
  // The folder above the removed copy has to remain.
  EXPECT_TRUE(fs::is_directory(kept));
}

// Which stored hashes may lead to a file being removed. The blob on disk has the lower case name
// throughout; what varies is the text in the lesson's row.
TEST(LessonLibrary, AudioReleaseByStoredHash) {
  struct Case {
    const char* name;
    std::string stored;
    bool file_removed;
  };
  std::string upper = kHash;
  // std::toupper is defined for values that fit an unsigned char, so a char that may be negative
  // is converted first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The path-like value puts six characters in place of the first six digits and so keeps the
  // length of 64; a check of the length alone would let it through. Short has 63 digits.
  // MissingFile is well formed but names a file that isn't there, which must not fail the delete.
  const Case cases[] = {
      {"UpperCase", upper, true},
      {"PathLike", "../../" + kHash.substr(6), false},
      {"Short", kHash.substr(1), false},
      {"MissingFile", std::string(64, 'e'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database and folder for each case, as they reuse the lesson id and the blob name.
    LessonDb d;
    d.lesson_with_segments("A", 1);
    d.exec("UPDATE lessons SET audio_hash = '" + c.stored + "'");
    fs::path blob = d.folder.path() / "sync-files" / kHash;
    fs::create_directories(blob.parent_path());
    std::ofstream(blob) << "aac";
    RecordingEmitter events;
    // error_of returns "no error" when nothing was thrown: a hash that can't be used must not stop
    // the lesson from being deleted.
    EXPECT_EQ(error_of([&] { lessons::delete_lesson(events, *d.pool, d.paths(), "A"); }), "no error");
    EXPECT_EQ(fs::exists(blob), !c.file_removed);
    // The column is cleared whether or not a file was removed.
    EXPECT_EQ(d.one("SELECT audio_hash IS NULL FROM lessons"), 1);
  }
}

// The row names a blob, but neither the file nor its folder exists. The delete still goes through
// and leaves an empty folder behind.
TEST(LessonLibrary, MissingBlobFolderIsCreated) {
  LessonDb d;
  d.lesson_with_segments("A", 1);
  d.exec("UPDATE lessons SET audio_hash = '" + kHash + "'");
  RecordingEmitter events;
  lessons::delete_lesson(events, *d.pool, d.paths(), "A");
  EXPECT_TRUE(fs::is_directory(d.folder.path() / "sync-files"));
  EXPECT_TRUE(fs::is_empty(d.folder.path() / "sync-files"));
}

// The listing carries a file path for a data-address picture, written once and named by the
// picture, and leaves every other thumbnail as stored.
TEST(LessonLibrary, ListingWritesDataAddressThumbnailsAsFiles) {
  LessonDb d;
  // The length is given because the data holds a zero byte, its twelfth, and a string built from
  // the bare literal would end before it. The comparison further down therefore covers zeros in a
  // picture.
  const std::string jpeg("\xff\xd8\xff\xe0 frame \x00\x01", 12);
  const std::string jpeg_address = "data:image/jpeg;base64," + shell::base64_encode(jpeg);
  // The first three are base64 JPEG or PNG addresses and become files. The rest are to come back
  // as stored: a web address, a path, broken base64, a picture type that gets no file, and a data
  // address without base64.
  const std::vector<std::pair<std::string, std::string>> stored{
      {"jpeg", jpeg_address},
      {"same", jpeg_address},
      {"png", "data:image/png;base64," + shell::base64_encode("\x89PNG")},
      {"web", "https://i.invalid/vi/x/hqdefault.jpg"},
      {"path", "/home/u/Videos/x.jpg"},
      {"bad", "data:image/jpeg;base64,no*base64"},
      {"svg", "data:image/svg+xml;base64," + shell::base64_encode("<svg/>")},
      {"plain", "data:image/svg+xml,<svg/>"},
  };
  // Bound parameters keep the thumbnail text out of the SQL. The fixed updated_at of 100 makes the
  // later + 1 a certain change.
  for (const auto& [id, thumbnail] : stored)
    d.pool->get()
        ->cached("INSERT INTO lessons (id, url, thumbnail, updated_at) VALUES (?, 'u', ?, 100)")
        .run(id, thumbnail);
  d.exec("INSERT INTO lessons (id, url) VALUES ('none', 'u')");
  // The cache folder is set apart from the data folder, so the check on the parent path shows
  // which one the pictures go to.
  const shell::Paths paths{.data_dir = d.folder.path() / "data", .cache_dir = d.folder.path() / "cache"};

  // Runs the listing afresh on each call and keys it by id, as the order of rows plays no part
  // here.
  auto listed = [&] {
    std::map<std::string, std::optional<std::string>> by_id;
    for (lessons::LessonRow& row : lessons::get_lessons_with_thumbnail_files(*d.pool, paths))
      by_id[row.id] = row.thumbnail;
    return by_id;
  };
  std::map<std::string, std::optional<std::string>> first = listed();
  ASSERT_EQ(first.size(), stored.size() + 1);
  const fs::path folder = paths.cache_dir / "thumbnails";
  ASSERT_TRUE(first["jpeg"]);
  EXPECT_EQ(fs::path(*first["jpeg"]).parent_path(), folder);
  EXPECT_EQ(fs::path(*first["jpeg"]).extension(), ".jpg");
  EXPECT_EQ(test::read_file(*first["jpeg"]), jpeg);
  // Two lessons with the same picture get the same path, so one file serves both.
  EXPECT_EQ(first["same"], first["jpeg"]);
  EXPECT_EQ(fs::path(*first["png"]).extension(), ".png");
  EXPECT_EQ(test::read_file(*first["png"]), "\x89PNG");
  for (const auto& [id, thumbnail] : stored) {
    if (id == "jpeg" || id == "same" || id == "png") continue;
    EXPECT_EQ(first[id], thumbnail) << id;
  }
  EXPECT_EQ(first["none"], std::nullopt);
  // Three lessons have file thumbnails but the folder holds two files: the shared JPEG and the
  // PNG. Nothing else, such as a half-written file, may be left there.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

  // A file already there is served as it is; a changed picture (every write of a lesson moves
  // its updated_at) gets a file of its own.
  test::write_file(*first["jpeg"], "kept");
  // "same" gets another picture while "jpeg" keeps the old one. The shared file must not be
  // overwritten, or "jpeg" would show the wrong picture.
  const std::string other = "data:image/jpeg;base64," + shell::base64_encode("other frame");
  d.pool->get()->cached("UPDATE lessons SET thumbnail = ?, updated_at = updated_at + 1 WHERE id = 'same'").run(other);
  d.exec("UPDATE lessons SET thumbnail = 'https://i.invalid/2.jpg', updated_at = updated_at + 1 WHERE id = 'web'");
  std::map<std::string, std::optional<std::string>> second = listed();
  EXPECT_EQ(second["jpeg"], first["jpeg"]);
  // The text written over the file is still there, so the second listing did not write the picture
  // again.
  EXPECT_EQ(test::read_file(*second["jpeg"]), "kept");
  ASSERT_TRUE(second["same"]);
  EXPECT_NE(second["same"], first["jpeg"]);
  EXPECT_EQ(test::read_file(*second["same"]), "other frame");
  EXPECT_EQ(second["web"], "https://i.invalid/2.jpg");

  // Saved again within the same second, the listing still shows the new picture.
  RecordingEmitter events;
  for (const char* frame : {"first save", "second save"})
    lessons::save_lesson_metadata(
        events, *d.pool,
        {.id = "png", .url = "u", .thumbnail = "data:image/png;base64," + shell::base64_encode(frame)});
  EXPECT_EQ(test::read_file(*listed()["png"]), "second save");
  // Metadata saved without a thumbnail clears the stored one; it doesn't keep the previous
  // picture.
  lessons::save_lesson_metadata(events, *d.pool, {.id = "png", .url = "u"});
  EXPECT_EQ(listed()["png"], std::nullopt);

  // A folder that cannot be made leaves the data address in the listing.
  fs::remove_all(folder);
  // A plain file at the folder's path makes creating the directory fail. The lesson "jpeg" still
  // has its first address in the database, and that is what the listing falls back to.
  test::write_file(folder, "a file where the folder goes");
  EXPECT_EQ(listed()["jpeg"], jpeg_address);
}

// A delete that fails changes nothing, the sentences' attribution included.
TEST(LessonLibrary, FailedDeleteKeepsSentencesAttributed) {
  LessonDb d;
  d.lesson_with_segments("A", 2);
  // The trigger aborts when a segment is about to be retired, so the failure comes from inside the
  // delete. Code 1811 is SQLite's extended code for a constraint raised by a trigger.
  d.exec(
      "INSERT INTO vocabulary (word, source_lang, target_lang) VALUES ('w', 'de', 'en');"
      "INSERT INTO vocab_example_sentences (vocab_id, sentence, source_kind, source_id, segment_idx)"
      " VALUES (1, 'sa', 'lesson', 'A', 1);"
      "CREATE TRIGGER boom BEFORE UPDATE OF deleted_at ON segments BEGIN SELECT RAISE(ABORT, 'boom'); END");
  RecordingEmitter events;
  EXPECT_EQ(error_of([&] { lessons::delete_lesson(events, *d.pool, d.paths(), "A"); }),
            "error returned from database: (code: 1811) boom");
  // Joined without COALESCE: had any of the three been cleared, the result would be NULL and not
  // "lessonA1".
  EXPECT_EQ(d.one<std::string>("SELECT source_kind || source_id || segment_idx FROM vocab_example_sentences"),
            "lessonA1");
  EXPECT_EQ(lessons::get_lessons(*d.pool).size(), 1u);
  // No event goes out for a delete that was rolled back, or listeners would reload for nothing.
  EXPECT_TRUE(events.events().empty());
}

// A finished entry with no error set, which the replace check in the next test relies on.
lessons::SaveTranscriptionHistoryInput history_entry(int i) {
  lessons::SaveTranscriptionHistoryInput e;
  e.id = "job" + std::to_string(i);
  e.source = "https://example.invalid/" + std::to_string(i);
  e.whisper_model = "base";
  e.status = "done";
  e.added_at = 1700000000000 + i;
  // 101 is prime and does not divide 7919, so i from 0 to 100 gives each remainder from 0 to 100
  // once. The first are 0, 41, 82 and 22.
  e.completed_at = 1700000100000 + (i * 7919) % 101;  // distinct, not in save order
  return e;
}

// One entry more than the listing returns. Sorted by completion, newest first, the remainders run
// from 100 down to 1, and job0 with remainder 0 falls off the end.
TEST(LessonLibrary, HistoryListsTheNewestHundred) {
  LessonDb d;
  for (int i = 0; i < 101; ++i) lessons::save_transcription_history(*d.pool, history_entry(i));
  std::vector<lessons::TranscriptionHistoryRow> rows = lessons::get_transcription_history(*d.pool);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.front().completed_at, 1700000100100);
  EXPECT_EQ(rows.back().completed_at, 1700000100001);
  // The oldest (job0, completed at ...000) returns once one of the hundred goes.
  lessons::delete_transcription_history(*d.pool, rows.front().id);
  // Job0 coming back shows that the limit belongs to the query and that saving does not trim the
  // table.
  rows = lessons::get_transcription_history(*d.pool);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.back().id, "job0");

  // A replace drops what the new entry lacks.
  lessons::SaveTranscriptionHistoryInput first = history_entry(0);
  // Saved once with an error and once without under the same id. The second save must leave NULL
  // there, not the old text.
  first.error = "x";
  lessons::save_transcription_history(*d.pool, first);
  lessons::save_transcription_history(*d.pool, history_entry(0));
  EXPECT_EQ(d.one("SELECT COUNT(*) FROM transcription_history WHERE id = 'job0' AND error IS NULL"), 1);
}

// Words are told apart by case, so "Hund" and "hund" are two rows.
TEST(LessonLibrary, SavedWords) {
  LessonDb d;
  d.lesson_with_segments("A", 1);
  d.lesson_with_segments("B", 1);
  lessons::save_word(*d.pool, {.word = "Hund", .phonetic = "hʊnt", .definition = "dog", .video_id = "A"});
  lessons::save_word(*d.pool, {.word = "hund"});
  lessons::save_word(*d.pool, {.word = "Hund", .definition = "hound", .video_id = "B"});
  // What a second save of the same word does: the row keeps its id 1 and its first lesson A, takes
  // the new definition, and loses the phonetic because the new input has none.
  EXPECT_EQ(d.one<std::string>("SELECT id || '|' || COALESCE(phonetic, 'null') || '|' || definition || '|' || video_id "
                               "FROM saved_words WHERE word = 'Hund'"),
            "1|null|hound|A");
  // A word can't point to a lesson that has no row; 787 is SQLite's code for a foreign key
  // violation.
  EXPECT_EQ(error_of([&] { lessons::save_word(*d.pool, {.word = "neu", .video_id = "nope"}); }),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  // Deletion respects case as well, so "Hund" is left.
  lessons::delete_saved_word(*d.pool, "hund");
  std::vector<lessons::SavedWordRow> rows = lessons::get_saved_words(*d.pool);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].word, "Hund");
}

}  // namespace
