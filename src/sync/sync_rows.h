#pragma once
// Decoding of sync rows from result rows, shared by the snapshot reader and the merge so that the
// phone's rows and the local rows are read by the same rules.
//
// A field reads only its own storage class (TEXT, INTEGER or REAL; NULL gives "", 0, 0.0 or
// absent). Anything else is a decode failure that ends the whole read, since a record has no way
// to hold a value it could not read: "decode {table}.{column}: expected {CLASS}, got {CLASS}" or
// "decode {table}.{column}: invalid UTF-8". A missing column fails with the database layer's text.

#include "db/db.h"
#include "sync/sync.h"

namespace device_sync {

// Read by column name with Statement::all<T>(); the record's table names the failure.
void from_row(const db::Row& row, SyncVocabRow& out);
void from_row(const db::Row& row, SyncSentenceRow& out);
void from_row(const db::Row& row, SyncSurfaceFormRow& out);
void from_row(const db::Row& row, SyncBookRow& out);
void from_row(const db::Row& row, SyncChapterRow& out);
void from_row(const db::Row& row, SyncBlockRow& out);
void from_row(const db::Row& row, SyncProgressRow& out);
void from_row(const db::Row& row, SyncLessonRow& out);
void from_row(const db::Row& row, SyncSegmentRow& out);

// An optional text column read by the same rules ("sync_device.name", for one).
std::optional<std::string> decode_optional_text(const db::Row& row, const char* table, const char* column);

// The column lists of the snapshot tables, in the order of the snapshot format.
inline constexpr const char* kSentenceColumns =
    "word, source_lang, target_lang, sentence, sentence_translation, source_kind, source_id, chapter_idx, "
    "segment_idx, created_at, updated_at, deleted_at";
inline constexpr const char* kSurfaceFormColumns =
    "surface, source_lang, target_lang, lemma_word, lemma_source_lang, lemma_target_lang, split_word, "
    "split_source_lang, split_target_lang, first_seen_at, reading, updated_at, deleted_at";
inline constexpr const char* kBookColumns =
    "content_hash, title, author, language, target_lang, block_count, created_at, updated_at, deleted_at";
inline constexpr const char* kChapterColumns = "book_content_hash, idx, title, translated_at, updated_at, deleted_at";
inline constexpr const char* kBlockColumns =
    "book_content_hash, idx, chapter_idx, kind, text, translation, heading_level, updated_at, deleted_at";
inline constexpr const char* kProgressColumns = "content_hash, last_block_idx, last_chapter_idx, progress_updated_at";
inline constexpr const char* kLessonColumns =
    "id, url, title, uploader, duration, thumbnail, target_lang, source_lang, media_type, waveform_peaks, "
    "created_at, updated_at, deleted_at";
inline constexpr const char* kSegmentColumns =
    "video_id, idx, start, end, speech_start, start_offset_ms, end_offset_ms, original, translation, words, "
    "updated_at, deleted_at";

}  // namespace device_sync
