-- Deletes become tombstones so that a delete on one device reaches the other instead of the
-- peer adding the row back. Existing rows get null: not deleted.
ALTER TABLE vocabulary              ADD COLUMN deleted_at INTEGER;
ALTER TABLE vocab_example_sentences ADD COLUMN deleted_at INTEGER;
CREATE INDEX IF NOT EXISTS idx_vocabulary_live
    ON vocabulary(source_lang, target_lang) WHERE deleted_at IS NULL;
