#pragma once
// Records shared through the database: rows, computed records and export selections.
// Included by db/db.h; include that header, not this one.

namespace db {}  // namespace db
