#pragma once
// JSON forms of the book records, found by ADL from the command table. BookRow, BookBlockRow
// and BookChapterInfo keep their snake_case column names; BookSearchHit uses camelCase keys.

#include "books/books.h"
#include "shell/json.h"

namespace books {

void to_json(shell::Json& j, const BookRow& row);
void to_json(shell::Json& j, const BookBlockRow& row);
void to_json(shell::Json& j, const BookChapterInfo& chapter);
void to_json(shell::Json& j, const BookSearchHit& hit);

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
