-- Clock and tombstone for surface forms; readers take COALESCE(updated_at, first_seen_at).
ALTER TABLE vocab_surface_forms ADD COLUMN updated_at INTEGER;
ALTER TABLE vocab_surface_forms ADD COLUMN deleted_at INTEGER;
UPDATE vocab_surface_forms SET updated_at = first_seen_at WHERE updated_at IS NULL;
