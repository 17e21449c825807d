-- One row per book across devices: the sync's ON CONFLICT(content_hash) needs a unique index.
-- A new script rather than an edit of the previous one, whose checksum is already recorded.
-- Nulls stay distinct, so books not yet hashed are not affected.
DROP INDEX IF EXISTS idx_books_content_hash;
CREATE UNIQUE INDEX IF NOT EXISTS idx_books_content_hash ON books(content_hash);
