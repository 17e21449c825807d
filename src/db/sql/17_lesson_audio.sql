-- The lesson's compact audio file in the blob store: derived, device-local, never synced.
-- audio_sig (encode version, size and mtime of the source) lets an unchanged source skip encoding.
ALTER TABLE lessons ADD COLUMN audio_hash TEXT;
ALTER TABLE lessons ADD COLUMN audio_size INTEGER;
ALTER TABLE lessons ADD COLUMN audio_sig TEXT;
