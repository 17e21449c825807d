// The merge writes the phone's winning rows table by table, in an order that carries the
// references: lessons before the vocabulary and segments that name them, vocabulary before the
// sentences and surface forms that hang off it, books before their chapters, blocks and progress.
// Each table's local rows are read after the tables before it were written, so a book that
// arrived in this merge is found by its chapters.
//
// Rows commit in batches (write_rows); a failure still leaves every row written before it, as a
// commit per row would, and the next exchange, which carries whole tables again, writes the rest.
// The upserts overwrite without a second comparison; every reference they write is one that
// exists here at that moment (a found id, an existing lesson, or NULL), so no foreign key breaks.
#include <algorithm>

#include <fmt/format.h>

#include "sync/sync.h"
#include "sync/sync_rows.h"

namespace device_sync {
namespace {

// Book ids and file keys are built from content hashes, so one from the phone must have the exact
// form of a SHA-256 hex digest before it becomes either.
bool is_content_hash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Rows are written in transactions of this many rows, with synchronous FULL kept. With a commit
// per row, a first sync of a whole library (some 360,000 rows) took 24 minutes, one fsync a row,
// and still 80 s with synchronous NORMAL, which writes every touched page to the log a row; in
// transactions of 10,000 rows it takes about 10 s on a busy machine, almost all of it statements.
constexpr size_t kRowsPerTransaction = 10'000;

// Calls `write_row(i)` for i in [0, n), which says whether it wrote (and counts) the row, in
// BEGIN IMMEDIATE transactions of kRowsPerTransaction rows. A failing row ends the merge as a
// failing statement would alone: the rows written before it are committed, then the failure goes
// on. (After an I/O error or a full disk SQLite may have rolled the batch back already; the next
// exchange writes those rows again.)
template <class WriteRow>
uint64_t write_rows(db::Connection& conn, size_t n, WriteRow write_row) {
  uint64_t count = 0;
  for (size_t start = 0; start < n; start += kRowsPerTransaction) {
    auto tx = conn.begin_immediate();
    try {
      for (size_t i = start; i < std::min(n, start + kRowsPerTransaction); ++i)
        if (write_row(i)) ++count;
    } catch (...) {
      try {
        tx.commit();
      } catch (const shell::Error&) {
        // The row's own failure is the one to report.
      }
      throw;
    }
    tx.commit();
  }
  return count;
}

bool lesson_row_exists(db::Connection& conn, const std::string& id) {
  return conn.cached("SELECT 1 FROM lessons WHERE id = ? LIMIT 1").maybe_one<int64_t>(id).has_value();
}

std::optional<std::string> book_id_by_content_hash(db::Connection& conn, const std::string& hash) {
  return conn.cached("SELECT id FROM books WHERE content_hash = ?").maybe_one<std::string>(hash);
}

std::optional<int64_t> vocab_id_by_key(db::Connection& conn, const std::string& word, const std::string& source_lang,
                                       const std::string& target_lang) {
  return conn.cached("SELECT id FROM vocabulary WHERE word = ? AND source_lang = ? AND target_lang = ?")
      .maybe_one<int64_t>(word, source_lang, target_lang);
}

template <class Row>
std::vector<Row> local_rows(db::Connection& conn, const char* query) {
  return conn.cached(query).all<Row>();
}

uint64_t merge_lessons(db::Pool& pool, const std::vector<SyncLessonRow>& incoming) {
  if (!table_exists(pool, "lessons")) return 0;
  auto lease = pool.get();
  db::Connection& conn = *lease;
  auto local = local_rows<SyncLessonRow>(
      conn,
      "SELECT id, url, title, uploader, duration, thumbnail, target_lang, source_lang, media_type, waveform_peaks, "
      "created_at, COALESCE(updated_at, created_at) AS updated_at, deleted_at FROM lessons");
  auto& upsert = conn.cached(
      "INSERT INTO lessons (id, url, title, uploader, duration, thumbnail, target_lang, source_lang, media_type, "
      "waveform_peaks, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET url = excluded.url, title = excluded.title, uploader = excluded.uploader, "
      "duration = excluded.duration, thumbnail = excluded.thumbnail, target_lang = excluded.target_lang, "
      "source_lang = excluded.source_lang, media_type = excluded.media_type, waveform_peaks = excluded.waveform_peaks, "
      "updated_at = excluded.updated_at, deleted_at = excluded.deleted_at");
  auto winners = pick_winners(std::span<const SyncLessonRow>(local), incoming);
  return write_rows(conn, winners.size(), [&](size_t i) {
    const SyncLessonRow& r = winners[i];
    upsert.run(r.id, r.url, r.title, r.uploader, r.duration, r.thumbnail, r.target_lang, r.source_lang, r.media_type,
               r.waveform_peaks, r.created_at, r.updated_at, r.deleted_at);
    return true;
  });
}

uint64_t merge_vocabulary(db::Pool& pool, const std::vector<SyncVocabRow>& incoming) {
  auto local = read_vocabulary_rows(pool);
  auto lease = pool.get();
  db::Connection& conn = *lease;
  auto& upsert = conn.cached(fmt::format(
      "INSERT INTO vocabulary ({}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(word, source_lang, target_lang) DO UPDATE SET status = excluded.status, "
      "definition = excluded.definition, phonetic = excluded.phonetic, reading = excluded.reading, "
      "part_of_speech = excluded.part_of_speech, lesson_id = excluded.lesson_id, image_url = excluded.image_url, "
      "updated_at = excluded.updated_at, deleted_at = excluded.deleted_at",
      kVocabColumns));
  auto winners = pick_winners(std::span<const SyncVocabRow>(local), incoming);
  return write_rows(conn, winners.size(), [&](size_t i) {
    const SyncVocabRow& r = winners[i];
    // A lesson this desktop lacks is dropped from the row rather than the row dropped.
    std::optional<std::string> lesson_id;
    if (r.lesson_id && lesson_row_exists(conn, *r.lesson_id)) lesson_id = r.lesson_id;
    upsert.run(r.word, r.source_lang, r.target_lang, r.status, r.definition, r.phonetic, r.reading, r.part_of_speech,
               lesson_id, r.image_url, r.created_at, r.updated_at, r.deleted_at);
    return true;
  });
}

uint64_t merge_sentences(db::Pool& pool, const std::vector<SyncSentenceRow>& incoming) {
  if (!table_exists(pool, "vocab_example_sentences")) return 0;
  auto lease = pool.get();
  db::Connection& conn = *lease;
  auto local = local_rows<SyncSentenceRow>(
      conn,
      "SELECT v.word, v.source_lang, v.target_lang, s.sentence, s.sentence_translation, s.source_kind, s.source_id, "
      "s.chapter_idx, s.segment_idx, s.created_at, COALESCE(s.updated_at, s.created_at) AS updated_at, s.deleted_at "
      "FROM vocab_example_sentences s JOIN vocabulary v ON v.id = s.vocab_id");
  auto& upsert = conn.cached(
      "INSERT INTO vocab_example_sentences (vocab_id, sentence, sentence_translation, source_kind, source_id, "
      "chapter_idx, segment_idx, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(vocab_id, sentence) DO UPDATE SET sentence_translation = excluded.sentence_translation, "
      "source_kind = excluded.source_kind, source_id = excluded.source_id, chapter_idx = excluded.chapter_idx, "
      "segment_idx = excluded.segment_idx, updated_at = excluded.updated_at, deleted_at = excluded.deleted_at");
  auto winners = pick_winners(std::span<const SyncSentenceRow>(local), incoming);
  return write_rows(conn, winners.size(), [&](size_t i) {
    const SyncSentenceRow& r = winners[i];
    std::optional<int64_t> vocab_id = vocab_id_by_key(conn, r.word, r.source_lang, r.target_lang);
    if (!vocab_id) return false;
    upsert.run(*vocab_id, r.sentence, r.sentence_translation, r.source_kind, r.source_id, r.chapter_idx, r.segment_idx,
               r.created_at, r.updated_at, r.deleted_at);
    return true;
  });
}

uint64_t merge_surface_forms(db::Pool& pool, const std::vector<SyncSurfaceFormRow>& incoming) {
  if (!table_exists(pool, "vocab_surface_forms")) return 0;
  auto lease = pool.get();
  db::Connection& conn = *lease;
  auto local = local_rows<SyncSurfaceFormRow>(
      conn,
      "SELECT sf.surface, sf.source_lang, sf.target_lang, lv.word AS lemma_word, lv.source_lang AS lemma_source_lang, "
      "lv.target_lang AS lemma_target_lang, spv.word AS split_word, spv.source_lang AS split_source_lang, "
      "spv.target_lang AS split_target_lang, sf.first_seen_at, sf.reading, "
      "COALESCE(sf.updated_at, sf.first_seen_at) AS updated_at, sf.deleted_at FROM vocab_surface_forms sf "
      "JOIN vocabulary lv ON lv.id = sf.lemma_vocab_id LEFT JOIN vocabulary spv ON spv.id = sf.split_vocab_id");
  auto& upsert = conn.cached(
      "INSERT INTO vocab_surface_forms (surface, source_lang, target_lang, lemma_vocab_id, split_vocab_id, "
      "first_seen_at, reading, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(surface, source_lang, target_lang) DO UPDATE SET lemma_vocab_id = excluded.lemma_vocab_id, "
      "split_vocab_id = excluded.split_vocab_id, reading = excluded.reading, updated_at = excluded.updated_at, "
      "deleted_at = excluded.deleted_at");
  auto winners = pick_winners(std::span<const SyncSurfaceFormRow>(local), incoming);
  return write_rows(conn, winners.size(), [&](size_t i) {
    const SyncSurfaceFormRow& r = winners[i];
    std::optional<int64_t> lemma = vocab_id_by_key(conn, r.lemma_word, r.lemma_source_lang, r.lemma_target_lang);
    if (!lemma) return false;
    std::optional<int64_t> split;
    if (r.split_word && r.split_source_lang && r.split_target_lang)
      split = vocab_id_by_key(conn, *r.split_word, *r.split_source_lang, *r.split_target_lang);
    upsert.run(r.surface, r.source_lang, r.target_lang, *lemma, split, r.first_seen_at, r.reading, r.updated_at,
               r.deleted_at);
    return true;
  });
}

uint64_t merge_books(db::Pool& pool, const std::vector<SyncBookRow>& incoming) {
  if (!table_exists(pool, "books")) return 0;
  auto lease = pool.get();
  db::Connection& conn = *lease;
  auto local = local_rows<SyncBookRow>(
      conn,
      "SELECT content_hash, title, author, language, target_lang, block_count, created_at, "
      "COALESCE(updated_at, created_at) AS updated_at, deleted_at FROM books WHERE content_hash IS NOT NULL");
  // A book new here takes its content hash as id and has no file of its own ('' source path).
  auto& upsert = conn.cached(
      "INSERT INTO books (id, source_path, content_hash, title, author, language, target_lang, block_count, "
      "created_at, updated_at, deleted_at) VALUES (?, '', ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(content_hash) "
      "DO UPDATE SET title = excluded.title, author = excluded.author, language = excluded.language, "
      "target_lang = excluded.target_lang, block_count = excluded.block_count, updated_at = excluded.updated_at, "
      "deleted_at = excluded.deleted_at");
  auto winners = pick_winners(std::span<const SyncBookRow>(local), incoming);
  return write_rows(conn, winners.size(), [&](size_t i) {
    const SyncBookRow& r = winners[i];
    if (!is_content_hash(r.content_hash)) return false;
    upsert.run(r.content_hash, r.content_hash, r.title, r.author, r.language, r.target_lang, r.block_count,
               r.created_at, r.updated_at, r.deleted_at);
    return true;
  });
}

uint64_t merge_chapters(db::Pool& pool, const std::vector<SyncChapterRow>& incoming) {
  if (!table_exists(pool, "book_chapters") || !table_exists(pool, "books")) return 0;
  auto lease = pool.get();
  db::Connection& conn = *lease;
  auto local = local_rows<SyncChapterRow>(
      conn,
      "SELECT b.content_hash AS book_content_hash, c.idx, c.title, c.translated_at, "
      "COALESCE(c.updated_at, c.translated_at, 0) AS updated_at, c.deleted_at FROM book_chapters c "
      "JOIN books b ON b.id = c.book_id WHERE b.content_hash IS NOT NULL");
  auto& upsert = conn.cached(
      "INSERT INTO book_chapters (book_id, idx, title, translated_at, updated_at, deleted_at) "
      "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(book_id, idx) DO UPDATE SET title = excluded.title, "
      "translated_at = excluded.translated_at, updated_at = excluded.updated_at, deleted_at = excluded.deleted_at");
  auto winners = pick_winners(std::span<const SyncChapterRow>(local), incoming);
  return write_rows(conn, winners.size(), [&](size_t i) {
    const SyncChapterRow& r = winners[i];
    std::optional<std::string> book_id = book_id_by_content_hash(conn, r.book_content_hash);
    if (!book_id) return false;
    upsert.run(*book_id, r.idx, r.title, r.translated_at, r.updated_at, r.deleted_at);
    return true;
  });
}

uint64_t merge_blocks(db::Pool& pool, const std::vector<SyncBlockRow>& incoming) {
  if (!table_exists(pool, "book_blocks") || !table_exists(pool, "books")) return 0;
  auto lease = pool.get();
  db::Connection& conn = *lease;
  auto local = local_rows<SyncBlockRow>(
      conn,
      "SELECT b.content_hash AS book_content_hash, bl.idx, bl.chapter_idx, bl.kind, bl.text, bl.translation, "
      "bl.heading_level, COALESCE(bl.updated_at, 0) AS updated_at, bl.deleted_at FROM book_blocks bl "
      "JOIN books b ON b.id = bl.book_id WHERE b.content_hash IS NOT NULL");
  auto& upsert = conn.cached(
      "INSERT INTO book_blocks (book_id, idx, chapter_idx, kind, text, translation, heading_level, updated_at, "
      "deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(book_id, idx) DO UPDATE SET "
      "chapter_idx = excluded.chapter_idx, kind = excluded.kind, text = excluded.text, "
      "translation = excluded.translation, heading_level = excluded.heading_level, updated_at = excluded.updated_at, "
      "deleted_at = excluded.deleted_at");
  auto winners = pick_winners(std::span<const SyncBlockRow>(local), incoming);
  return write_rows(conn, winners.size(), [&](size_t i) {
    const SyncBlockRow& r = winners[i];
    std::optional<std::string> book_id = book_id_by_content_hash(conn, r.book_content_hash);
    if (!book_id) return false;
    upsert.run(*book_id, r.idx, r.chapter_idx, r.kind, r.text, r.translation, r.heading_level, r.updated_at,
               r.deleted_at);
    return true;
  });
}

uint64_t merge_progress(db::Pool& pool, const std::vector<SyncProgressRow>& incoming) {
  if (!table_exists(pool, "books")) return 0;
  // Books without a position clock are absent here, so the phone's position for them always wins.
  auto lease = pool.get();
  db::Connection& conn = *lease;
  auto local = local_rows<SyncProgressRow>(
      conn,
      "SELECT content_hash, last_block_idx, last_chapter_idx, progress_updated_at FROM books "
      "WHERE content_hash IS NOT NULL AND progress_updated_at IS NOT NULL");
  auto& update = conn.cached(
      "UPDATE books SET last_block_idx = ?, last_chapter_idx = ?, progress_updated_at = ? WHERE content_hash = ?");
  auto winners = pick_winners(std::span<const SyncProgressRow>(local), incoming);
  return write_rows(conn, winners.size(), [&](size_t i) {
    const SyncProgressRow& r = winners[i];
    return update.run(r.last_block_idx, r.last_chapter_idx, r.progress_updated_at, r.content_hash) > 0;
  });
}

uint64_t merge_segments(db::Pool& pool, const std::vector<SyncSegmentRow>& incoming) {
  if (!table_exists(pool, "segments")) return 0;
  auto lease = pool.get();
  db::Connection& conn = *lease;
  auto local = local_rows<SyncSegmentRow>(
      conn,
      "SELECT s.video_id, s.idx, s.start, s.end, s.speech_start, s.start_offset_ms, s.end_offset_ms, s.original, "
      "s.translation, w.words, COALESCE(s.updated_at, 0) AS updated_at, s.deleted_at "
      "FROM segments s LEFT JOIN segment_words w ON w.segment_id = s.id");
  auto& upsert = conn.cached(
      "INSERT INTO segments (video_id, idx, start, end, speech_start, start_offset_ms, end_offset_ms, original, "
      "translation, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(video_id, idx) DO UPDATE SET start = excluded.start, end = excluded.end, "
      "speech_start = excluded.speech_start, start_offset_ms = excluded.start_offset_ms, "
      "end_offset_ms = excluded.end_offset_ms, original = excluded.original, translation = excluded.translation, "
      "updated_at = excluded.updated_at, deleted_at = excluded.deleted_at RETURNING id");
  auto winners = pick_winners(std::span<const SyncSegmentRow>(local), incoming);
  return write_rows(conn, winners.size(), [&](size_t i) {
    const SyncSegmentRow& r = winners[i];
    if (!lesson_row_exists(conn, r.video_id)) return false;
    const int64_t id = upsert.one<int64_t>(r.video_id, r.idx, r.start, r.end, r.speech_start, r.start_offset_ms,
                                           r.end_offset_ms, r.original, r.translation, r.updated_at, r.deleted_at);
    db::store_segment_words(conn, id, r.words);
    return true;
  });
}

}  // namespace

MergeCounts merge_incoming(db::Pool& pool, const IncomingSnapshot& in) {
  // Each step probes its tables through the pool first and only then holds the pool's one
  // connection for its reads and writes.
  MergeCounts counts;
  counts.lessons = merge_lessons(pool, in.lessons);
  counts.vocabulary = merge_vocabulary(pool, in.vocabulary);
  counts.example_sentences = merge_sentences(pool, in.example_sentences);
  counts.surface_forms = merge_surface_forms(pool, in.surface_forms);
  counts.books = merge_books(pool, in.books);
  counts.book_chapters = merge_chapters(pool, in.book_chapters);
  counts.book_blocks = merge_blocks(pool, in.book_blocks);
  counts.book_progress = merge_progress(pool, in.book_progress);
  counts.segments = merge_segments(pool, in.segments);
  return counts;
}

}  // namespace device_sync
