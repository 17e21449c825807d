#include "app/commands.h"

#include "app/json_books.h"
#include "books/books.h"
#include "db/db.h"
#include "shell/app_handle.h"

namespace app {

using shell::arg;
using shell::opt;
using shell::state;

void register_commands(shell::CommandTable& table, bool test_hooks) {
  // host_os is answered by the dispatcher itself.
  (void)test_hooks;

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
}

}  // namespace app
