-- Enqueueing counts the owner's unfinished jobs (the per-user cap): only
-- pending and running rows, by the owner the payload names. Every statement
-- is idempotent.
CREATE INDEX IF NOT EXISTS idx_jobs_unfinished_owner
    ON jobs ((COALESCE(payload->>'userID', payload->>'userId')), job_type)
    WHERE status IN ('pending', 'running');
