-- Imports made since the bulk fill of the book text index added every block of a book to the
-- index twice: once in the batch that wrote the block and once more when the import finished.
-- SQLite's own check of the index against book_blocks fails on such a file, and the second copy
-- outlives the block: deleting a block removes one of the two, so searches keep finding terms of
-- books that are gone. Which rows were doubled is not recorded anywhere, so the index is built
-- again from the block texts, once. On a file without books this costs nothing; otherwise it
-- reads every block once, as one import of the whole library would.
INSERT INTO book_blocks_fts(book_blocks_fts) VALUES ('rebuild');
