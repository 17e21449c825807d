-- The vocabulary page read every live row, grouped them by word and sorted the groups before
-- keeping one page. With the live rows indexed in each order the page offers, it reads them in
-- that order and stops after the page; the grouped index covers the check that no later row of
-- the same word exists, and lets the count scan the index instead of the table.
CREATE INDEX IF NOT EXISTS idx_vocabulary_live_updated ON vocabulary(updated_at) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_vocabulary_live_status ON vocabulary(status) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_vocabulary_live_word
    ON vocabulary(word, source_lang, status, updated_at) WHERE deleted_at IS NULL;
