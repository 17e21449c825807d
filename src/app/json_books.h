#pragma once
// JSON of the book commands' results beyond the shared records' forms (which are in json_db.h).

#include <optional>

#include "app/json_db.h"
#include "books/books.h"
#include "shell/json.h"

// get_book answers null when there is no live book with the id.
template <>
struct nlohmann::adl_serializer<std::optional<db::BookRow>> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const std::optional<db::BookRow>& row) {
    if (row) db::to_json(j, *row);
    else j = nullptr;
  }
};
