-- An import writes a whole book's blocks in one transaction, and indexing them one trigger call
-- per row cost more than the rest of the import. While a book's id is listed here the insert and
-- delete triggers leave that book's rows alone: the import removes the old rows from the index
-- and adds the new ones with one statement each, then takes the id out before it commits, so
-- outside the import's transaction the list is empty and every other write is indexed as before.
CREATE TABLE IF NOT EXISTS book_blocks_bulk_index (
    book_id TEXT NOT NULL PRIMARY KEY
) WITHOUT ROWID;

DROP TRIGGER IF EXISTS book_blocks_ai;
CREATE TRIGGER book_blocks_ai AFTER INSERT ON book_blocks
WHEN NOT EXISTS (SELECT 1 FROM book_blocks_bulk_index WHERE book_id = new.book_id) BEGIN
    INSERT INTO book_blocks_fts(rowid, text) VALUES (new.id, new.text);
END;

DROP TRIGGER IF EXISTS book_blocks_ad;
CREATE TRIGGER book_blocks_ad AFTER DELETE ON book_blocks
WHEN NOT EXISTS (SELECT 1 FROM book_blocks_bulk_index WHERE book_id = old.book_id) BEGIN
    INSERT INTO book_blocks_fts(book_blocks_fts, rowid, text) VALUES ('delete', old.id, old.text);
END;
