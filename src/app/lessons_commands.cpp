/*
 * Binds command names to functions, nearly all of them from `lessons`. Each registration gives the
 * name, the function and the sources of its parameters: shared state, paths, an emitter, or values
 * taken from the call by key. Record arguments are turned from JSON by the readers declared in
 * app/json_lessons.h. The commands that change lessons or segments take an emitter; the queue,
 * history and saved-word commands do not.
 */
#include "app/commands.h"
#include "app/json_lessons.h"
#include "db/db.h"
#include "lessons/lessons.h"
#include "shell/upload_route.h"

namespace app {

using SegmentList = std::vector<lessons::SaveSegmentInput>;
using UpdateList = std::vector<lessons::TranslationUpdate>;
using RestoredList = std::vector<lessons::RestoredSegment>;

namespace {

shell::RequestParam<lessons::SaveWordRequest> save_word_request() {
  using R = lessons::SaveWordRequest;
  // Pairs each JSON key with the member it fills, so `save_word` gets one struct instead of four
  // separate parameters. The keys are what callers send, so renaming a member must leave its key
  // alone.
  return shell::request<R>(shell::field("word", &R::word), shell::field("phonetic", &R::phonetic),
                           shell::field("definition", &R::definition), shell::field("videoId", &R::video_id));
}

shell::RequestParam<lessons::SegmentOffsetRequest> segment_offset_request() {
  using R = lessons::SegmentOffsetRequest;
  // Both offsets travel in the same request as the `videoId` and `idx` that pick the segment.
  return shell::request<R>(shell::field("videoId", &R::video_id), shell::field("idx", &R::idx),
                           shell::field("startOffsetMs", &R::start_offset_ms),
                           shell::field("endOffsetMs", &R::end_offset_ms));
}

shell::RequestParam<lessons::SplitSegmentRequest> split_segment_request() {
  using R = lessons::SplitSegmentRequest;
  return shell::request<R>(shell::field("videoId", &R::video_id), shell::field("idx", &R::idx),
                           shell::field("afterWordIndex", &R::after_word_index));
}

// The path a lesson plays its media from: a file sent from a browser is kept by the app (it would
// go at quit); a file of the learner's own is named as it is.
std::string keep_sent_media(const shell::Paths& paths, const std::string& path) {
  // When `keep_upload` gives no value, `value_or` falls back to the path that came in.
  return shell::keep_upload(path, lessons::sent_media_folder(paths)).value_or(path).string();
}

}  // namespace

// The pool is one state; the queue and history commands name it "db".
// clang-format off
void register_lessons_commands(shell::CommandTable& table) {
  // The one entry registered with `slow` rather than `async`; it works on files and takes no pool.
  table.slow("keep_sent_media", &keep_sent_media, paths(), arg<Str>("path"));
  table.async("save_lesson", &lessons::save_lesson, shell::emitter(), state<db::Pool>("pool"), arg<lessons::SaveLessonInput>("lesson"));
  table.async("save_lesson_metadata", &lessons::save_lesson_metadata, shell::emitter(), state<db::Pool>("pool"), arg<lessons::SaveLessonMetadataInput>("lesson"));
  // `from` and `count` are optional, so a call may give `videoId` alone.
  table.async("get_segments", &lessons::get_segments, state<db::Pool>("pool"), arg<Str>("videoId"), opt<int64_t>("from"), opt<int64_t>("count"));
  table.async("save_segments", &lessons::save_segments, shell::emitter(), state<db::Pool>("pool"), arg<Str>("videoId"), arg<SegmentList>("segments"));
  table.async("update_segment_offset", &lessons::update_segment_offset, shell::emitter(), state<db::Pool>("pool"), segment_offset_request());
  table.async("update_segment_translations", &lessons::update_segment_translations, shell::emitter(), state<db::Pool>("pool"), arg<Str>("videoId"), arg<UpdateList>("updates"));
  table.async("update_lesson_target_lang", &lessons::update_lesson_target_lang, shell::emitter(), state<db::Pool>("pool"), arg<Str>("id"), opt<Str>("targetLang"));
  table.async("split_segment", &lessons::split_segment, shell::emitter(), state<db::Pool>("pool"), split_segment_request());
  // Only the first index is an argument; the caller does not name the second segment.
  table.async("merge_segments", &lessons::merge_segments, shell::emitter(), state<db::Pool>("pool"), arg<Str>("videoId"), arg<int64_t>("idxA"));
  // The restored segments carry no `idx` of their own, so the position comes from the single `idx`
  // argument beside them.
  table.async("restore_segments", &lessons::restore_segments, shell::emitter(), state<db::Pool>("pool"), arg<Str>("videoId"), arg<int64_t>("idx"), arg<std::vector<Str>>("replacedOriginals"), arg<RestoredList>("segments"));
  // The command name is shorter than the function's: the variant bound here also needs the paths,
  // for the thumbnail files.
  table.async("get_lessons", &lessons::get_lessons_with_thumbnail_files, state<db::Pool>("pool"), paths());
  table.async("get_lesson", &lessons::get_lesson, state<db::Pool>("pool"), arg<Str>("id"));
  table.async("lesson_exists", &lessons::lesson_exists, state<db::Pool>("pool"), arg<Str>("id"));
  table.async("delete_lesson", &lessons::delete_lesson, shell::emitter(), state<db::Pool>("pool"), paths(), arg<Str>("id"));
  table.async("save_transcription_history", &lessons::save_transcription_history, state<db::Pool>("db"), arg<lessons::SaveTranscriptionHistoryInput>("entry"));
  table.async("get_transcription_history", &lessons::get_transcription_history, state<db::Pool>("db"));
  table.async("delete_transcription_history", &lessons::delete_transcription_history, state<db::Pool>("db"), arg<Str>("id"));
  // The payload is taken as a plain string, so its content is not checked against any record at
  // this point.
  table.async("save_queue_job", &lessons::save_queue_job, state<db::Pool>("db"), arg<Str>("id"), arg<Str>("payload"));
  table.async("get_queue_jobs", &lessons::get_queue_jobs, state<db::Pool>("db"));
  table.async("delete_queue_job", &lessons::delete_queue_job, state<db::Pool>("db"), arg<Str>("id"));
  table.async("save_word", &lessons::save_word, state<db::Pool>("pool"), save_word_request());
  table.async("get_saved_words", &lessons::get_saved_words, state<db::Pool>("pool"));
  // Takes the word itself as its key, not the `id` that the saved-word rows also carry.
  table.async("delete_saved_word", &lessons::delete_saved_word, state<db::Pool>("pool"), arg<Str>("word"));
}
// clang-format on

}  // namespace app
