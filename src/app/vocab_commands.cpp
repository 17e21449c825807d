#include "app/commands.h"
#include "app/json_vocab.h"
#include "db/db.h"
#include "vocab/vocab.h"

namespace app {

using StrList = std::vector<std::string>;
using vocab::LanguageSupport;
using vocab::VocabExampleInput;

namespace {

// The filter keys shared by the vocabulary page, its count and the bulk delete, read in order.
struct VocabFilterParam {
  vocab::VocabFilter read(shell::Call& c) const {
    return {c.opt<Str>("sourceLang"), c.opt<Str>("targetLang"), c.opt<int32_t>("statusFilter"),
            c.opt<Str>("search"),     c.opt<Str>("sourceKind"), c.opt<Str>("sourceId")};
  }
};
VocabFilterParam vocab_filter() { return {}; }

}  // namespace

// clang-format off
void register_vocab_commands(shell::CommandTable& table) {
  table.async("upsert_vocab_word", &vocab::upsert_vocab_word, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<Str>("word"), arg<Str>("sourceLang"), arg<Str>("targetLang"), arg<int32_t>("status"), opt<Str>("definition"), opt<Str>("phonetic"), opt<Str>("lessonId"), opt<VocabExampleInput>("example"));
  table.async("update_vocab_status", &vocab::update_vocab_status, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<Str>("word"), arg<Str>("sourceLang"), arg<Str>("targetLang"), arg<int32_t>("status"));
  table.async("split_surface_form", &vocab::split_surface_form, state<db::Pool>("pool"), arg<Str>("surface"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("restore_surface_form", &vocab::restore_surface_form, state<db::Pool>("pool"), arg<Str>("surface"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("get_vocab_split_origin", &vocab::get_vocab_split_origin, state<db::Pool>("pool"), arg<int64_t>("vocabId"));
  table.async("list_surface_forms_for_vocab", &vocab::list_surface_forms_for_vocab, state<db::Pool>("pool"), arg<int64_t>("vocabId"));
  table.async("list_split_surface_forms", &vocab::list_split_surface_forms, state<db::Pool>("pool"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("get_vocab_page", &vocab::get_vocab_page, state<db::Pool>("pool"), vocab_filter(), opt<Str>("sortBy"), opt<Str>("sortDir"), opt<int64_t>("limit"), opt<int64_t>("offset"), opt<bool>("withDefinitions"));
  table.async("get_vocab_definition", &vocab::get_vocab_definition, state<db::Pool>("pool"), arg<int64_t>("vocabId"));
  table.async("count_vocab_filtered", &vocab::count_vocab_filtered, state<db::Pool>("pool"), vocab_filter());
  table.async("delete_vocab_word", &vocab::delete_vocab_word, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<Str>("word"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("delete_vocab_filtered", &vocab::delete_vocab_filtered, state<db::Pool>("pool"), vocab_filter());
  table.async("backfill_inflections_for_vocab", &vocab::backfill_inflections_for_vocab, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<int64_t>("vocabId"));
  table.async("get_vocab_stats", &vocab::get_vocab_stats, state<db::Pool>("pool"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("get_vocab_for_lang_pair", &vocab::get_vocab_for_lang_pair, state<db::Pool>("pool"), arg<Str>("sourceLang"), arg<Str>("targetLang"));
  table.async("get_vocab_lang_pairs", &vocab::get_vocab_lang_pairs, state<db::Pool>("pool"));
  table.async("get_vocab_examples", &vocab::get_vocab_examples, state<db::Pool>("pool"), arg<int64_t>("vocabId"));
  table.async("get_books_vocab_coverage", &vocab::get_books_vocab_coverage, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<StrList>("bookIds"));
  table.async("get_lessons_vocab_coverage", &vocab::get_lessons_vocab_coverage, state<db::Pool>("pool"), state<LanguageSupport>("lemmaState"), arg<StrList>("lessonIds"));
  table.async("list_vocab_sources", &vocab::list_vocab_sources, state<db::Pool>("pool"), opt<Str>("sourceLang"), opt<Str>("targetLang"));
}
// clang-format on

}  // namespace app
