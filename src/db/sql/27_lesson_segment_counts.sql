-- The library lists every lesson with two counts of its live segments (all, and those with a
-- translation). Counting them on each listing stepped through every segment of every lesson, a
-- million index entries for a large library, on every reload. The counts are kept per lesson
-- instead, by triggers, so every writer of segments (saves, edits, translations, deletions,
-- sync) keeps them without knowing of them.
--
-- Invariant: for each video_id, live = the number of its segments with deleted_at IS NULL, and
-- translated = how many of those have a non-empty translation. A lesson without segments may
-- have no row (read as 0, 0) or a row of zeros.
CREATE TABLE lesson_segment_counts (
    video_id   TEXT PRIMARY KEY,
    live       INTEGER NOT NULL,
    translated INTEGER NOT NULL
) WITHOUT ROWID;

INSERT INTO lesson_segment_counts (video_id, live, translated)
SELECT video_id, COUNT(*), SUM(COALESCE(translation, '') != '')
FROM segments WHERE deleted_at IS NULL GROUP BY video_id;

CREATE TRIGGER segments_count_ai AFTER INSERT ON segments WHEN NEW.deleted_at IS NULL
BEGIN
    INSERT INTO lesson_segment_counts (video_id, live, translated)
    VALUES (NEW.video_id, 1, COALESCE(NEW.translation, '') != '')
    ON CONFLICT (video_id) DO UPDATE SET live = live + 1, translated = translated + excluded.translated;
END;

CREATE TRIGGER segments_count_ad AFTER DELETE ON segments WHEN OLD.deleted_at IS NULL
BEGIN
    UPDATE lesson_segment_counts SET live = live - 1, translated = translated - (COALESCE(OLD.translation, '') != '')
    WHERE video_id = OLD.video_id;
END;

-- Only the columns that decide the counts: renumbering lines (idx) and timing edits fire nothing.
CREATE TRIGGER segments_count_au AFTER UPDATE OF video_id, translation, deleted_at ON segments
BEGIN
    UPDATE lesson_segment_counts SET live = live - 1, translated = translated - (COALESCE(OLD.translation, '') != '')
    WHERE OLD.deleted_at IS NULL AND video_id = OLD.video_id;
    INSERT INTO lesson_segment_counts (video_id, live, translated)
    SELECT NEW.video_id, 1, COALESCE(NEW.translation, '') != '' WHERE NEW.deleted_at IS NULL
    ON CONFLICT (video_id) DO UPDATE SET live = live + 1, translated = translated + excluded.translated;
END;

-- It served only the counting above, and held a copy of every translation.
DROP INDEX IF EXISTS idx_segments_live_tr;
