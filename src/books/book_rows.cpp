/*
 * Copies database rows into the record structs, with the overload chosen by the type of the
 * output. Columns are found by name, so a SELECT may list them in any order, but its names or
 * aliases must match the strings here. Columns that may be NULL go into optionals.
 */
#include "books/books.h"

namespace books {

void from_row(const db::Row& row, BookRow& out) {
  out.id = row.get<std::string>("id");
  out.source_path = row.get<std::string>("source_path");
  out.title = row.get<std::optional<std::string>>("title");
  out.author = row.get<std::optional<std::string>>("author");
  out.language = row.get<std::optional<std::string>>("language");
  out.target_lang = row.get<std::optional<std::string>>("target_lang");
  out.cover_path = row.get<std::optional<std::string>>("cover_path");
  out.block_count = row.get<int64_t>("block_count");
  out.last_block_idx = row.get<int64_t>("last_block_idx");
  out.last_chapter_idx = row.get<int64_t>("last_chapter_idx");
  out.created_at = row.get<int64_t>("created_at");
}

// NULL stays nullopt here, so a block without a translation can be told from one whose translation
// is empty.
void from_row(const db::Row& row, BookBlockRow& out) {
  out.id = row.get<int64_t>("id");
  out.book_id = row.get<std::string>("book_id");
  out.idx = row.get<int64_t>("idx");
  out.chapter_idx = row.get<int64_t>("chapter_idx");
  out.kind = row.get<std::string>("kind");
  out.text = row.get<std::optional<std::string>>("text");
  out.translation = row.get<std::optional<std::string>>("translation");
  out.image_path = row.get<std::optional<std::string>>("image_path");
  out.heading_level = row.get<std::optional<int64_t>>("heading_level");
  out.image_alt = row.get<std::optional<std::string>>("image_alt");
  out.image_caption = row.get<std::optional<std::string>>("image_caption");
}

// A query read through this overload has to alias the block's id as block_id.
void from_row(const db::Row& row, BookSearchHit& out) {
  out.block_id = row.get<int64_t>("block_id");
  out.chapter_idx = row.get<int64_t>("chapter_idx");
  out.idx = row.get<int64_t>("idx");
  out.snippet = row.get<std::string>("snippet");
}

// The title is taken as stored. The fallbacks to a heading or a number are in get_book_chapters,
// which builds its entries from tuples instead.
void from_row(const db::Row& row, BookChapterInfo& out) {
  out.idx = row.get<int64_t>("idx");
  out.title = row.get<std::optional<std::string>>("title");
  out.block_count = row.get<int64_t>("block_count");
  out.start_block_idx = row.get<std::optional<int64_t>>("start_block_idx");
  out.translated_at = row.get<std::optional<int64_t>>("translated_at");
}

}  // namespace books
