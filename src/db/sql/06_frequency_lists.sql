-- The active word-frequency list of each source language; the ranks live in their own file.
CREATE TABLE IF NOT EXISTS installed_frequency_lists (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    source_lang  TEXT NOT NULL UNIQUE,
    filename     TEXT NOT NULL,
    book_name    TEXT,
    entry_count  INTEGER NOT NULL DEFAULT 0,
    file_size    INTEGER NOT NULL DEFAULT 0,
    installed_at INTEGER NOT NULL DEFAULT (unixepoch())
);
