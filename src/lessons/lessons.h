#pragma once
// lessons: lessons and their timed segments (save, read, edit, split, merge, list, delete), the
// front end's persisted job queue, the transcription history and the saved-word list.
//
//   lessons::save_lesson_metadata(events, pool, {.id = id, .url = url, .title = "Talk"});
//   lessons::save_segments(events, pool, id, segments);     // one transaction, then "library-changed"
//   std::vector<SegmentRow> rows = lessons::get_segments(pool, id);
//   lessons::split_segment(events, pool, {.video_id = id, .idx = 2, .after_word_index = 1});  // after its word 1
//
// Every write of a lesson or its segments sends "library-changed" with the lesson id (a JSON
// string) after its commit; a failing emitter never fails the write. Writes of several rows run in
// one BEGIN IMMEDIATE transaction. Failures throw shell::Error (db::DbError for the database) whose
// text is the user's. JSON forms of the records below live in src/app/json_lessons.h.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "shell/shell.h"

namespace lessons {

// ---- records ----

// One segment as the front end sends it for storage.
struct SaveSegmentInput {
  int64_t idx = 0;
  double start = 0.0;
  double end = 0.0;
  std::optional<double> speech_start;
  std::string original;
  std::optional<std::string> translation;
  std::optional<std::vector<db::TranscriptWord>> words;
};

struct TranslationUpdate {
  int64_t idx = 0;
  std::string translation;
};

// One live segment. `words` is the stored words text, handed on unparsed.
struct SegmentRow {
  int64_t id = 0;
  std::string video_id;
  int64_t idx = 0;
  double start = 0.0;
  double end = 0.0;
  std::optional<double> speech_start;
  int64_t start_offset_ms = 0;
  int64_t end_offset_ms = 0;
  std::string original;
  std::optional<std::string> translation;
  std::optional<std::string> words;
};
void from_row(const db::Row& row, SegmentRow& out);

// A lesson with the counts of its live and translated segments (columns segment_count and
// translated_count, computed by the statement).
struct LessonRow {
  std::string id;
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> uploader;
  std::optional<double> duration;
  std::optional<std::string> thumbnail;
  std::optional<std::string> target_lang;
  std::optional<std::string> source_lang;
  int64_t created_at = 0;
  std::string media_type;
  std::optional<int64_t> segment_count;
  std::optional<int64_t> translated_count;
};
void from_row(const db::Row& row, LessonRow& out);

// The lesson row as the front end sends it. `media_type` absent stores "video".
struct SaveLessonMetadataInput {
  std::string id;
  std::string url;  // stored for a new lesson only; a saved lesson keeps its address
  std::optional<std::string> title;
  std::optional<std::string> uploader;
  std::optional<double> duration;
  std::optional<std::string> thumbnail;
  std::optional<std::string> target_lang;
  std::optional<std::string> source_lang;
  std::optional<std::string> media_type;
};

// A lesson with its whole transcript.
struct SaveLessonInput : SaveLessonMetadataInput {
  std::vector<SaveSegmentInput> segments;
};

// One ended job of the front end's queue. The three times are the front end's milliseconds.
struct TranscriptionHistoryFields {
  std::string id;
  std::optional<std::string> video_id;  // a lesson id, or a book id for a chapter's translation
  std::optional<std::string> title;
  std::optional<std::string> thumbnail;
  std::optional<double> video_duration;
  std::string source;
  std::string whisper_model;
  std::optional<std::string> target_lang;
  std::string status;  // "done", "error", "cancelled"; stored as given
  std::optional<std::string> error;
  std::optional<double> duration_secs;
  int64_t added_at = 0;
  std::optional<int64_t> started_at;
  int64_t completed_at = 0;
};
// The same fields under the front end's camelCase keys (input) and the columns' names (row).
struct SaveTranscriptionHistoryInput : TranscriptionHistoryFields {};
struct TranscriptionHistoryRow : TranscriptionHistoryFields {};
void from_row(const db::Row& row, TranscriptionHistoryRow& out);

// A queued job; `payload` is the front end's JSON text, kept and returned byte for byte.
struct QueueJobRow {
  std::string id;
  std::string payload;
};
void from_row(const db::Row& row, QueueJobRow& out);

struct SavedWordRow {
  int64_t id = 0;
  std::string word;
  std::optional<std::string> phonetic;
  std::optional<std::string> definition;
  std::optional<std::string> video_id;
  int64_t created_at = 0;
};
void from_row(const db::Row& row, SavedWordRow& out);

// ---- lesson save ----

// The stored word list of a segment: none for absent or empty words, else the compact words text.
std::optional<std::string> words_to_json(const std::optional<std::vector<db::TranscriptWord>>& words);

// The lesson row and its segments in one transaction (see save_segments for the segments).
void save_lesson(shell::Emitter& events, db::Pool& pool, const SaveLessonInput& lesson);
// The lesson row alone; a soft-deleted lesson becomes live again, its segments stay as they are.
void save_lesson_metadata(shell::Emitter& events, db::Pool& pool, const SaveLessonMetadataInput& lesson);

// ---- segments ----

// The live segments in idx order: from the `from`th of them (none or below 0: the first), at most
// `count` (none or below 0: all the rest). A lesson page reads its first screen, then the rest.
std::vector<SegmentRow> get_segments(db::Pool& pool, const std::string& video_id,
                                     std::optional<int64_t> from = std::nullopt,
                                     std::optional<int64_t> count = std::nullopt);

// Stores a whole transcript: each element's row takes the new text, words and timings (the
// user's offsets stay), and live rows after the list's highest idx are retired, so a lesson
// transcribed again shows the new transcript and nothing of the old one. An empty list retires
// nothing.
void save_segments(shell::Emitter& events, db::Pool& pool, const std::string& video_id,
                   const std::vector<SaveSegmentInput>& segments);

// The user's nudges of one segment's start and end, in milliseconds.
struct SegmentOffsetRequest {
  std::string video_id;
  int64_t idx = 0;
  int64_t start_offset_ms = 0;
  int64_t end_offset_ms = 0;
};
// Stores the user's nudges of one segment.
void update_segment_offset(shell::Emitter& events, db::Pool& pool, const SegmentOffsetRequest& request);

void update_segment_translations(shell::Emitter& events, db::Pool& pool, const std::string& video_id,
                                 const std::vector<TranslationUpdate>& updates);

void update_lesson_target_lang(shell::Emitter& events, db::Pool& pool, const std::string& id,
                               const std::optional<std::string>& target_lang);

struct SplitSegmentRequest {
  std::string video_id;
  int64_t idx = 0;
  int64_t after_word_index = 0;  // the last word of the first half, from 0
};
// Cuts segment `idx` after its word `after_word_index`; later segments and the example sentences
// pointing at them move up by one. "segment {} not found", "invalid split position".
void split_segment(shell::Emitter& events, db::Pool& pool, const SplitSegmentRequest& request);

// Segment `idx_a` absorbs segment `idx_a` + 1; later segments and sentences move down by one and a
// tombstone takes the lesson's old highest idx, so a paired phone does not bring the row back.
void merge_segments(shell::Emitter& events, db::Pool& pool, const std::string& video_id, int64_t idx_a);

// A segment as it stood before a split or a merge, with everything the edit changed.
struct RestoredSegment {
  double start = 0.0;
  double end = 0.0;
  std::optional<double> speech_start;
  int64_t start_offset_ms = 0;
  int64_t end_offset_ms = 0;
  std::string original;
  std::optional<std::string> translation;
  std::vector<db::TranscriptWord> words;
};

// Undoes a split or a merge: the live rows from `idx` on, whose texts must be
// `replaced_originals`, give way to `segments`; later segments and the example sentences pointing
// at them move by the difference in count, and rows vacated at the top become tombstones as in a
// merge. A sentence on a replaced row goes to the restored segment whose text it is, else to the
// nearest restored row. "the lesson changed since the edit" when the rows are not those,
// "nothing to restore" for empty lists.
void restore_segments(shell::Emitter& events, db::Pool& pool, const std::string& video_id, int64_t idx,
                      const std::vector<std::string>& replaced_originals, const std::vector<RestoredSegment>& segments);

// ---- listing, lookup, deletion ----

// Live lessons, newest first, with their live and translated segment counts.
std::vector<LessonRow> get_lessons(db::Pool& pool);
// The same listing with each data-address thumbnail (image/jpeg, png, webp or gif, base64)
// replaced by the path of a file holding the picture, under cache_dir/"thumbnails"; web
// addresses and paths stay as stored. A listing of hundreds of lessons then stays small and the
// page loads only the pictures it shows. A picture that cannot be written keeps its data address.
std::vector<LessonRow> get_lessons_with_thumbnail_files(db::Pool& pool, const shell::Paths& paths);
// The file of one data-address thumbnail in `folder`, written on first use and named by the
// address's digest; none for any other text, an address over 8 MiB, bad base64 or a failed write.
std::optional<std::filesystem::path> thumbnail_file(const std::filesystem::path& folder, std::string_view address);
std::optional<LessonRow> get_lesson(db::Pool& pool, const std::string& id);
// Whether any row has this id, deleted or not.
bool lesson_exists(db::Pool& pool, const std::string& id);

// Where the media of lessons made from files sent by a browser is kept, a folder per file
// (a browser's upload goes when the app quits; the lesson must still play after it).
std::filesystem::path sent_media_folder(const shell::Paths& paths);

// Soft-deletes the lesson and its live segments and detaches its example sentences, in one
// transaction; then releases its audio file (in the data folder's blob store) unless another live
// lesson plays it, and removes its media when the app keeps it (sent_media_folder).
void delete_lesson(shell::Emitter& events, db::Pool& pool, const shell::Paths& paths, const std::string& id);
// Records the lesson's own audio file (a blob store hash, its size and the signature of the
// source it was made from) on the caller's connection; false when no live lesson has the id,
// for instance when it was deleted while the audio was being made.
bool set_lesson_audio(db::Connection& conn, const std::string& id, const std::string& hash, int64_t size,
                      const std::string& sig);
// Clears the lesson's audio columns and removes its file from data_dir/"sync-files" when no live
// lesson names the same hash. Never fails: problems are printed as "[audio] ..." lines.
void detach_lesson_audio(db::Pool& pool, const std::filesystem::path& data_dir, const std::string& id);

// ---- transcription history ----

void save_transcription_history(db::Pool& pool, const SaveTranscriptionHistoryInput& entry);
// The 100 entries completed last, newest first.
std::vector<TranscriptionHistoryRow> get_transcription_history(db::Pool& pool);
void delete_transcription_history(db::Pool& pool, const std::string& id);

// ---- job queue ----

void save_queue_job(db::Pool& pool, const std::string& id, const std::string& payload);
// Stored jobs by time of their latest save, oldest first.
std::vector<QueueJobRow> get_queue_jobs(db::Pool& pool);
void delete_queue_job(db::Pool& pool, const std::string& id);

// ---- saved words ----

struct SaveWordRequest {
  std::string word;
  std::optional<std::string> phonetic;
  std::optional<std::string> definition;
  std::optional<std::string> video_id;  // the lesson it was saved from
};
// A stored word keeps its id, lesson and creation time; phonetic and definition are replaced.
void save_word(db::Pool& pool, const SaveWordRequest& request);
// Newest first by first save.
std::vector<SavedWordRow> get_saved_words(db::Pool& pool);
void delete_saved_word(db::Pool& pool, const std::string& word);

}  // namespace lessons
