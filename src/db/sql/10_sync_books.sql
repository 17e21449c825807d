-- Books sync by the hash of their file's bytes, never by the local id. Clocks are nullable and
-- filled, since an added column cannot default to unixepoch(). The content hash of existing books
-- is filled by the start-up backfill.
ALTER TABLE books ADD COLUMN content_hash        TEXT;
ALTER TABLE books ADD COLUMN updated_at          INTEGER;
ALTER TABLE books ADD COLUMN deleted_at          INTEGER;
ALTER TABLE books ADD COLUMN progress_updated_at INTEGER;
UPDATE books SET updated_at = created_at WHERE updated_at IS NULL;

-- A chapter's only edit so far was its translation, so its clock starts there.
ALTER TABLE book_chapters ADD COLUMN updated_at INTEGER;
ALTER TABLE book_chapters ADD COLUMN deleted_at INTEGER;
UPDATE book_chapters SET updated_at = COALESCE(translated_at, 0) WHERE updated_at IS NULL;

ALTER TABLE book_blocks ADD COLUMN updated_at INTEGER;
ALTER TABLE book_blocks ADD COLUMN deleted_at INTEGER;
UPDATE book_blocks SET updated_at = 0 WHERE updated_at IS NULL;

CREATE INDEX IF NOT EXISTS idx_books_content_hash ON books(content_hash);
CREATE INDEX IF NOT EXISTS idx_books_live ON books(created_at) WHERE deleted_at IS NULL;
