-- An import that replaces a book's text writes the new blocks under a staging id and, in its
-- last transaction, moves them to the book's id. The update trigger took every moved row out of
-- the full-text index and put it back unchanged, twice the work of indexing the book. While the
-- row's book is listed in book_blocks_bulk_index it now leaves the row alone, as the insert and
-- delete triggers do; the import lists the staging id only around the move, which keeps each
-- row's id and text.
DROP TRIGGER IF EXISTS book_blocks_au;
CREATE TRIGGER book_blocks_au AFTER UPDATE ON book_blocks
WHEN NOT EXISTS (SELECT 1 FROM book_blocks_bulk_index WHERE book_id = old.book_id) BEGIN
    INSERT INTO book_blocks_fts(book_blocks_fts, rowid, text) VALUES ('delete', old.id, old.text);
    INSERT INTO book_blocks_fts(rowid, text) VALUES (new.id, new.text);
END;
