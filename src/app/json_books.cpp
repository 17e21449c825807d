/*
 * Writes the books' rows, blocks, search hits and chapters as JSON objects for the commands that
 * return them. Each writer starts from a fresh object, and values that may be absent go through
 * optional_value, so their keys are present with null instead of being left out.
 */
#include "app/json_books.h"

namespace books {

using app::optional_value;
using shell::Json;

void to_json(shell::Json& j, const BookRow& r) {
  j = Json::object();
  j["id"] = r.id;
  j["source_path"] = r.source_path;
  j["title"] = optional_value(r.title);
  j["author"] = optional_value(r.author);
  j["language"] = optional_value(r.language);
  j["target_lang"] = optional_value(r.target_lang);
  j["cover_path"] = optional_value(r.cover_path);
  j["block_count"] = r.block_count;
  j["last_block_idx"] = r.last_block_idx;
  j["last_chapter_idx"] = r.last_chapter_idx;
  j["created_at"] = r.created_at;
}

void to_json(shell::Json& j, const BookBlockRow& r) {
  j = Json::object();
  j["id"] = r.id;
  j["book_id"] = r.book_id;
  j["idx"] = r.idx;
  j["chapter_idx"] = r.chapter_idx;
  j["kind"] = r.kind;
  j["text"] = optional_value(r.text);
  j["translation"] = optional_value(r.translation);
  j["image_path"] = optional_value(r.image_path);
  j["heading_level"] = optional_value(r.heading_level);
  j["image_alt"] = optional_value(r.image_alt);
  j["image_caption"] = optional_value(r.image_caption);
}

void to_json(shell::Json& j, const BookSearchHit& r) {
  // Search hits use camelCase keys, while the other three records keep snake_case. Code that reads
  // the answers depends on these spellings, so neither style can be changed here alone.
  j = Json::object();
  j["blockId"] = r.block_id;
  j["chapterIdx"] = r.chapter_idx;
  j["idx"] = r.idx;
  j["snippet"] = r.snippet;
}

void to_json(shell::Json& j, const BookChapterInfo& r) {
  j = Json::object();
  j["idx"] = r.idx;
  j["title"] = optional_value(r.title);
  j["block_count"] = r.block_count;
  j["start_block_idx"] = optional_value(r.start_block_idx);
  j["translated_at"] = optional_value(r.translated_at);
}

}  // namespace books
