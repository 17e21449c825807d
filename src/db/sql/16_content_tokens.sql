-- Derived token stream of text written without spaces (Japanese), keyed by the content's
-- coordinates across devices so the snapshot is a plain copy. The surfaces of one unit, in
-- token_idx order, give its text back.
CREATE TABLE IF NOT EXISTS content_tokens (
    source_kind TEXT NOT NULL,
    source_id   TEXT NOT NULL,
    idx         INTEGER NOT NULL,
    token_idx   INTEGER NOT NULL,
    surface     TEXT NOT NULL,
    lemma       TEXT NOT NULL,
    reading     TEXT NOT NULL DEFAULT '',
    pos         TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (source_kind, source_id, idx, token_idx)
) WITHOUT ROWID;
