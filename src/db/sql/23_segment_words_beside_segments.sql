-- Splitting or merging a segment renumbers and stamps every later segment of the lesson, and
-- SQLite rewrites a changed row whole: the word list of each line, most of the row's bytes, was
-- written again for every row on every edit. The word lists move to a table of their own, one
-- row per segment that has a list, keyed by the segment's row id, and the segment rows become
-- narrow.
--
-- Dropping the column alone would leave the narrow rows spread thinly over the pages the wide
-- ones filled, and an edit would still write every one of those pages; so the rows are taken
-- out and put back, densely. A row whose lesson is missing cannot be put back while foreign keys
-- are enforced: it stays where it is and only loses the column. Row ids, and with them the
-- AUTOINCREMENT high mark, are kept.
CREATE TABLE segments_carried (
    id INTEGER PRIMARY KEY,
    video_id TEXT,
    idx INTEGER,
    start REAL,
    end REAL,
    speech_start REAL,
    start_offset_ms INTEGER,
    end_offset_ms INTEGER,
    original TEXT,
    translation TEXT,
    words TEXT,
    updated_at INTEGER,
    deleted_at INTEGER
);
INSERT INTO segments_carried
SELECT id, video_id, idx, start, end, speech_start, start_offset_ms, end_offset_ms, original, translation, words,
       updated_at, deleted_at
FROM segments;

DELETE FROM segments WHERE video_id IN (SELECT id FROM lessons);
ALTER TABLE segments DROP COLUMN words;
INSERT INTO segments (id, video_id, idx, start, end, speech_start, start_offset_ms, end_offset_ms, original,
                      translation, updated_at, deleted_at)
SELECT id, video_id, idx, start, end, speech_start, start_offset_ms, end_offset_ms, original, translation,
       updated_at, deleted_at
FROM segments_carried WHERE video_id IN (SELECT id FROM lessons) ORDER BY id;

CREATE TABLE segment_words (
    segment_id INTEGER PRIMARY KEY REFERENCES segments(id) ON DELETE CASCADE ON UPDATE CASCADE,
    words TEXT NOT NULL
);
INSERT INTO segment_words (segment_id, words)
SELECT id, words FROM segments_carried WHERE words IS NOT NULL ORDER BY id;

DROP TABLE segments_carried;
