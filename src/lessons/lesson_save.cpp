// Lesson save and segment editing.

#include <algorithm>

#include "lessons/lessons.h"
#include "lessons/listed_thumbnails.h"
#include "shell/events.h"

namespace lessons {
namespace {

// A known id keeps its stored url, as the update list leaves that column out. Clearing deleted_at
// brings a deleted lesson back under its old row.
constexpr const char* kLessonUpsert =
    "INSERT INTO lessons (id, url, title, uploader, duration, thumbnail, target_lang, source_lang, media_type, "
    "updated_at, deleted_at)\n"
    "         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, unixepoch(), NULL)\n"
    "         ON CONFLICT(id) DO UPDATE SET\n"
    "           title       = excluded.title,\n"
    "           uploader    = excluded.uploader,\n"
    "           duration    = excluded.duration,\n"
    "           thumbnail   = excluded.thumbnail,\n"
    "           target_lang = excluded.target_lang,\n"
    "           source_lang = excluded.source_lang,\n"
    "           media_type  = excluded.media_type,\n"
    "           updated_at  = unixepoch(),\n"
    "           deleted_at  = NULL";

// A transcript saved again for a known lesson (the same source transcribed anew) brings new
// timings: they replace the stored ones, or new texts would play under the old times. The user's
// offsets stay. The row id it answers is the key of the segment's word list.
constexpr const char* kSegmentUpsert =
    "INSERT INTO segments (video_id, idx, start, end, speech_start, original, translation, updated_at, "
    "deleted_at)\n"
    "             VALUES (?, ?, ?, ?, ?, ?, ?, unixepoch(), NULL)\n"
    "             ON CONFLICT(video_id, idx) DO UPDATE SET\n"
    "               start        = excluded.start,\n"
    "               end          = excluded.end,\n"
    "               speech_start = excluded.speech_start,\n"
    "               original     = excluded.original,\n"
    "               translation  = excluded.translation,\n"
    "               updated_at   = unixepoch(),\n"
    "               deleted_at   = NULL\n"
    "             RETURNING id";

// Live segments beyond a new transcript belong to the old one.
constexpr const char* kRetireSegmentsAfter =
    "UPDATE segments SET deleted_at = unixepoch(), updated_at = unixepoch() "
    "WHERE video_id = ? AND idx > ? AND deleted_at IS NULL";

// The values are bound by position, in the order of the column list in kLessonUpsert. A missing
// media_type becomes "video" on an update too, replacing the stored type, and other empty
// optionals clear what was stored.
void upsert_lesson(db::Connection& conn, const SaveLessonMetadataInput& lesson) {
  conn.cached(kLessonUpsert)
      .run(lesson.id, lesson.url, lesson.title, lesson.uploader, lesson.duration, lesson.thumbnail, lesson.target_lang,
           lesson.source_lang, lesson.media_type.value_or("video"));
}

// Runs inside the caller's transaction.
void store_transcript(db::Connection& conn, const std::string& video_id,
                      const std::vector<SaveSegmentInput>& segments) {
  db::Statement& upsert = conn.cached(kSegmentUpsert);
  for (const SaveSegmentInput& s : segments) {
    // RETURNING answers the id for an inserted and an updated row alike, so the words below go to
    // the right segment in both cases. An empty translation overwrites a stored one.
    const int64_t id = upsert.one<int64_t>(video_id, s.idx, s.start, s.end, s.speech_start, s.original, s.translation);
    // Called for a segment without words too: the row may be an updated one whose word list
    // belonged to the old text.
    db::store_segment_words(conn, id, words_to_json(s.words));
  }
  // An empty transcript retires nothing, so the stored segments stay live. The return also
  // protects the next step, as max_element of an empty range gives end(), which must not be
  // dereferenced.
  if (segments.empty()) return;
  // Takes the highest idx rather than the last element, so the input need not be sorted. With 0 to
  // 9 stored and 0 to 6 saved, last_idx is 6 and 7, 8 and 9 are retired. A gap is not closed:
  // saving 0, 1 and 3 leaves a stored 2 live.
  int64_t last_idx = std::max_element(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
                       return a.idx < b.idx;
                     })->idx;
  conn.cached(kRetireSegmentsAfter).run(video_id, last_idx);
}

}  // namespace

// A missing list and an empty one both give nullopt, so no empty list is written out as JSON.
std::optional<std::string> words_to_json(const std::optional<std::vector<db::TranscriptWord>>& words) {
  if (!words || words->empty()) return std::nullopt;
  return db::write_transcript_words(*words);
}

void save_lesson(shell::Emitter& events, db::Pool& pool, const SaveLessonInput& lesson) {
  {
    auto conn = pool.get();
    // Lesson and segments are committed together, so other connections do not see a new lesson row
    // with its old transcript. An immediate transaction takes the write lock at its start, not at
    // the first write.
    auto tx = conn->begin_immediate();
    upsert_lesson(*conn, lesson);
    store_transcript(*conn, lesson.id, lesson.segments);
    tx.commit();
  }
  // The listing compares updated_at, which counts whole seconds: a second save within the same
  // second has the same stamp, and the old picture would still be shown. Forgetting comes after
  // the commit, or a listing in between could store the old picture again.
  forget_listed_thumbnail(lesson.id);
  shell::emit_id(events, "library-changed", lesson.id);
}

// Touches the lesson row only. A deleted lesson comes back without its segments, which
// delete_lesson retired and only a transcript save revives.
void save_lesson_metadata(shell::Emitter& events, db::Pool& pool, const SaveLessonMetadataInput& lesson) {
  upsert_lesson(*pool.get(), lesson);
  forget_listed_thumbnail(lesson.id);
  shell::emit_id(events, "library-changed", lesson.id);
}

std::vector<SegmentRow> get_segments(db::Pool& pool, const std::string& video_id, std::optional<int64_t> from,
                                     std::optional<int64_t> count) {
  // LIMIT -1: no limit.
  const int64_t limit = count && *count >= 0 ? *count : -1;
  // The offset counts live segments and is not an idx: with idx 0, 1 and 3 live, `from` 2 and
  // `count` 1 give the segment with idx 3. A negative `from` starts at the beginning.
  const int64_t offset = from && *from > 0 ? *from : 0;
  return pool.get()
      ->cached(
          "SELECT s.id, s.video_id, s.idx, s.start, s.end, s.speech_start, s.start_offset_ms, s.end_offset_ms, "
          "s.original, s.translation, w.words\n"
          "         FROM segments s LEFT JOIN segment_words w ON w.segment_id = s.id\n"
          "         WHERE s.video_id = ? AND s.deleted_at IS NULL ORDER BY s.idx LIMIT ? OFFSET ?")
      .all<SegmentRow>(video_id, limit, offset);
}

// Same upsert and retiring as in save_lesson, but the lesson row and its updated_at stay as they
// are. The event goes out even for an empty list.
void save_segments(shell::Emitter& events, db::Pool& pool, const std::string& video_id,
                   const std::vector<SaveSegmentInput>& segments) {
  {
    auto conn = pool.get();
    auto tx = conn->begin_immediate();
    store_transcript(*conn, video_id, segments);
    tx.commit();
  }
  shell::emit_id(events, "library-changed", video_id);
}

// The offsets are kept apart from start and end, and kSegmentUpsert does not write them, so they
// outlast a transcript saved again.
void update_segment_offset(shell::Emitter& events, db::Pool& pool, const SegmentOffsetRequest& request) {
  pool.get()
      ->cached(
          "UPDATE segments SET start_offset_ms = ?, end_offset_ms = ?, updated_at = unixepoch() "
          "WHERE video_id = ? AND idx = ?")
      .run(request.start_offset_ms, request.end_offset_ms, request.video_id, request.idx);
  shell::emit_id(events, "library-changed", request.video_id);
}

void update_segment_translations(shell::Emitter& events, db::Pool& pool, const std::string& video_id,
                                 const std::vector<TranslationUpdate>& updates) {
  {
    auto conn = pool.get();
    auto tx = conn->begin_immediate();
    db::Statement& update =
        conn->cached("UPDATE segments SET translation = ?, updated_at = unixepoch() WHERE video_id = ? AND idx = ?");
    // An idx without a stored segment matches no row and is passed over; for an idx given twice
    // the later entry wins.
    for (const TranslationUpdate& u : updates) update.run(u.translation, video_id, u.idx);
    tx.commit();
  }
  shell::emit_id(events, "library-changed", video_id);
}

// Changes the lesson's language only; translations already stored in its segments are not touched.
// An empty optional stores NULL.
void update_lesson_target_lang(shell::Emitter& events, db::Pool& pool, const std::string& id,
                               const std::optional<std::string>& target_lang) {
  pool.get()->cached("UPDATE lessons SET target_lang = ?, updated_at = unixepoch() WHERE id = ?").run(target_lang, id);
  shell::emit_id(events, "library-changed", id);
}

}  // namespace lessons
