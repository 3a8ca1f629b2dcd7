-- Albums and their shots, so that every API instance and every worker sees
-- the same albums in database mode. A shot lives and dies with its album.
CREATE TABLE IF NOT EXISTS albums (
    id             TEXT PRIMARY KEY,
    user_id        TEXT NOT NULL,
    name           TEXT NOT NULL,
    subject_desc   TEXT NOT NULL,
    anchor_url     TEXT NOT NULL DEFAULT '',
    anchor_job_id  TEXT NOT NULL DEFAULT '',
    created_at     TIMESTAMPTZ NOT NULL,
    updated_at     TIMESTAMPTZ NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_albums_user ON albums (user_id, created_at DESC);

CREATE TABLE IF NOT EXISTS album_shots (
    album_id      TEXT NOT NULL REFERENCES albums (id) ON DELETE CASCADE,
    shot_index    INT NOT NULL,
    label         TEXT NOT NULL,
    direction     TEXT NOT NULL,
    image_url     TEXT NOT NULL DEFAULT '',
    job_id        TEXT NOT NULL DEFAULT '',
    status        TEXT NOT NULL DEFAULT 'pending',
    error         TEXT NOT NULL DEFAULT '',
    generated_at  TIMESTAMPTZ,
    PRIMARY KEY (album_id, shot_index)
);
