/*
 * Converts between JSON and the lesson records for the command table. Each reader builds a list of
 * key, required flag and target member, then hands it to `app::read_record`, which fills `out`
 * from an object or an array. The order of that list matters, since the array form goes by
 * position. The writers work the other way and start from a fresh object, so nothing already in
 * `j` survives. Arguments use camelCase keys while rows use snake_case, so the two forms are not
 * interchangeable.
 */
#include "app/json_lessons.h"

#include <vector>

#include "app/json_db.h"
#include "app/record_reader.h"

namespace lessons {
namespace {

using app::into;
using app::optional_value;
using shell::Json;

// The nine lesson fields, in declared order; the array form lists them in this order.
std::vector<app::RecordField> lesson_fields(SaveLessonMetadataInput& out) {
  // Each entry targets a member of `out`, so the list must be used while `out` is alive. Only `id`
  // and `url` are required. Moving an entry shifts the array form of both lesson readers.
  return {
      {"id", true, into(out.id)},
      {"url", true, into(out.url)},
      {"title", false, into(out.title)},
      {"uploader", false, into(out.uploader)},
      {"duration", false, into(out.duration)},
      {"thumbnail", false, into(out.thumbnail)},
      {"targetLang", false, into(out.target_lang)},
      {"sourceLang", false, into(out.source_lang)},
      {"mediaType", false, into(out.media_type)},
  };
}

}  // namespace

void from_json_strict(const shell::Json& j, SaveSegmentInput& out) {
  // In an array `speechStart` is at index 3 and `original` at 4, so a segment without a speech
  // start still needs a null there.
  std::vector<app::RecordField> fields{
      {"idx", true, into(out.idx)},           {"start", true, into(out.start)},
      {"end", true, into(out.end)},           {"speechStart", false, into(out.speech_start)},
      {"original", true, into(out.original)}, {"translation", false, into(out.translation)},
      {"words", false, into(out.words)},
  };
  // The array form carries every value, the optional ones as null.
  app::read_record(j, "struct SaveSegmentInput", fields, 7);
}

void from_json_strict(const shell::Json& j, TranslationUpdate& out) {
  // Both keys are required here, whereas `SaveSegmentInput` lets `translation` be left out.
  std::vector<app::RecordField> fields{
      {"idx", true, into(out.idx)},
      {"translation", true, into(out.translation)},
  };
  app::read_record(j, "struct TranslationUpdate", fields, 2);
}

void from_json_strict(const shell::Json& j, SaveLessonMetadataInput& out) {
  std::vector<app::RecordField> fields = lesson_fields(out);
  app::read_record(j, "struct SaveLessonMetadataInput", fields, fields.size());
}

void from_json_strict(const shell::Json& j, SaveLessonInput& out) {
  std::vector<app::RecordField> fields = lesson_fields(out);
  // Appended last, so the first nine array positions match those of the metadata record and
  // `segments` is the tenth; `fields.size()` is then 10.
  fields.push_back({"segments", true, into(out.segments)});
  app::read_record(j, "struct SaveLessonInput", fields, fields.size());
}

void from_json_strict(const shell::Json& j, SaveTranscriptionHistoryInput& out) {
  // Six of the 14 fields are required. `completedAt` is one of them, while `startedAt` may be
  // missing.
  std::vector<app::RecordField> fields{
      {"id", true, into(out.id)},
      {"videoId", false, into(out.video_id)},
      {"title", false, into(out.title)},
      {"thumbnail", false, into(out.thumbnail)},
      {"videoDuration", false, into(out.video_duration)},
      {"source", true, into(out.source)},
      {"whisperModel", true, into(out.whisper_model)},
      {"targetLang", false, into(out.target_lang)},
      {"status", true, into(out.status)},
      {"error", false, into(out.error)},
      {"durationSecs", false, into(out.duration_secs)},
      {"addedAt", true, into(out.added_at)},
      {"startedAt", false, into(out.started_at)},
      {"completedAt", true, into(out.completed_at)},
  };
  app::read_record(j, "struct SaveTranscriptionHistoryInput", fields, fields.size());
}

void from_json_strict(const shell::Json& j, RestoredSegment& out) {
  // No `idx` is read here: the `restore_segments` command takes it as a separate argument. Unlike
  // in `SaveSegmentInput`, `words` is required.
  std::vector<app::RecordField> fields{
      {"start", true, into(out.start)},
      {"end", true, into(out.end)},
      {"speechStart", false, into(out.speech_start)},
      {"startOffsetMs", true, into(out.start_offset_ms)},
      {"endOffsetMs", true, into(out.end_offset_ms)},
      {"original", true, into(out.original)},
      {"translation", false, into(out.translation)},
      {"words", true, into(out.words)},
  };
  app::read_record(j, "struct RestoredSegment", fields, fields.size());
}

void to_json(shell::Json& j, const SegmentRow& r) {
  j = Json::object();
  j["id"] = r.id;
  j["video_id"] = r.video_id;
  j["idx"] = r.idx;
  j["start"] = r.start;
  j["end"] = r.end;
  // Optional members are assigned unconditionally through `optional_value`, so the key is present
  // even when the member is empty.
  j["speech_start"] = optional_value(r.speech_start);
  j["start_offset_ms"] = r.start_offset_ms;
  j["end_offset_ms"] = r.end_offset_ms;
  j["original"] = r.original;
  j["translation"] = optional_value(r.translation);
  j["words"] = optional_value(r.words);
}

void to_json(shell::Json& j, const LessonRow& r) {
  j = Json::object();
  j["id"] = r.id;
  j["url"] = r.url;
  j["title"] = optional_value(r.title);
  j["uploader"] = optional_value(r.uploader);
  j["duration"] = optional_value(r.duration);
  j["thumbnail"] = optional_value(r.thumbnail);
  j["target_lang"] = optional_value(r.target_lang);
  j["source_lang"] = optional_value(r.source_lang);
  j["created_at"] = r.created_at;
  // Written directly, without `optional_value`, although `mediaType` may be left out when a lesson
  // is saved.
  j["media_type"] = r.media_type;
  j["segment_count"] = optional_value(r.segment_count);
  j["translated_count"] = optional_value(r.translated_count);
}

void to_json(shell::Json& j, const TranscriptionHistoryRow& r) {
  j = Json::object();
  j["id"] = r.id;
  j["video_id"] = optional_value(r.video_id);
  j["title"] = optional_value(r.title);
  j["thumbnail"] = optional_value(r.thumbnail);
  j["video_duration"] = optional_value(r.video_duration);
  j["source"] = r.source;
  j["whisper_model"] = r.whisper_model;
  j["target_lang"] = optional_value(r.target_lang);
  j["status"] = r.status;
  j["error"] = optional_value(r.error);
  j["duration_secs"] = optional_value(r.duration_secs);
  j["added_at"] = r.added_at;
  j["started_at"] = optional_value(r.started_at);
  j["completed_at"] = r.completed_at;
}

void to_json(shell::Json& j, const QueueJobRow& r) {
  j = Json::object();
  j["id"] = r.id;
  // Passed on as the row holds it; the payload is not parsed here.
  j["payload"] = r.payload;
}

void to_json(shell::Json& j, const SavedWordRow& r) {
  j = Json::object();
  j["id"] = r.id;
  j["word"] = r.word;
  j["phonetic"] = optional_value(r.phonetic);
  j["definition"] = optional_value(r.definition);
  j["video_id"] = optional_value(r.video_id);
  j["created_at"] = r.created_at;
}

}  // namespace lessons
