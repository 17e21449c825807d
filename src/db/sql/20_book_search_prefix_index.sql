-- A search for a two- or three-letter prefix merged the lists of every word with that prefix
-- across the whole library. Prefix indexes of two and three characters make it one lookup.
-- The triggers on book_blocks keep writing to the index under the same name.
DROP TABLE IF EXISTS book_blocks_fts;

CREATE VIRTUAL TABLE book_blocks_fts USING fts5(
    text,
    content='book_blocks',
    content_rowid='id',
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3'
);

INSERT INTO book_blocks_fts(book_blocks_fts) VALUES ('rebuild');
