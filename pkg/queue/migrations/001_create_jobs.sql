-- The jobs table of the database queue. Every statement is idempotent.
CREATE TABLE IF NOT EXISTS jobs (
    id            UUID PRIMARY KEY,
    job_type      VARCHAR(255) NOT NULL,
    payload       JSONB NOT NULL DEFAULT '{}',
    status        VARCHAR(50) NOT NULL DEFAULT 'pending',
    priority      INT NOT NULL DEFAULT 0,
    created_at    TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    started_at    TIMESTAMPTZ,
    completed_at  TIMESTAMPTZ,
    retry_count   INT NOT NULL DEFAULT 0,
    max_retries   INT NOT NULL DEFAULT 3,
    error         TEXT,
    worker_id     VARCHAR(255)
);

-- Only pending rows, in exactly the claim order.
CREATE INDEX IF NOT EXISTS idx_jobs_dequeue ON jobs (priority DESC, created_at ASC) WHERE status = 'pending';
-- Only running rows, by their last heartbeat.
CREATE INDEX IF NOT EXISTS idx_jobs_stale ON jobs (started_at) WHERE status = 'running';
CREATE INDEX IF NOT EXISTS idx_jobs_type ON jobs (job_type, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_jobs_status ON jobs (status, created_at DESC);
