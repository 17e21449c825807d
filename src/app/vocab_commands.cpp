/*
 * Registers the vocabulary commands, each pointing straight at a function of the vocab namespace
 * with no wrapper between. The argument sources follow the function's parameters: the database
 * pool comes first, then LanguageSupport for the commands that take it, then the values sent with
 * the call. Single values are read one by one, while the builders in the unnamed namespace gather
 * several keys into one request struct. Commands that share a builder share its keys, so a change
 * to a builder reaches all of them.
 */
#include "app/commands.h"
#include "app/json_vocab.h"
#include "db/db.h"
#include "vocab/vocab.h"

namespace app {

using StrList = std::vector<std::string>;
using vocab::LanguageSupport;

namespace {

// The filter keys shared by the vocabulary page, its count and the bulk delete, read in order.
shell::RequestParam<vocab::VocabFilter> vocab_filter() {
  using F = vocab::VocabFilter;
  // The page, the count and the bulk delete must select by the same keys, or a deletion could
  // cover other words than those listed. A key added here reaches all three.
  return shell::request<F>(shell::field("sourceLang", &F::source_lang), shell::field("targetLang", &F::target_lang),
                           shell::field("statusFilter", &F::status_filter), shell::field("search", &F::search),
                           shell::field("sourceKind", &F::source_kind), shell::field("sourceId", &F::source_id));
}

// Carries the status inside the request, whereas update_vocab_status receives it as a separate
// argument beside the clicked word.
shell::RequestParam<vocab::VocabUpsertRequest> upsert_request() {
  using R = vocab::VocabUpsertRequest;
  return shell::request<R>(shell::field("word", &R::word), shell::field("sourceLang", &R::source_lang),
                           shell::field("targetLang", &R::target_lang), shell::field("status", &R::status),
                           shell::field("definition", &R::definition), shell::field("phonetic", &R::phonetic),
                           shell::field("lessonId", &R::lesson_id), shell::field("example", &R::example));
}

// The clicked word under `word_key` ("word", or "surface" for the surface form commands), then
// the language pair.
shell::RequestParam<vocab::ClickedWord> clicked_word(std::string_view word_key) {
  using R = vocab::ClickedWord;
  // Only the key varies: with "surface" the value still lands in R::word. The callers pass string
  // literals, so the view stays valid however long the reader keeps it.
  return shell::request<R>(shell::field(word_key, &R::word), shell::field("sourceLang", &R::source_lang),
                           shell::field("targetLang", &R::target_lang));
}

// The filter first, then the page's order and size.
shell::RequestParam<vocab::VocabPageRequest> page_request() {
  using R = vocab::VocabPageRequest;
  // The filter is a nested struct, but its keys lie flat in the call beside "sortBy", so a custom
  // reader hands the whole call to the filter's own reader. That reader is built once and kept in
  // the lambda, and each read replaces r.filter as a whole.
  shell::FieldReader<R> filter = [fields = vocab_filter()](const shell::Call& c, R& r) { r.filter = fields.read(c); };
  return shell::request<R>(filter, shell::field("sortBy", &R::sort_by), shell::field("sortDir", &R::sort_dir),
                           shell::optional_field("limit", &R::limit), shell::optional_field("offset", &R::offset),
                           shell::optional_field("withDefinitions", &R::with_definitions));
}

}  // namespace

// clang-format off
void register_vocab_commands(shell::CommandTable& table) {
  table.async("upsert_vocab_word", &vocab::upsert_vocab_word, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), upsert_request());
  // The word and its languages fill one struct, and "status" is read from the same call as a
  // second, separate argument.
  table.async("update_vocab_status", &vocab::update_vocab_status, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), clicked_word("word"), arg<int32_t>("status"));
  table.async("split_surface_form", &vocab::split_surface_form, state<db::Pool>("pool"), clicked_word("surface"));
  table.async("restore_surface_form", &vocab::restore_surface_form, state<db::Pool>("pool"), clicked_word("surface"));
  table.async("get_vocab_split_origin", &vocab::get_vocab_split_origin, state<db::Pool>("pool"), arg<int64_t>("vocabId"));
  table.async("list_surface_forms_for_vocab", &vocab::list_surface_forms_for_vocab, state<db::Pool>("pool"), arg<int64_t>("vocabId"));
  table.async("list_split_surface_forms", &vocab::list_split_surface_forms, state<db::Pool>("pool"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("get_vocab_page", &vocab::get_vocab_page, state<db::Pool>("pool"), page_request());
  table.async("get_vocab_definition", &vocab::get_vocab_definition, state<db::Pool>("pool"), arg<int64_t>("vocabId"));
  // Uses the filter alone, without the page's limit and offset, so the count is not told which
  // page is on show.
  table.async("count_vocab_filtered", &vocab::count_vocab_filtered, state<db::Pool>("pool"), vocab_filter());
  table.async("delete_vocab_word", &vocab::delete_vocab_word, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), clicked_word("word"));
  // No limit or offset is passed here either. With a page size of 50 and 200 matching words,
  // nothing in this request narrows the deletion to the 50 on show.
  table.async("delete_vocab_filtered", &vocab::delete_vocab_filtered, state<db::Pool>("pool"), vocab_filter());
  table.async("backfill_inflections_for_vocab", &vocab::backfill_inflections_for_vocab, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<int64_t>("vocabId"));
  table.async("get_vocab_stats", &vocab::get_vocab_stats, state<db::Pool>("pool"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("get_vocab_for_lang_pair", &vocab::get_vocab_for_lang_pair, state<db::Pool>("pool"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("get_vocab_lang_pairs", &vocab::get_vocab_lang_pairs, state<db::Pool>("pool"));
  table.async("get_vocab_examples", &vocab::get_vocab_examples, state<db::Pool>("pool"), arg<int64_t>("vocabId"));
  table.async("get_books_vocab_coverage", &vocab::get_books_vocab_coverage, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<StrList>("bookIds"));
  table.async("get_lessons_vocab_coverage", &vocab::get_lessons_vocab_coverage, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<StrList>("lessonIds"));
  // Both languages are read with opt here, while the statistics and language pair commands above
  // read the same keys with arg.
  table.async("list_vocab_sources", &vocab::list_vocab_sources, state<db::Pool>("pool"), opt<Str>("sourceLang"), opt<Str>("targetLang"));
}
// clang-format on

}  // namespace app
