#pragma once
// JSON forms of the books' records, for the command table.

#include <optional>

#include "app/json_db.h"
#include "books/books.h"
#include "shell/json.h"

namespace books {

void to_json(shell::Json& j, const BookRow& r);
void to_json(shell::Json& j, const BookBlockRow& r);
void to_json(shell::Json& j, const BookSearchHit& r);
void to_json(shell::Json& j, const BookChapterInfo& r);

}  // namespace books

// get_book answers null when there is no live book with the id.
template <>
struct nlohmann::adl_serializer<std::optional<books::BookRow>> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const std::optional<books::BookRow>& row) {
    if (row) books::to_json(j, *row);
    else j = nullptr;
  }
};
