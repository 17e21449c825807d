-- Lessons and segments join the sync. Their clocks must be real positive times: a row stamped 0
-- or null would never count as newer than a peer's watermark. Segments have no creation time of
-- their own and take their lesson's, or 1 when the lesson row is missing.
ALTER TABLE lessons ADD COLUMN updated_at INTEGER;
ALTER TABLE lessons ADD COLUMN deleted_at INTEGER;
UPDATE lessons SET updated_at = created_at WHERE updated_at IS NULL;

ALTER TABLE segments ADD COLUMN updated_at INTEGER;
ALTER TABLE segments ADD COLUMN deleted_at INTEGER;
UPDATE segments
SET updated_at = COALESCE((SELECT created_at FROM lessons WHERE lessons.id = segments.video_id), 1)
WHERE updated_at IS NULL;

-- A constant default is allowed on an added column.
ALTER TABLE sync_state ADD COLUMN segments_watermark INTEGER NOT NULL DEFAULT 0;

CREATE INDEX IF NOT EXISTS idx_lessons_live ON lessons(created_at) WHERE deleted_at IS NULL;
