-- A clock for sentences. SQLite refuses a non-constant default on an added column, so it is
-- nullable and filled here; readers take COALESCE(updated_at, created_at).
ALTER TABLE vocab_example_sentences ADD COLUMN updated_at INTEGER;
UPDATE vocab_example_sentences SET updated_at = created_at WHERE updated_at IS NULL;
