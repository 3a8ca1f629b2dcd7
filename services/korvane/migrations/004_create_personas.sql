-- Personas; shared by all users, so no owner column.
CREATE TABLE IF NOT EXISTS personas (
    id           UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    name         TEXT NOT NULL,
    handle       TEXT UNIQUE NOT NULL,
    gender       TEXT NOT NULL,
    description  TEXT NOT NULL,
    tags         TEXT[] NOT NULL DEFAULT '{}',
    spec_json    JSONB,
    anchor_url   TEXT,
    avatar_url   TEXT,
    banner_url   TEXT,
    image_urls   TEXT[] NOT NULL DEFAULT '{}',
    video_urls   TEXT[] NOT NULL DEFAULT '{}',
    status       TEXT NOT NULL DEFAULT 'pending',
    created_at   TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS idx_personas_status ON personas (status, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_personas_handle ON personas (handle);
