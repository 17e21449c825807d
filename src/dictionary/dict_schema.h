#pragma once
// Internal to src/dictionary: the tables word lookup reads from a dictionary or frequency-list
// file, checked on a file from elsewhere before any of its rows is read.

#include "db/db.h"
#include "dictionary/dictionary.h"

namespace dictionary {

// Throws db::DbError when a table the kind needs is missing ("no such table: entries"), is a view
// or virtual table, has a computed column or lacks a column lookup reads. A dictionary's `forms`
// may be missing; when present it must be a plain table too.
void require_dict_schema(db::Connection& conn, DictFileKind kind);

}  // namespace dictionary
