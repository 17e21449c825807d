// The desktop's snapshot is made inside SQLite: the empty file is attached to a connection of the
// application database and every table is created there from a query, so no row passes through
// this program. Each statement commits on its own; no journal mode is set on the snapshot, so once
// it is detached the one file holds every table and its bytes are a complete database.
//
// Only natural keys cross: local ids are replaced by the referenced row's key, device-local
// columns (paths, lesson audio) stay home, and NULL clocks are filled so that every row has one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "shell/capped_read.h"
#include "shell/os_error.h"
#include "shell/owned_fd.h"
#include "sync/snapshot_sql.h"
#include "sync/sync.h"

namespace device_sync {
namespace {

namespace fs = std::filesystem;

void truncate_file(const fs::path& path) {
  shell::OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) throw shell::Error(shell::os_error_text(errno));
}

// Our own snapshot, so far below this; the cap only keeps a runaway build from taking the
// machine's memory.
constexpr uint64_t kOwnSnapshotCap = uint64_t{4} << 30;

std::vector<uint8_t> read_snapshot_file(const fs::path& path) {
  const std::string bytes = shell::read_file(path, kOwnSnapshotCap);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

const std::vector<SnapshotGroup>& snapshot_groups() {
  static const std::vector<SnapshotGroup> kGroups = {
      {"vocab_example_sentences",
       {"CREATE TABLE snap.example_sentences AS SELECT v.word, v.source_lang, v.target_lang, s.sentence, "
        "s.sentence_translation, s.source_kind, s.source_id, s.chapter_idx, s.segment_idx, s.created_at, "
        "COALESCE(s.updated_at, s.created_at) AS updated_at, s.deleted_at FROM main.vocab_example_sentences s "
        "JOIN main.vocabulary v ON v.id = s.vocab_id"}},
      {"vocab_surface_forms",
       {"CREATE TABLE snap.surface_forms AS SELECT sf.surface, sf.source_lang, sf.target_lang, lv.word AS lemma_word, "
        "lv.source_lang AS lemma_source_lang, lv.target_lang AS lemma_target_lang, spv.word AS split_word, "
        "spv.source_lang AS split_source_lang, spv.target_lang AS split_target_lang, sf.first_seen_at, sf.reading, "
        "COALESCE(sf.updated_at, sf.first_seen_at) AS updated_at, sf.deleted_at FROM main.vocab_surface_forms sf "
        "JOIN main.vocabulary lv ON lv.id = sf.lemma_vocab_id LEFT JOIN main.vocabulary spv ON spv.id = "
        "sf.split_vocab_id"}},
      // One probe guards the four book tables: chapters and blocks never exist without books.
      {"books",
       {"CREATE TABLE snap.books AS SELECT content_hash, title, author, language, target_lang, block_count, "
        "created_at, COALESCE(updated_at, created_at) AS updated_at, deleted_at FROM main.books "
        "WHERE content_hash IS NOT NULL",
        "CREATE TABLE snap.book_chapters AS SELECT b.content_hash AS book_content_hash, c.idx, c.title, "
        "c.translated_at, COALESCE(c.updated_at, c.translated_at, 0) AS updated_at, c.deleted_at "
        "FROM main.book_chapters c JOIN main.books b ON b.id = c.book_id WHERE b.content_hash IS NOT NULL",
        "CREATE TABLE snap.book_blocks AS SELECT b.content_hash AS book_content_hash, bl.idx, bl.chapter_idx, "
        "bl.kind, bl.text, bl.translation, bl.heading_level, COALESCE(bl.updated_at, 0) AS updated_at, "
        "bl.deleted_at FROM main.book_blocks bl JOIN main.books b ON b.id = bl.book_id "
        "WHERE b.content_hash IS NOT NULL",
        "CREATE TABLE snap.book_progress AS SELECT content_hash, last_block_idx, last_chapter_idx, "
        "progress_updated_at FROM main.books WHERE content_hash IS NOT NULL AND progress_updated_at IS NOT NULL"}},
      {"lessons",
       {"CREATE TABLE snap.lessons AS SELECT id, url, title, uploader, duration, thumbnail, target_lang, "
        "source_lang, media_type, waveform_peaks, created_at, COALESCE(updated_at, created_at) AS updated_at, "
        "deleted_at FROM main.lessons"}},
      {"segments",
       {"CREATE TABLE snap.segments AS SELECT s.video_id, s.idx, s.start, s.end, s.speech_start, "
        "s.start_offset_ms, s.end_offset_ms, s.original, s.translation, w.words, "
        "COALESCE(s.updated_at, 0) AS updated_at, s.deleted_at "
        "FROM main.segments s LEFT JOIN main.segment_words w ON w.segment_id = s.id"}},
      {"content_lemmas",
       {"CREATE TABLE snap.content_lemmas AS SELECT surface, source_lang, lemma FROM main.content_lemmas"}},
      {"content_tokens",
       {"CREATE TABLE snap.content_tokens AS SELECT source_kind, source_id, idx, token_idx, surface, lemma, "
        "reading, pos FROM main.content_tokens"}},
  };
  return kGroups;
}

std::string snapshot_vocabulary_statement() {
  return fmt::format("CREATE TABLE snap.vocabulary AS SELECT {} FROM main.vocabulary", kVocabColumns);
}

std::vector<uint8_t> build_snapshot(db::Pool& pool, const fs::path& dir) {
  const fs::path path = dir / "snapshot.db";
  // An empty file is a new, empty database to SQLite; a snapshot left by an earlier build goes.
  truncate_file(path);
  {
    auto conn = pool.get();
    // The path is bound, not spliced into the text, so no character of it can change the statement.
    conn->cached("ATTACH DATABASE ? AS snap").run(path.string());
    conn->execute(snapshot_vocabulary_statement());
    for (const SnapshotGroup& group : snapshot_groups()) {
      bool present = conn->cached("SELECT 1 FROM main.sqlite_master WHERE type='table' AND name=? LIMIT 1")
                         .maybe_one<int64_t>(group.source)
                         .has_value();
      if (!present) continue;
      for (const char* statement : group.statements) conn->execute(statement);
    }
    conn->execute("DETACH DATABASE snap");
  }
  return read_snapshot_file(path);
}

}  // namespace device_sync
