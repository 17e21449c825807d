-- A segment's text must equal its words joined and trimmed, or the line flickers when the
-- highlight moves onto it. Rebuild the text of every segment that has a non-empty words array.
-- An array none of whose elements has "word" joins to NULL: such a row keeps its text, or the
-- NOT NULL on original would fail this script and stop every start.
UPDATE segments
SET original = COALESCE(trim((
    SELECT group_concat(json_extract(value, '$.word'), '')
    FROM json_each(segments.words)
)), original)
WHERE words IS NOT NULL
  AND json_valid(words)
  AND json_array_length(words) > 0;
