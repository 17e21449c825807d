-- Inflected forms the learner marked, grouped under the lemma's word row. split_vocab_id is set
-- when the learner split a form off into a word of its own.
CREATE TABLE IF NOT EXISTS vocab_surface_forms (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    surface        TEXT NOT NULL,
    source_lang    TEXT NOT NULL,
    target_lang    TEXT NOT NULL,
    lemma_vocab_id INTEGER NOT NULL REFERENCES vocabulary(id) ON DELETE CASCADE,
    split_vocab_id INTEGER REFERENCES vocabulary(id) ON DELETE SET NULL,
    first_seen_at  INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(surface, source_lang, target_lang)
);

CREATE INDEX IF NOT EXISTS idx_vocab_surface_forms_lemma ON vocab_surface_forms(lemma_vocab_id);
CREATE INDEX IF NOT EXISTS idx_vocab_surface_forms_split ON vocab_surface_forms(split_vocab_id);
