// The transcription history, the persisted job queue and the saved-word list: device-local
// tables written one statement at a time.

#include "lessons/lessons.h"

namespace lessons {

// Columns are found by name, so the SELECT * in get_transcription_history does not depend on their
// order, but a renamed column must be renamed here as well. The optional fields are the columns
// that may be NULL.
void from_row(const db::Row& row, TranscriptionHistoryRow& out) {
  out.id = row.get<std::string>("id");
  out.video_id = row.get<std::optional<std::string>>("video_id");
  out.title = row.get<std::optional<std::string>>("title");
  out.thumbnail = row.get<std::optional<std::string>>("thumbnail");
  out.video_duration = row.get<std::optional<double>>("video_duration");
  out.source = row.get<std::string>("source");
  out.whisper_model = row.get<std::string>("whisper_model");
  out.target_lang = row.get<std::optional<std::string>>("target_lang");
  out.status = row.get<std::string>("status");
  out.error = row.get<std::optional<std::string>>("error");
  out.duration_secs = row.get<std::optional<double>>("duration_secs");
  out.added_at = row.get<int64_t>("added_at");
  out.started_at = row.get<std::optional<int64_t>>("started_at");
  out.completed_at = row.get<int64_t>("completed_at");
}

// Needs just the two columns get_queue_jobs selects; updated_at serves the ordering there and is
// not handed out.
void from_row(const db::Row& row, QueueJobRow& out) {
  out.id = row.get<std::string>("id");
  out.payload = row.get<std::string>("payload");
}

void from_row(const db::Row& row, SavedWordRow& out) {
  out.id = row.get<int64_t>("id");
  out.word = row.get<std::string>("word");
  out.phonetic = row.get<std::optional<std::string>>("phonetic");
  out.definition = row.get<std::optional<std::string>>("definition");
  out.video_id = row.get<std::optional<std::string>>("video_id");
  out.created_at = row.get<int64_t>("created_at");
}

// REPLACE swaps out a stored row with the same key as a whole: an empty optional in `e` leaves
// NULL, not the earlier value. The arguments of run follow the column list by position, so both
// must change together.
void save_transcription_history(db::Pool& pool, const SaveTranscriptionHistoryInput& e) {
  pool.get()
      ->cached(
          "INSERT OR REPLACE INTO transcription_history\n"
          "         (id, video_id, title, thumbnail, video_duration, source, whisper_model,\n"
          "          target_lang, status, error, duration_secs, added_at, started_at, completed_at)\n"
          "         VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
      .run(e.id, e.video_id, e.title, e.thumbnail, e.video_duration, e.source, e.whisper_model, e.target_lang, e.status,
           e.error, e.duration_secs, e.added_at, e.started_at, e.completed_at);
}

// The limit cuts only what is returned; rows beyond the newest 100 stay in the table.
std::vector<TranscriptionHistoryRow> get_transcription_history(db::Pool& pool) {
  return pool.get()
      ->cached("SELECT * FROM transcription_history ORDER BY completed_at DESC LIMIT 100")
      .all<TranscriptionHistoryRow>();
}

void delete_transcription_history(db::Pool& pool, const std::string& id) {
  pool.get()->cached("DELETE FROM transcription_history WHERE id = ?").run(id);
}

// Saving a job again renews updated_at and so moves it to the back of get_queue_jobs: with A saved
// at 100 and B at 105, saving A again at 110 gives B, A.
void save_queue_job(db::Pool& pool, const std::string& id, const std::string& payload) {
  pool.get()
      ->cached("INSERT OR REPLACE INTO queue_jobs (id, payload, updated_at) VALUES (?, ?, unixepoch())")
      .run(id, payload);
}

// The job saved longest ago comes first. unixepoch() counts whole seconds, so the order of jobs
// saved within the same second is not fixed.
std::vector<QueueJobRow> get_queue_jobs(db::Pool& pool) {
  return pool.get()->cached("SELECT id, payload FROM queue_jobs ORDER BY updated_at ASC").all<QueueJobRow>();
}

void delete_queue_job(db::Pool& pool, const std::string& id) {
  pool.get()->cached("DELETE FROM queue_jobs WHERE id = ?").run(id);
}

// The word is the key. Saving it again overwrites phonetic and definition, with NULL too when the
// request has none, but keeps id, video_id and created_at: a word first saved from one lesson
// stays with that lesson when saved from another.
void save_word(db::Pool& pool, const SaveWordRequest& request) {
  pool.get()
      ->cached(
          "INSERT INTO saved_words (word, phonetic, definition, video_id)\n"
          "         VALUES (?, ?, ?, ?)\n"
          "         ON CONFLICT(word) DO UPDATE SET\n"
          "           phonetic   = excluded.phonetic,\n"
          "           definition = excluded.definition")
      .run(request.word, request.phonetic, request.definition, request.video_id);
}

// Newest first by the first save; saving a word again does not move it up, since save_word leaves
// created_at alone.
std::vector<SavedWordRow> get_saved_words(db::Pool& pool) {
  return pool.get()
      ->cached(
          "SELECT id, word, phonetic, definition, video_id, created_at\n"
          "         FROM saved_words ORDER BY created_at DESC")
      .all<SavedWordRow>();
}

// Deletes by the word itself, the same key save_word resolves conflicts on; an unknown word
// matches no row and changes nothing.
void delete_saved_word(db::Pool& pool, const std::string& word) {
  pool.get()->cached("DELETE FROM saved_words WHERE word = ?").run(word);
}

}  // namespace lessons
