-- Readings and parts of speech for Japanese words; null in every other language, so existing
-- rows keep working and the unique key stays as it is.
ALTER TABLE vocabulary ADD COLUMN reading        TEXT;
ALTER TABLE vocabulary ADD COLUMN part_of_speech TEXT;
ALTER TABLE vocab_surface_forms ADD COLUMN reading TEXT;
