// Deletion leaves tombstones (deleted_at) that carry it to other devices, detaches the example
// sentences saved from the book, and removes the book's folder of extracted files.

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "books/books.h"
#include "books/epub_paths.h"
#include "db/db.h"
#include "shell/events.h"
#include "vocab/vocab.h"

namespace books {
namespace {

// Removes <data>/books/<id>. The id is checked first, so neither "" nor "../.." can name the
// books folder itself or anything above it; remove_all does not follow symlinks.
void remove_book_folder(const shell::Paths& paths, const std::string& id) {
  std::filesystem::path dir;
  try {
    dir = book_dir(paths, id);
  } catch (const shell::Error& e) {
    fmt::print(stderr, "[books] not removing a folder for book \"{}\": {}\n", id, e.what());
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) fmt::print(stderr, "[books] could not remove {}: {}\n", dir.string(), ec.message());
}

}  // namespace

void delete_book(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events, const std::string& id) {
  {
    auto conn = pool.get();
    // The detach is part of the transaction: a failed deletion must not cut sentences off a
    // book that stays in the library.
    auto tx = conn->begin_immediate();
    vocab::detach_book_sentences(*conn, id);
    conn->cached("UPDATE books SET deleted_at = unixepoch(), updated_at = unixepoch() WHERE id = ?").run(id);
    conn->cached(
            "UPDATE book_chapters SET deleted_at = unixepoch(), updated_at = unixepoch() "
            "WHERE book_id = ? AND deleted_at IS NULL")
        .run(id);
    conn->cached(
            "UPDATE book_blocks SET deleted_at = unixepoch(), updated_at = unixepoch() "
            "WHERE book_id = ? AND deleted_at IS NULL")
        .run(id);
    tx.commit();
  }
  remove_book_folder(paths, id);
  shell::emit_id(events, "books-changed", id);
}

}  // namespace books
