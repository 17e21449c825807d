/*
 * Binds the book commands of the front end to functions in books, with no forwarders between. Each
 * table line lists one binding per parameter, in the order the function declares them. Progress
 * updates and searches pass one record, built by the request functions from camelCase keys; the
 * other commands take their arguments singly.
 */
#include "app/commands.h"
#include "app/json_books.h"
#include "books/books.h"
#include "db/db.h"

namespace app {

namespace {

// A chapterIdx of 3 with a blockIdx of 12 sets chapter_idx to 3 and block_idx to 12.
shell::RequestParam<books::BookProgressRequest> book_progress_request() {
  using R = books::BookProgressRequest;
  return shell::request<R>(shell::field("id", &R::id), shell::field("chapterIdx", &R::chapter_idx),
                           shell::field("blockIdx", &R::block_idx));
}

shell::RequestParam<books::BookSearchRequest> book_search_request() {
  using R = books::BookSearchRequest;
  return shell::request<R>(shell::field("bookId", &R::book_id), shell::field("query", &R::query),
                           shell::field("limit", &R::limit));
}

}  // namespace

// clang-format off
void register_books_commands(shell::CommandTable& table) {
  // The only book command in the slow lane.
  table.slow("import_epub", &books::import_epub, state<db::Pool>("pool"), paths(), shell::emitter(), arg<Str>("path"));
  table.async("get_books", &books::get_books, state<db::Pool>("pool"));
  table.async("get_book", &books::get_book, state<db::Pool>("pool"), arg<Str>("id"));
  table.async("get_book_chapters", &books::get_book_chapters, state<db::Pool>("pool"), arg<Str>("bookId"));
  table.async("get_book_blocks", &books::get_book_blocks, state<db::Pool>("pool"), arg<Str>("bookId"));
  table.async("get_book_blocks_for_chapter", &books::get_book_blocks_for_chapter, state<db::Pool>("pool"), arg<Str>("bookId"), arg<int64_t>("chapterIdx"));
  // Besides the pool and the request, this one binds the shared ProgressWrites and the call's
  // arrival, in that order.
  table.async("update_book_progress", &books::update_book_progress, state<db::Pool>("pool"), state<books::ProgressWrites>("progressWrites"), shell::arrival(), book_progress_request());
  table.async("update_book_target_lang", &books::update_book_target_lang, state<db::Pool>("pool"), shell::emitter(), arg<Str>("id"), opt<Str>("targetLang"));
  table.async("delete_book", &books::delete_book, state<db::Pool>("pool"), paths(), shell::emitter(), arg<Str>("id"));
  table.async("search_book", &books::search_book, state<db::Pool>("pool"), book_search_request());
}
// clang-format on

}  // namespace app
