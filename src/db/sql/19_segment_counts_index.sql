-- Both segment counts of the library listing come from this index alone, so the listing no
-- longer reads every segment row of every lesson.
CREATE INDEX IF NOT EXISTS idx_segments_live_tr ON segments(video_id, translation) WHERE deleted_at IS NULL;
