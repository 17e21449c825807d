-- Jobs of the front end's queue that have not finished, so quitting or a crash loses none.
-- payload is the front end's own record, stored and returned without being read.
CREATE TABLE IF NOT EXISTS queue_jobs (
    id         TEXT PRIMARY KEY,
    payload    TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);
