#pragma once
// What SQLite itself says of the book text index: its check against the block texts, and how
// many rows it counts as indexed.

#include <cstdint>
#include <string>

#include "db/db.h"
#include "support/error_text.h"

namespace test {

// "no error" when every term of the index matches the text of the row it names and the other
// way round; SQLite's error text otherwise ("... database disk image is malformed"). Without
// `rank = 1` the check reads the index alone, and an index holding rows twice passes it.
inline std::string book_text_index_check(db::Connection& conn) {
  return error_of(
      [&] { conn.execute("INSERT INTO book_blocks_fts (book_blocks_fts, rank) VALUES ('integrity-check', 1)"); });
}

// The number of rows the index counts as added and not deleted: the first value of its averages
// record (row 1 of the data table, a SQLite varint). A row added twice counts twice here, where
// the document-size table and the per-term listings show it once.
inline int64_t book_text_index_rows(db::Connection& conn) {
  db::Blob record = conn.cached("SELECT block FROM book_blocks_fts_data WHERE id = 1").one<db::Blob>();
  int64_t value = 0;
  for (size_t i = 0; i < record.size() && i < 8; ++i) {
    value = (value << 7) | (record[i] & 0x7f);
    if ((record[i] & 0x80) == 0) break;
  }
  return value;
}

}  // namespace test
