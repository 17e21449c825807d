// Row decoding and the winner choice. A winner order is one tuple comparison: integers as signed
// values, absent optionals below present ones (std::optional's order), texts byte by byte with a
// prefix first (std::string's order, which compares as unsigned char). Real fields are never in
// an order, so float rounding cannot make a row win.
#include "sync/sync_rows.h"

#include <functional>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

namespace device_sync {
namespace {

// Reads the fields of one result row for one table.
class Fields {
 public:
  // Both arguments are borrowed, so the row must outlive this reader. `table` only names the place
  // in error texts; it selects nothing.
  Fields(const db::Row& row, const char* table) : row_(row), table_(table) {}

  // The storage class is checked before the value is read, which keeps three outcomes apart: NULL
  // gives nullopt, another class throws from check(), and bad encoding throws from the catch
  // below.
  std::optional<std::string> optional_text(const char* column) const {
    if (!check(column, db::ValueType::Text)) return std::nullopt;
    try {
      return row_.get<std::optional<std::string>>(column);
    } catch (const db::DbError&) {
      // The storage class is already known to be TEXT: the only failure left is its encoding.
      throw shell::Error(fmt::format("decode {}.{}: invalid UTF-8", table_, column));
    }
  }
  // NULL becomes an empty string, so a required column holding NULL does not fail the read: a NULL
  // `word` gives the same key field as an empty one.
  std::string text(const char* column) const { return optional_text(column).value_or(std::string()); }

  // Nothing is converted: a status stored as the real 3.0 or the text '3' throws instead of being
  // read as 3.
  std::optional<int64_t> optional_integer(const char* column) const {
    if (!check(column, db::ValueType::Integer)) return std::nullopt;
    return row_.get<std::optional<int64_t>>(column);
  }
  // NULL counts as 0. For a clock such as updated_at this means the row loses to a row of the same
  // key with any positive clock.
  int64_t integer(const char* column) const { return optional_integer(column).value_or(0); }

  // An integer is refused here too. SQLite turns integers into reals in a column with REAL
  // affinity, so 12 written to such a column passes, while in a column without affinity it would
  // throw.
  std::optional<double> optional_real(const char* column) const {
    if (!check(column, db::ValueType::Real)) return std::nullopt;
    return row_.get<std::optional<double>>(column);
  }
  double real(const char* column) const { return optional_real(column).value_or(0.0); }

 private:
  // False for NULL; throws for a storage class other than `expected`.
  bool check(const char* column, db::ValueType expected) const {
    db::ValueType got = row_.type(column);
    // NULL is a type of its own and must be let through before the comparison below, or every
    // absent optional would throw as a mismatch.
    if (got == db::ValueType::Null) return false;
    if (got != expected)
      throw shell::Error(fmt::format("decode {}.{}: expected {}, got {}", table_, column, db::value_type_name(expected),
                                     db::value_type_name(got)));
    return true;
  }

  const db::Row& row_;
  const char* table_;
};

// ---- keys and winner orders, one pair per record ----

auto key_of(const SyncVocabRow& r) { return std::tie(r.word, r.source_lang, r.target_lang); }
// The clock decides first. On equal clocks a tombstone beats a live row, because a present
// deleted_at is above an absent one: (100, deleted 100) beats (100, not deleted). The remaining
// fields only settle full ties, so the choice depends on the rows' contents and not on which side
// is local.
auto order_of(const SyncVocabRow& r) {
  return std::tie(r.updated_at, r.deleted_at, r.status, r.definition, r.phonetic, r.reading, r.part_of_speech,
                  r.lesson_id, r.image_url, r.created_at);
}

auto key_of(const SyncBookRow& r) { return std::tie(r.content_hash); }
// All fields outside the key are listed, so two books that compare equal are identical and leaving
// out the incoming one loses nothing. A new column needs a place here to keep that true.
auto order_of(const SyncBookRow& r) {
  return std::tie(r.updated_at, r.deleted_at, r.title, r.author, r.language, r.target_lang, r.block_count,
                  r.created_at);
}

// chapter_idx is left out of the key, so a block that changed chapter is still the same row and
// replaces the old one if it wins.
auto key_of(const SyncBlockRow& r) { return std::tie(r.book_content_hash, r.idx); }
// translation comes after kind and text: when clocks, kind and text are all equal, a translated
// block beats an untranslated one.
auto order_of(const SyncBlockRow& r) {
  return std::tie(r.updated_at, r.deleted_at, r.kind, r.text, r.translation, r.chapter_idx, r.heading_level);
}

// url, duration, thumbnail and waveform_peaks take no part.
auto key_of(const SyncLessonRow& r) { return std::tie(r.id); }
// Lessons differing only in the four excluded fields compare equal, so each side keeps its own
// values. When a lesson wins for another reason, its whole row is returned, those fields included.
auto order_of(const SyncLessonRow& r) {
  return std::tie(r.updated_at, r.deleted_at, r.title, r.uploader, r.target_lang, r.source_lang, r.media_type,
                  r.created_at);
}

auto key_of(const SyncChapterRow& r) { return std::tie(r.book_content_hash, r.idx); }
// translated_at stands before title, so on equal clocks a translated chapter beats an untranslated
// one whatever the titles are.
auto order_of(const SyncChapterRow& r) { return std::tie(r.updated_at, r.deleted_at, r.translated_at, r.title); }

// start, end, speech_start and words take no part.
auto key_of(const SyncSegmentRow& r) { return std::tie(r.video_id, r.idx); }
// The integer offsets stand in the order, while the real times beside them are left out.
auto order_of(const SyncSegmentRow& r) {
  return std::tie(r.updated_at, r.deleted_at, r.original, r.translation, r.start_offset_ms, r.end_offset_ms);
}

auto key_of(const SyncSurfaceFormRow& r) { return std::tie(r.surface, r.source_lang, r.target_lang); }
auto order_of(const SyncSurfaceFormRow& r) {
  return std::tie(r.updated_at, r.deleted_at, r.lemma_word, r.lemma_source_lang, r.lemma_target_lang, r.split_word,
                  r.split_source_lang, r.split_target_lang, r.reading, r.first_seen_at);
}

// The furthest position wins; its clock only breaks a tie.
auto key_of(const SyncProgressRow& r) { return std::tie(r.content_hash); }
// Block 120 with clock 50 beats block 80 with clock 900. last_chapter_idx takes no part but
// travels with the winning row.
auto order_of(const SyncProgressRow& r) { return std::tie(r.last_block_idx, r.progress_updated_at); }

// The sentence text is part of the key, so an edited sentence is a different row and not a newer
// version of the old one.
auto key_of(const SyncSentenceRow& r) { return std::tie(r.word, r.source_lang, r.target_lang, r.sentence); }
auto order_of(const SyncSentenceRow& r) {
  return std::tie(r.updated_at, r.deleted_at, r.sentence_translation, r.source_kind, r.source_id, r.chapter_idx,
                  r.segment_idx, r.created_at);
}

// Owned copy of a key tuple of references.
template <class... T>
std::tuple<std::decay_t<T>...> owned(const std::tuple<T...>& key) {
  // key_of returns references, and std::hash has no specialisation for reference types. Decaying
  // each field gives plain strings and integers that KeyHash can hash and the map can own.
  return std::apply([](const auto&... field) { return std::tuple<std::decay_t<T>...>(field...); }, key);
}

// Mixes the field hashes in order, so swapping two fields normally changes the result. The product
// wraps as unsigned arithmetic does. A collision only costs time, since the map still compares
// whole keys.
struct KeyHash {
  template <class... T>
  size_t operator()(const std::tuple<T...>& key) const {
    size_t seed = 0;
    // `*` binds tighter than `^`, so each step is (seed * 1,000,003) ^ hash. For two fields with
    // hashes a and b the result is (a * 1,000,003) ^ b.
    std::apply([&](const auto&... field) { ((seed = seed * 1'000'003 ^ std::hash<T>{}(field)), ...); }, key);
    return seed;
  }
};

// Indexes the local rows by key, then tests each incoming row with one lookup, so the cost grows
// with the sum of both lists and not their product. A new record type needs its own key_of and
// order_of overloads.
template <class Row>
std::vector<Row> winners(std::span<const Row> local, std::span<const Row> incoming) {
  using Key = decltype(owned(key_of(std::declval<const Row&>())));
  // The values point into `local`, which must stay unchanged during the call. The result holds
  // copies and does not depend on either span afterwards.
  std::unordered_map<Key, const Row*, KeyHash> by_key;
  by_key.reserve(local.size());
  // A later local row of a key replaces the earlier one.
  for (const Row& row : local) by_key.insert_or_assign(owned(key_of(row)), &row);
  std::vector<Row> out;
  for (const Row& row : incoming) {
    auto found = by_key.find(owned(key_of(row)));
    // The end test must come first, as there is no local row to dereference for a new key. The
    // comparison is strict, so an equal row is not written again. With clock 200 and no tombstone
    // on both sides, incoming status 3 beats local status 2; with the sides swapped the same test
    // is false.
    if (found == by_key.end() || order_of(row) > order_of(*found->second)) out.push_back(row);
  }
  return out;
}

}  // namespace

// ---- decoders ----

void from_row(const db::Row& row, SyncVocabRow& out) {
  // Columns are found by name, so their order in the query does not matter. Every field of `out`
  // is assigned, so a reused record keeps nothing old, but a throw part-way leaves it half filled.
  Fields f(row, "vocabulary");
  out.word = f.text("word");
  out.source_lang = f.text("source_lang");
  out.target_lang = f.text("target_lang");
  out.status = f.integer("status");
  out.definition = f.optional_text("definition");
  out.phonetic = f.optional_text("phonetic");
  out.reading = f.optional_text("reading");
  out.part_of_speech = f.optional_text("part_of_speech");
  out.lesson_id = f.optional_text("lesson_id");
  out.image_url = f.optional_text("image_url");
  out.created_at = f.integer("created_at");
  out.updated_at = f.integer("updated_at");
  out.deleted_at = f.optional_integer("deleted_at");
}

void from_row(const db::Row& row, SyncSentenceRow& out) {
  Fields f(row, "example_sentences");
  out.word = f.text("word");
  out.source_lang = f.text("source_lang");
  out.target_lang = f.text("target_lang");
  out.sentence = f.text("sentence");
  out.sentence_translation = f.optional_text("sentence_translation");
  out.source_kind = f.optional_text("source_kind");
  out.source_id = f.optional_text("source_id");
  // NULL stays distinct from 0 here, and in the winner order it ranks below 0.
  out.chapter_idx = f.optional_integer("chapter_idx");
  out.segment_idx = f.optional_integer("segment_idx");
  out.created_at = f.integer("created_at");
  out.updated_at = f.integer("updated_at");
  out.deleted_at = f.optional_integer("deleted_at");
}

void from_row(const db::Row& row, SyncSurfaceFormRow& out) {
  Fields f(row, "surface_forms");
  out.surface = f.text("surface");
  out.source_lang = f.text("source_lang");
  out.target_lang = f.text("target_lang");
  out.lemma_word = f.text("lemma_word");
  out.lemma_source_lang = f.text("lemma_source_lang");
  out.lemma_target_lang = f.text("lemma_target_lang");
  // The three split fields are read independently; nothing here requires them to be present
  // together.
  out.split_word = f.optional_text("split_word");
  out.split_source_lang = f.optional_text("split_source_lang");
  out.split_target_lang = f.optional_text("split_target_lang");
  out.first_seen_at = f.integer("first_seen_at");
  out.reading = f.optional_text("reading");
  out.updated_at = f.integer("updated_at");
  out.deleted_at = f.optional_integer("deleted_at");
}

void from_row(const db::Row& row, SyncBookRow& out) {
  Fields f(row, "books");
  out.content_hash = f.text("content_hash");
  out.title = f.optional_text("title");
  out.author = f.optional_text("author");
  out.language = f.optional_text("language");
  out.target_lang = f.optional_text("target_lang");
  out.block_count = f.integer("block_count");
  out.created_at = f.integer("created_at");
  out.updated_at = f.integer("updated_at");
  out.deleted_at = f.optional_integer("deleted_at");
}

void from_row(const db::Row& row, SyncChapterRow& out) {
  Fields f(row, "book_chapters");
  out.book_content_hash = f.text("book_content_hash");
  out.idx = f.integer("idx");
  // Unlike a book's title, a NULL chapter title becomes an empty string.
  out.title = f.text("title");
  out.translated_at = f.optional_integer("translated_at");
  out.updated_at = f.integer("updated_at");
  out.deleted_at = f.optional_integer("deleted_at");
}

void from_row(const db::Row& row, SyncBlockRow& out) {
  Fields f(row, "book_blocks");
  out.book_content_hash = f.text("book_content_hash");
  out.idx = f.integer("idx");
  out.chapter_idx = f.integer("chapter_idx");
  out.kind = f.text("kind");
  out.text = f.optional_text("text");
  out.translation = f.optional_text("translation");
  out.heading_level = f.optional_integer("heading_level");
  out.updated_at = f.integer("updated_at");
  out.deleted_at = f.optional_integer("deleted_at");
}

// Progress has no tombstone column. A NULL position reads as block 0, which loses to any later
// block.
void from_row(const db::Row& row, SyncProgressRow& out) {
  Fields f(row, "book_progress");
  out.content_hash = f.text("content_hash");
  out.last_block_idx = f.integer("last_block_idx");
  out.last_chapter_idx = f.integer("last_chapter_idx");
  out.progress_updated_at = f.integer("progress_updated_at");
}

void from_row(const db::Row& row, SyncLessonRow& out) {
  Fields f(row, "lessons");
  out.id = f.text("id");
  out.url = f.text("url");
  out.title = f.optional_text("title");
  out.uploader = f.optional_text("uploader");
  out.duration = f.optional_real("duration");
  out.thumbnail = f.optional_text("thumbnail");
  out.target_lang = f.optional_text("target_lang");
  out.source_lang = f.optional_text("source_lang");
  out.media_type = f.text("media_type");
  out.waveform_peaks = f.optional_text("waveform_peaks");
  out.created_at = f.integer("created_at");
  out.updated_at = f.integer("updated_at");
  out.deleted_at = f.optional_integer("deleted_at");
}

void from_row(const db::Row& row, SyncSegmentRow& out) {
  Fields f(row, "segments");
  out.video_id = f.text("video_id");
  out.idx = f.integer("idx");
  // A NULL start or end becomes 0.0, whereas speech_start below keeps its absence.
  out.start = f.real("start");
  out.end = f.real("end");
  out.speech_start = f.optional_real("speech_start");
  out.start_offset_ms = f.integer("start_offset_ms");
  out.end_offset_ms = f.integer("end_offset_ms");
  out.original = f.text("original");
  out.translation = f.optional_text("translation");
  out.words = f.optional_text("words");
  out.updated_at = f.integer("updated_at");
  out.deleted_at = f.optional_integer("deleted_at");
}

// Gives code outside this file the same checks and error texts for a single column. The temporary
// reader lasts until the end of the statement, and the returned string is owned by the caller.
std::optional<std::string> decode_optional_text(const db::Row& row, const char* table, const char* column) {
  return Fields(row, table).optional_text(column);
}

// ---- winners ----

std::vector<SyncVocabRow> pick_winners(std::span<const SyncVocabRow> local, std::span<const SyncVocabRow> incoming) {
  // The template cannot deduce its row type from a vector, so these plain overloads let callers
  // pass vectors directly. With no local rows, every incoming row is returned.
  return winners(local, incoming);
}
std::vector<SyncSentenceRow> pick_winners(std::span<const SyncSentenceRow> local,
                                          std::span<const SyncSentenceRow> incoming) {
  return winners(local, incoming);
}
std::vector<SyncSurfaceFormRow> pick_winners(std::span<const SyncSurfaceFormRow> local,
                                             std::span<const SyncSurfaceFormRow> incoming) {
  return winners(local, incoming);
}
std::vector<SyncBookRow> pick_winners(std::span<const SyncBookRow> local, std::span<const SyncBookRow> incoming) {
  return winners(local, incoming);
}
std::vector<SyncChapterRow> pick_winners(std::span<const SyncChapterRow> local,
                                         std::span<const SyncChapterRow> incoming) {
  return winners(local, incoming);
}
std::vector<SyncBlockRow> pick_winners(std::span<const SyncBlockRow> local, std::span<const SyncBlockRow> incoming) {
  return winners(local, incoming);
}
// At the same block the later clock wins: block 80 with clock 901 is returned against block 80
// with clock 900, but not against block 81.
std::vector<SyncProgressRow> pick_winners(std::span<const SyncProgressRow> local,
                                          std::span<const SyncProgressRow> incoming) {
  return winners(local, incoming);
}
std::vector<SyncLessonRow> pick_winners(std::span<const SyncLessonRow> local, std::span<const SyncLessonRow> incoming) {
  return winners(local, incoming);
}
// A segment that differs only in its real times or its words is not returned; a changed clock,
// text, translation or offset is what can make it win.
std::vector<SyncSegmentRow> pick_winners(std::span<const SyncSegmentRow> local,
                                         std::span<const SyncSegmentRow> incoming) {
  return winners(local, incoming);
}

}  // namespace device_sync
