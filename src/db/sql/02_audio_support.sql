-- Audio lessons. Rows made before this all come from videos, hence the default; audio lessons
-- carry waveform peaks (a JSON array of numbers 0 to 1) in place of a thumbnail.
ALTER TABLE lessons ADD COLUMN media_type TEXT NOT NULL DEFAULT 'video';
ALTER TABLE lessons ADD COLUMN waveform_peaks TEXT;
