/*
 * Turns database rows into the result types of the vocabulary queries, with one from_row overload
 * for each type that all<T>() is asked for. Columns are found by name, so a statement may select
 * them in any order but must name or alias them as here. Nullable columns go into optionals, which
 * keeps NULL apart from an empty text or index 0.
 */
#include "vocab/vocab.h"

namespace vocab {

void from_row(const db::Row& row, VocabRow& out) {
  out.id = row.get<int64_t>("id");
  out.word = row.get<std::string>("word");
  out.source_lang = row.get<std::string>("source_lang");
  out.target_lang = row.get<std::string>("target_lang");
  out.status = row.get<int32_t>("status");
  // Empty does not prove that the word has no definition: get_vocab_page selects NULL here when
  // called without definitions, and get_vocab_definition then reads the text.
  out.definition = row.get<std::optional<std::string>>("definition");
  out.phonetic = row.get<std::optional<std::string>>("phonetic");
  out.lesson_id = row.get<std::optional<std::string>>("lesson_id");
  out.created_at = row.get<int64_t>("created_at");
  out.updated_at = row.get<int64_t>("updated_at");
}

void from_row(const db::Row& row, VocabSourceRow& out) {
  out.kind = row.get<std::string>("kind");
  // The id comes from books or from lessons, so it identifies a source only together with kind.
  out.id = row.get<std::string>("id");
  out.title = row.get<std::optional<std::string>>("title");
}

void from_row(const db::Row& row, SplitSurfaceRow& out) {
  out.surface = row.get<std::string>("surface");
  out.status = row.get<int32_t>("status");
}

void from_row(const db::Row& row, VocabStatusCount& out) {
  out.status = row.get<int32_t>("status");
  out.count = row.get<int64_t>("count");
}

void from_row(const db::Row& row, VocabLangPair& out) {
  out.source_lang = row.get<std::string>("source_lang");
  out.target_lang = row.get<std::string>("target_lang");
}

void from_row(const db::Row& row, SurfaceFormRow& out) {
  out.surface = row.get<std::string>("surface");
  out.is_split = row.get<bool>("is_split");
  // resolve_vocab_word treats a form as split when this column is not NULL; it does not read
  // is_split.
  out.split_vocab_id = row.get<std::optional<int64_t>>("split_vocab_id");
}

void from_row(const db::Row& row, VocabExampleRow& out) {
  out.sentence = row.get<std::string>("sentence");
  out.sentence_translation = row.get<std::optional<std::string>>("sentence_translation");
  out.source_kind = row.get<std::optional<std::string>>("source_kind");
  out.source_id = row.get<std::optional<std::string>>("source_id");
  out.chapter_idx = row.get<std::optional<int64_t>>("chapter_idx");
  out.segment_idx = row.get<std::optional<int64_t>>("segment_idx");
}

}  // namespace vocab
