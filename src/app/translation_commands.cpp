/*
 * Binds the translation and local model commands to functions of the translation namespace.
 * register_translation_commands pairs each command name with a function and with the sources of
 * its arguments, which stand in the order of the function's parameters. Thin wrappers come between
 * where a function needs one member of a shared state object, or where its result has to be
 * reshaped for JSON. Cancelling runs through shared state: both translation commands use the
 * cancel registry in MediaState, while a model download and its cancel command meet in
 * LocalModelDownloads.
 */
#include <cmath>

#include "app/commands.h"
#include "media/media.h"
#include "translation/translation.h"

namespace translation {

// Stands in the namespace of LocalModelFile so that argument-dependent lookup finds it when such a
// value is turned into JSON.
void to_json(shell::Json& j, const LocalModelFile& f) { j = shell::Json{{"id", f.id}, {"path", f.path}}; }

}  // namespace translation

namespace app {
namespace {

using translation::LlamaState;

// The progress event is the command's own, never read from the page.
shell::RequestParam<translation::TranslateRequest> segment_translation_request() {
  using R = translation::TranslateRequest;
  return shell::request<R>(shell::field("texts", &R::texts), shell::field("target", &R::target),
                           shell::field("model", &R::model), shell::field("temperature", &R::temperature),
                           shell::field("provider", &R::provider), shell::field("jobId", &R::job_id));
}

// The target language is read from "targetLang" here but from "target" in the segment request, so
// the two key lists cannot be merged as they are.
shell::RequestParam<translation::ChapterTranslationRequest> chapter_translation_request() {
  using R = translation::ChapterTranslationRequest;
  return shell::request<R>(shell::field("bookId", &R::book_id), shell::field("chapterIdx", &R::chapter_idx),
                           shell::field("targetLang", &R::target_lang), shell::field("provider", &R::provider),
                           shell::field("model", &R::model), shell::field("temperature", &R::temperature),
                           shell::field("jobId", &R::job_id));
}

// Translations register under their job id beside the transcriptions, so the front end's
// "cancel_transcription" cancels either kind of job.
std::vector<std::string> translate_segments(const shell::Paths& paths, shell::Emitter& events, media::MediaState& media,
                                            translation::TranslateRequest request) {
  return translation::translate_segments(paths, events, media.transcription_cancels, std::move(request));
}

void translate_book_chapter(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events, media::MediaState& media,
                            const translation::ChapterTranslationRequest& request) {
  translation::translate_book_chapter(pool, paths, events, media.transcription_cancels, request);
}

// A price that is no finite number is written as null.
shell::Json model_pricing() {
  shell::Json out = shell::Json::object();
  // JSON has no literal for NaN or infinity. The id stays in the object either way: 0.5 is written
  // as 0.5, NaN as null.
  for (const auto& [id, figure] : translation::openrouter_model_pricing())
    out[id] = std::isfinite(figure) ? shell::Json(figure) : shell::Json(nullptr);
  return out;
}

std::string download_local_model(const shell::Paths& paths, shell::Emitter& events,
                                 translation::LocalModelDownloads& downloads, const std::string& model_id) {
  return translation::download_local_model(paths, events, downloads.cancel, model_id);
}

// Takes no model id: it acts on the same cancel member that download_local_model hands to the
// running download.
void cancel_llm_download(translation::LocalModelDownloads& downloads) { downloads.cancel.cancel(); }

}  // namespace

// clang-format off
void register_translation_commands(shell::CommandTable& table) {
  // The key "state" also serves LocalModelDownloads below, so the template argument is what tells
  // the two states apart.
  table.slow("translate_segments", &translate_segments, paths(), shell::emitter(), state<media::MediaState>("state"), segment_translation_request());
  table.slow("translate_book_chapter", &translate_book_chapter, state<db::Pool>("pool"), paths(), shell::emitter(), state<media::MediaState>("state"), chapter_translation_request());
  table.slow("openrouter_model_pricing", &model_pricing);
  table.async("list_local_models", &translation::list_local_models, paths());
  table.slow("download_local_model", &download_local_model, paths(), shell::emitter(), state<translation::LocalModelDownloads>("state"), arg<Str>("modelId"));
  table.sync("cancel_llm_download", &cancel_llm_download, state<translation::LocalModelDownloads>("state"));
  table.async("delete_local_model", &translation::delete_local_model, paths(), state<LlamaState>("llamaState"), arg<Str>("modelId"));
  // This command and the next both take one string, so the compiler would not notice swapped keys:
  // "modelId" belongs here, "modelPath" to start_local_llm.
  table.slow("start_local_llm_for_model", &translation::start_local_llm_for_model, state<LlamaState>("llamaState"), paths(), shell::emitter(), arg<Str>("modelId"));
  table.slow("start_local_llm", &translation::start_local_llm, state<LlamaState>("llamaState"), paths(), shell::emitter(), arg<Str>("modelPath"));
  table.slow("stop_local_llm", &translation::stop_local_llm, state<LlamaState>("llamaState"), paths());
  table.slow("get_local_llm_status", &translation::get_local_llm_status, state<LlamaState>("llamaState"));
}
// clang-format on

}  // namespace app
