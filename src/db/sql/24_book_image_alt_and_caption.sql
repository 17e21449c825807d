-- What a book's picture says in words: the img's alt text (for screen readers) and the caption
-- its figure shows. Both stay on this device like image_path: the blocks a peer reads are
-- unchanged, and a book that arrives by sync simply has none.
ALTER TABLE book_blocks ADD COLUMN image_alt TEXT;
ALTER TABLE book_blocks ADD COLUMN image_caption TEXT;
