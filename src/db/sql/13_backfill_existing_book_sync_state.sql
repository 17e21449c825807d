-- Blocks stamped 0 would never rise above a new peer's watermark of 0, so a peer would get the
-- book without its text. Give them their book's creation time (1 when the book row is missing).
-- New blocks are stamped on insert, so only the blocks filled with 0 earlier change.
UPDATE book_blocks
SET updated_at = COALESCE(
    (SELECT created_at FROM books WHERE books.id = book_blocks.book_id), 1)
WHERE COALESCE(updated_at, 0) = 0;

-- A reading position without a clock would not be sent until the book is opened again.
UPDATE books
SET progress_updated_at = created_at
WHERE progress_updated_at IS NULL AND (last_block_idx > 0 OR last_chapter_idx > 0);
