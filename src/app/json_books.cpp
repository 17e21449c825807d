#include "app/json_books.h"

namespace books {
namespace {

template <class T>
shell::Json optional_value(const std::optional<T>& value) {
  return value ? shell::Json(*value) : shell::Json(nullptr);
}

}  // namespace

void to_json(shell::Json& j, const BookRow& row) {
  j = shell::Json::object();
  j["id"] = row.id;
  j["source_path"] = row.source_path;
  j["title"] = optional_value(row.title);
  j["author"] = optional_value(row.author);
  j["language"] = optional_value(row.language);
  j["target_lang"] = optional_value(row.target_lang);
  j["cover_path"] = optional_value(row.cover_path);
  j["block_count"] = row.block_count;
  j["last_block_idx"] = row.last_block_idx;
  j["last_chapter_idx"] = row.last_chapter_idx;
  j["created_at"] = row.created_at;
}

void to_json(shell::Json& j, const BookBlockRow& row) {
  j = shell::Json::object();
  j["id"] = row.id;
  j["book_id"] = row.book_id;
  j["idx"] = row.idx;
  j["chapter_idx"] = row.chapter_idx;
  j["kind"] = row.kind;
  j["text"] = optional_value(row.text);
  j["translation"] = optional_value(row.translation);
  j["image_path"] = optional_value(row.image_path);
  j["heading_level"] = optional_value(row.heading_level);
}

void to_json(shell::Json& j, const BookChapterInfo& chapter) {
  j = shell::Json::object();
  j["idx"] = chapter.idx;
  j["title"] = chapter.title;
  j["block_count"] = chapter.block_count;
  j["start_block_idx"] = chapter.start_block_idx;
  j["translated_at"] = optional_value(chapter.translated_at);
}

void to_json(shell::Json& j, const BookSearchHit& hit) {
  j = shell::Json::object();
  j["blockId"] = hit.block_id;
  j["chapterIdx"] = hit.chapter_idx;
  j["idx"] = hit.idx;
  j["snippet"] = hit.snippet;
}

}  // namespace books
