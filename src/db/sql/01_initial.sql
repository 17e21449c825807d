-- The first schema: lessons and their timed segments, the early saved-word list, the history of
-- finished jobs, the dictionary registry, the vocabulary with its example sentences, and books
-- with their blocks, chapters and a full-text index over the block texts.
--
-- Every connection is put in WAL mode with foreign keys on before it runs anything; inside this
-- script's transaction the two pragmas below change nothing and only state the intent.
PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;

-- One row per processed source; id is the SHA-256 hex of the source address or file path.
CREATE TABLE IF NOT EXISTS lessons (
    id          TEXT PRIMARY KEY,
    url         TEXT NOT NULL,
    title       TEXT,
    uploader    TEXT,
    duration    REAL,
    thumbnail   TEXT,
    target_lang TEXT,
    source_lang TEXT,
    created_at  INTEGER NOT NULL DEFAULT (unixepoch())
);

-- One row per transcript line; (video_id, idx) is the line's key across devices.
-- words holds the line's timed words as a JSON array, NULL when there are none.
CREATE TABLE IF NOT EXISTS segments (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    video_id        TEXT NOT NULL REFERENCES lessons(id) ON DELETE CASCADE,
    idx             INTEGER NOT NULL,
    start           REAL NOT NULL,
    end             REAL NOT NULL,
    speech_start    REAL,
    start_offset_ms INTEGER NOT NULL DEFAULT 0,
    end_offset_ms   INTEGER NOT NULL DEFAULT 0,
    original        TEXT NOT NULL,
    translation     TEXT,
    words           TEXT,
    UNIQUE(video_id, idx)
);

CREATE INDEX IF NOT EXISTS idx_segments_video ON segments(video_id);

-- The reader's first word list, older than the vocabulary; rows are deleted for real.
CREATE TABLE IF NOT EXISTS saved_words (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    word       TEXT NOT NULL UNIQUE,
    phonetic   TEXT,
    definition TEXT,
    video_id   TEXT REFERENCES lessons(id) ON DELETE SET NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);

-- Finished queue jobs. The writer supplies every value; the three times are milliseconds.
-- video_id may name a book for chapter jobs, hence no foreign key.
CREATE TABLE IF NOT EXISTS transcription_history (
    id             TEXT PRIMARY KEY,
    video_id       TEXT,
    title          TEXT,
    thumbnail      TEXT,
    video_duration REAL,
    source         TEXT NOT NULL,
    whisper_model  TEXT NOT NULL,
    target_lang    TEXT,
    status         TEXT NOT NULL,
    error          TEXT,
    duration_secs  REAL,
    added_at       INTEGER NOT NULL,
    started_at     INTEGER,
    completed_at   INTEGER NOT NULL
);

-- Installed dictionary files; a repeated import of one file name replaces its row.
CREATE TABLE IF NOT EXISTS installed_dictionaries (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    source_lang     TEXT NOT NULL,
    target_lang     TEXT NOT NULL,
    filename        TEXT NOT NULL UNIQUE,
    entry_count     INTEGER NOT NULL DEFAULT 0,
    form_count      INTEGER NOT NULL DEFAULT 0,
    file_size       INTEGER NOT NULL DEFAULT 0,
    sha256          TEXT NOT NULL DEFAULT '',
    quality         TEXT NOT NULL DEFAULT 'basic',
    installed_at    INTEGER NOT NULL DEFAULT (unixepoch()),
    book_name       TEXT,
    original_format TEXT NOT NULL DEFAULT 'sqlite'
);

-- One word per language pair with its learning status (1 learning, 2 known, 3 ignored).
CREATE TABLE IF NOT EXISTS vocabulary (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    word        TEXT NOT NULL,
    source_lang TEXT NOT NULL,
    target_lang TEXT NOT NULL,
    status      INTEGER NOT NULL DEFAULT 1,
    definition  TEXT,
    phonetic    TEXT,
    lesson_id   TEXT REFERENCES lessons(id) ON DELETE SET NULL,
    image_url   TEXT,
    created_at  INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at  INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(word, source_lang, target_lang)
);

CREATE INDEX IF NOT EXISTS idx_vocabulary_lang ON vocabulary(source_lang, target_lang);
CREATE INDEX IF NOT EXISTS idx_vocabulary_status ON vocabulary(source_lang, target_lang, status);

-- One row per imported EPUB; id is the SHA-256 hex of the file's path.
CREATE TABLE IF NOT EXISTS books (
    id               TEXT PRIMARY KEY,
    source_path      TEXT NOT NULL,
    title            TEXT,
    author           TEXT,
    language         TEXT,
    target_lang      TEXT,
    cover_path       TEXT,
    block_count      INTEGER NOT NULL DEFAULT 0,
    last_block_idx   INTEGER NOT NULL DEFAULT 0,
    last_chapter_idx INTEGER NOT NULL DEFAULT 0,
    created_at       INTEGER NOT NULL DEFAULT (unixepoch())
);

-- A book's text in reading order: paragraphs, headings, quotations and images.
-- id is also the row id of book_blocks_fts.
CREATE TABLE IF NOT EXISTS book_blocks (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    book_id       TEXT NOT NULL REFERENCES books(id) ON DELETE CASCADE,
    idx           INTEGER NOT NULL,
    kind          TEXT NOT NULL,
    text          TEXT,
    translation   TEXT,
    image_path    TEXT,
    heading_level INTEGER,
    chapter_idx   INTEGER NOT NULL DEFAULT 0,
    UNIQUE(book_id, idx)
);

CREATE INDEX IF NOT EXISTS idx_book_blocks_book ON book_blocks(book_id);
CREATE INDEX IF NOT EXISTS idx_book_blocks_chapter ON book_blocks(book_id, chapter_idx);

CREATE TABLE IF NOT EXISTS book_chapters (
    book_id       TEXT NOT NULL REFERENCES books(id) ON DELETE CASCADE,
    idx           INTEGER NOT NULL,
    title         TEXT NOT NULL,
    translated_at INTEGER,
    PRIMARY KEY (book_id, idx)
);

-- Sentences in which the learner met a word. (source_kind, source_id) points at a book or a
-- lesson, so it cannot be a foreign key; deleters of books and lessons clear it themselves.
CREATE TABLE IF NOT EXISTS vocab_example_sentences (
    id                   INTEGER PRIMARY KEY AUTOINCREMENT,
    vocab_id             INTEGER NOT NULL REFERENCES vocabulary(id) ON DELETE CASCADE,
    sentence             TEXT NOT NULL,
    sentence_translation TEXT,
    source_kind          TEXT CHECK (source_kind IS NULL OR source_kind IN ('book', 'lesson')),
    source_id            TEXT,
    chapter_idx          INTEGER,
    segment_idx          INTEGER,
    created_at           INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(vocab_id, sentence)
);

CREATE INDEX IF NOT EXISTS idx_vocab_sentences_vocab ON vocab_example_sentences(vocab_id);
CREATE INDEX IF NOT EXISTS idx_vocab_sentences_source ON vocab_example_sentences(source_kind, source_id);

-- External-content index: only the inverted index lives here, the text stays in book_blocks.
-- remove_diacritics 2 lets "chateau" find "château".
CREATE VIRTUAL TABLE IF NOT EXISTS book_blocks_fts USING fts5(
    text,
    content='book_blocks',
    content_rowid='id',
    tokenize='unicode61 remove_diacritics 2'
);

-- The triggers are the index's only writers. An update of any column re-indexes the text.
CREATE TRIGGER IF NOT EXISTS book_blocks_ai AFTER INSERT ON book_blocks BEGIN
    INSERT INTO book_blocks_fts(rowid, text) VALUES (new.id, new.text);
END;

CREATE TRIGGER IF NOT EXISTS book_blocks_ad AFTER DELETE ON book_blocks BEGIN
    INSERT INTO book_blocks_fts(book_blocks_fts, rowid, text) VALUES ('delete', old.id, old.text);
END;

CREATE TRIGGER IF NOT EXISTS book_blocks_au AFTER UPDATE ON book_blocks BEGIN
    INSERT INTO book_blocks_fts(book_blocks_fts, rowid, text) VALUES ('delete', old.id, old.text);
    INSERT INTO book_blocks_fts(rowid, text) VALUES (new.id, new.text);
END;
