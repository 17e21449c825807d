#include "app/commands.h"

#include "app/dictdata_commands.h"
#include "app/json_books.h"
#include "app/json_lessons.h"
#include "app/json_vocab.h"
#include "books/books.h"
#include "db/db.h"
#include "lessons/lessons.h"
#include "media/media.h"
#include "shell/app_handle.h"
#include "shell/credentials.h"
#include "shell/export_path.h"
#include "shell/settings.h"
#include "shell/test_hooks.h"
#include "vocab/vocab.h"

namespace app {

using shell::arg;
using shell::opt;
using shell::state;

namespace {

void cancel_whisper_download(shell::AppState& s) { s.whisper_download_cancel.cancel(); }
void cancel_llm_download(shell::AppState& s) { s.llm_download_cancel.cancel(); }
void cancel_unidic_download(shell::AppState& s) { s.unidic_download_cancel.cancel(); }
void cancel_jmdict_download(shell::AppState& s) { s.jmdict_download_cancel.cancel(); }
void cancel_catalog_download(shell::AppState& s) { s.catalog_download_cancel.cancel(); }
void cancel_transcription(shell::AppState& s, const std::string& job_id) { s.transcription_cancels.cancel(job_id); }

}  // namespace
using OptText = std::optional<std::string>;

// clang-format off
void register_commands(shell::CommandTable& table, bool test_hooks) {
  // host_os is answered by the dispatcher itself.

  // Shell: cancel flags (synchronous).
  table.sync("cancel_whisper_download", &cancel_whisper_download, state<shell::AppState>("state"));
  table.sync("cancel_llm_download", &cancel_llm_download, state<shell::AppState>("state"));
  table.sync("cancel_unidic_download", &cancel_unidic_download, state<shell::AppState>("state"));
  table.sync("cancel_jmdict_download", &cancel_jmdict_download, state<shell::AppState>("state"));
  table.sync("cancel_catalog_download", &cancel_catalog_download, state<shell::AppState>("state"));
  table.sync("cancel_transcription", &cancel_transcription, state<shell::AppState>("state"), arg<std::string>("jobId"));

  // Shell: text export (synchronous).
  table.sync("write_text_file", &shell::write_text_file, arg<std::string>("path"), arg<std::string>("content"));

  // Shell: settings.
  table.async("load_ytdlp_auto_update", &shell::load_ytdlp_auto_update, shell::app());
  table.async("save_ytdlp_auto_update", &shell::save_ytdlp_auto_update, shell::app(), arg<bool>("enabled"));
  table.async("load_llm_background_mode", &shell::load_llm_background_mode, shell::app());
  table.async("save_llm_background_mode", &shell::save_llm_background_mode, shell::app(), arg<bool>("enabled"));
  table.async("load_online_lookup", &shell::load_online_lookup, shell::app());
  table.async("save_online_lookup", &shell::save_online_lookup, shell::app(), arg<bool>("enabled"));
  table.async("load_llm_n_parallel", &shell::load_llm_n_parallel, shell::app());
  table.async("save_llm_n_parallel", &shell::save_llm_n_parallel, shell::app(), arg<uint64_t>("n"));
  table.async("load_native_language", &shell::load_native_language, shell::app());
  table.async("save_native_language", &shell::save_native_language, shell::app(), arg<std::string>("lang"));
  table.async("is_native_language_confirmed", &shell::is_native_language_confirmed, shell::app());
  table.async("confirm_native_language", &shell::confirm_native_language, shell::app(), arg<std::string>("lang"));
  table.async("load_llm_provider", &shell::load_llm_provider, shell::app());
  table.async("save_llm_provider", &shell::save_llm_provider, shell::app(), arg<std::string>("provider"));
  table.async("load_local_model", &shell::load_local_model, shell::app());
  table.async("save_local_model", &shell::save_local_model, shell::app(), arg<std::string>("model"));
  table.async("load_local_model_path", &shell::load_local_model_path, shell::app());
  table.async("save_local_model_path", &shell::save_local_model_path, shell::app(), arg<std::string>("path"));
  table.async("load_whisper_model", &shell::load_whisper_model, shell::app());
  table.async("save_whisper_model", &shell::save_whisper_model, shell::app(), arg<std::string>("model"));

  // Shell: the hosted-model service key.
  table.async("has_openrouter_key", &shell::has_openrouter_key);
  table.async("save_openrouter_key", &shell::save_openrouter_key, arg<std::string>("key"));
  table.async("validate_openrouter_key", &shell::validate_openrouter_key, arg<std::string>("key"));

  if (test_hooks) {
    table.async("test_dialog_push", &shell::test_dialog_push, arg<shell::Json>("answer"));
    table.async("test_emit", &shell::test_emit, shell::emitter(), arg<std::string>("event"), opt<shell::Json>("payload"));
    table.async("test_opener_log", &shell::test_opener_log);
  }
  (void)test_hooks;

  using Str = std::string;
  using vocab::LanguageSupport;
  using vocab::VocabExampleInput;
  using StrList = std::vector<std::string>;

  // Vocabulary store
  table.async("upsert_vocab_word", &vocab::upsert_vocab_word, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<Str>("word"), arg<Str>("sourceLang"), arg<Str>("targetLang"), arg<int32_t>("status"), opt<Str>("definition"), opt<Str>("phonetic"), opt<Str>("lessonId"), opt<VocabExampleInput>("example"));
  table.async("update_vocab_status", &vocab::update_vocab_status, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<Str>("word"), arg<Str>("sourceLang"), arg<Str>("targetLang"), arg<int32_t>("status"));
  table.async("split_surface_form", &vocab::split_surface_form, state<db::Pool>("pool"), arg<Str>("surface"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("restore_surface_form", &vocab::restore_surface_form, state<db::Pool>("pool"), arg<Str>("surface"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("get_vocab_split_origin", &vocab::get_vocab_split_origin, state<db::Pool>("pool"), arg<int64_t>("vocabId"));
  table.async("list_surface_forms_for_vocab", &vocab::list_surface_forms_for_vocab, state<db::Pool>("pool"), arg<int64_t>("vocabId"));
  table.async("list_split_surface_forms", &vocab::list_split_surface_forms, state<db::Pool>("pool"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("get_vocab_page", &vocab::get_vocab_page, state<db::Pool>("pool"), opt<Str>("sourceLang"), opt<Str>("targetLang"), opt<int32_t>("statusFilter"), opt<Str>("search"), opt<Str>("sourceKind"), opt<Str>("sourceId"), opt<Str>("sortBy"), opt<Str>("sortDir"), opt<int64_t>("limit"), opt<int64_t>("offset"));
  table.async("count_vocab_filtered", &vocab::count_vocab_filtered, state<db::Pool>("pool"), opt<Str>("sourceLang"), opt<Str>("targetLang"), opt<int32_t>("statusFilter"), opt<Str>("search"), opt<Str>("sourceKind"), opt<Str>("sourceId"));
  table.async("delete_vocab_word", &vocab::delete_vocab_word, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<Str>("word"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("delete_vocab_filtered", &vocab::delete_vocab_filtered, state<db::Pool>("pool"), opt<Str>("sourceLang"), opt<Str>("targetLang"), opt<int32_t>("statusFilter"), opt<Str>("search"), opt<Str>("sourceKind"), opt<Str>("sourceId"));
  table.async("backfill_inflections_for_vocab", &vocab::backfill_inflections_for_vocab, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<int64_t>("vocabId"));
  table.async("get_vocab_stats", &vocab::get_vocab_stats, state<db::Pool>("pool"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("get_vocab_for_lang_pair", &vocab::get_vocab_for_lang_pair, state<db::Pool>("pool"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("get_vocab_lang_pairs", &vocab::get_vocab_lang_pairs, state<db::Pool>("pool"));
  table.async("get_vocab_examples", &vocab::get_vocab_examples, state<db::Pool>("pool"), arg<int64_t>("vocabId"));
  table.async("get_books_vocab_coverage", &vocab::get_books_vocab_coverage, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<StrList>("bookIds"));
  table.async("get_lessons_vocab_coverage", &vocab::get_lessons_vocab_coverage, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<StrList>("lessonIds"));
  table.async("list_vocab_sources", &vocab::list_vocab_sources, state<db::Pool>("pool"), opt<Str>("sourceLang"), opt<Str>("targetLang"));
  // Media download, audio and transcription. The cancel commands (cancel_transcription,
  // cancel_whisper_download) belong with the other AppState cancels.
  table.async("transcribe_url", [](shell::AppHandle& a, shell::AppState& s, media::Integrations& m, std::string url, OptText model, std::string lang, std::string job) { return media::transcribe_url(a.paths(), a, s, m, url, model, lang, job); },
              shell::app(), state<shell::AppState>("state"), state<media::Integrations>("state"), arg<std::string>("url"), opt<std::string>("model"), arg<std::string>("sourceLang"), arg<std::string>("jobId"));
  table.async("transcribe_local_file", [](shell::AppHandle& a, shell::AppState& s, media::Integrations& m, std::string path, OptText model, std::string lang, std::string job) { return media::transcribe_local_file(a.paths(), a, s, m, path, model, lang, job); },
              shell::app(), state<shell::AppState>("state"), state<media::Integrations>("state"), arg<std::string>("filePath"), opt<std::string>("model"), arg<std::string>("sourceLang"), arg<std::string>("jobId"));
  table.async("get_video_info", [](shell::AppHandle& a, media::Integrations& m, std::string url) { return media::get_video_info(a.paths(), m, url); },
              shell::app(), state<media::Integrations>("state"), arg<std::string>("url"));
  table.async("download_model", [](shell::AppHandle& a, shell::AppState& s, std::string model) { media::download_model(a.paths(), a, s, model); },
              shell::app(), state<shell::AppState>("state"), arg<std::string>("model"));
  table.async("check_model", [](shell::AppHandle& a, std::string model) { return media::check_model(a.paths(), model); },
              shell::app(), arg<std::string>("model"));
  table.async("delete_whisper_model", [](shell::AppHandle& a, media::Integrations& m, std::string model) { media::delete_whisper_model(a.paths(), m, model); },
              shell::app(), state<media::Integrations>("state"), arg<std::string>("model"));

  // Lessons, segments, the job queue, the transcription history and saved words. The pool is
  // one state; the queue and history commands name it "db".
  using db::SaveSegmentInput;
  using db::TranslationUpdate;
  using SegmentList = std::vector<SaveSegmentInput>;
  using UpdateList = std::vector<TranslationUpdate>;
  table.async("save_lesson", &lessons::save_lesson, shell::emitter(), state<db::Pool>("pool"), arg<lessons::SaveLessonInput>("lesson"));
  table.async("save_lesson_metadata", &lessons::save_lesson_metadata, shell::emitter(), state<db::Pool>("pool"), arg<lessons::SaveLessonMetadataInput>("lesson"));
  table.async("get_segments", &lessons::get_segments, state<db::Pool>("pool"), arg<Str>("videoId"));
  table.async("save_segments", &lessons::save_segments, shell::emitter(), state<db::Pool>("pool"), arg<Str>("videoId"), arg<SegmentList>("segments"));
  table.async("update_segment_offset", &lessons::update_segment_offset, state<db::Pool>("pool"), arg<Str>("videoId"), arg<int64_t>("idx"), arg<int64_t>("startOffsetMs"), arg<int64_t>("endOffsetMs"));
  table.async("update_segment_translations", &lessons::update_segment_translations, shell::emitter(), state<db::Pool>("pool"), arg<Str>("videoId"), arg<UpdateList>("updates"));
  table.async("update_lesson_target_lang", &lessons::update_lesson_target_lang, shell::emitter(), state<db::Pool>("pool"), arg<Str>("id"), opt<Str>("targetLang"));
  table.async("split_segment", &lessons::split_segment, shell::emitter(), state<db::Pool>("pool"), arg<Str>("videoId"), arg<int64_t>("idx"), arg<int64_t>("afterWordIndex"));
  table.async("merge_segments", &lessons::merge_segments, shell::emitter(), state<db::Pool>("pool"), arg<Str>("videoId"), arg<int64_t>("idxA"));
  table.async("get_lessons", &lessons::get_lessons, state<db::Pool>("pool"));
  table.async("get_lesson", &lessons::get_lesson, state<db::Pool>("pool"), arg<Str>("id"));
  table.async("lesson_exists", &lessons::lesson_exists, state<db::Pool>("pool"), arg<Str>("id"));
  table.async("delete_lesson", &lessons::delete_lesson, shell::app(), state<db::Pool>("pool"), arg<Str>("id"));
  table.async("save_transcription_history", &lessons::save_transcription_history, state<db::Pool>("db"), arg<lessons::SaveTranscriptionHistoryInput>("entry"));
  table.async("get_transcription_history", &lessons::get_transcription_history, state<db::Pool>("db"));
  table.async("delete_transcription_history", &lessons::delete_transcription_history, state<db::Pool>("db"), arg<Str>("id"));
  table.async("save_queue_job", &lessons::save_queue_job, state<db::Pool>("db"), arg<Str>("id"), arg<Str>("payload"));
  table.async("get_queue_jobs", &lessons::get_queue_jobs, state<db::Pool>("db"));
  table.async("delete_queue_job", &lessons::delete_queue_job, state<db::Pool>("db"), arg<Str>("id"));
  table.async("save_word", &lessons::save_word, state<db::Pool>("pool"), arg<Str>("word"), opt<Str>("phonetic"), opt<Str>("definition"), opt<Str>("videoId"));
  table.async("get_saved_words", &lessons::get_saved_words, state<db::Pool>("pool"));
  table.async("delete_saved_word", &lessons::delete_saved_word, state<db::Pool>("pool"), arg<Str>("word"));

  // Books
  table.async("import_epub", &books::import_epub, state<db::Pool>("pool"), shell::app(), arg<std::string>("path"));
  table.async("get_books", &books::get_books, state<db::Pool>("pool"));
  table.async("get_book", &books::get_book, state<db::Pool>("pool"), arg<std::string>("id"));
  table.async("get_book_chapters", &books::get_book_chapters, state<db::Pool>("pool"), arg<std::string>("bookId"));
  table.async("get_book_blocks", &books::get_book_blocks, state<db::Pool>("pool"), arg<std::string>("bookId"));
  table.async("get_book_blocks_for_chapter", &books::get_book_blocks_for_chapter, state<db::Pool>("pool"),
              arg<std::string>("bookId"), arg<int64_t>("chapterIdx"));
  table.async("update_book_progress", &books::update_book_progress, state<db::Pool>("pool"), arg<std::string>("id"),
              arg<int64_t>("chapterIdx"), arg<int64_t>("blockIdx"));
  table.async("update_book_target_lang", &books::update_book_target_lang, state<db::Pool>("pool"), shell::emitter(),
              arg<std::string>("id"), opt<std::string>("targetLang"));
  table.async("delete_book", &books::delete_book, state<db::Pool>("pool"), shell::app(), arg<std::string>("id"));
  table.async("search_book", &books::search_book, state<db::Pool>("pool"), arg<std::string>("bookId"),
              arg<std::string>("query"), opt<int64_t>("limit"));

  register_dictdata_commands(table);
}

// clang-format on

}  // namespace app
