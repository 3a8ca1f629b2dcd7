-- A job's owner gets a column of its own, written at enqueue. Rows written
-- before it existed, and rows of producers that leave it out, keep it NULL
-- and name their owner in the payload only. Every statement is idempotent.
ALTER TABLE jobs ADD COLUMN IF NOT EXISTS user_id VARCHAR(255);
-- The per-user cap counts unfinished rows by the column, else by the payload.
CREATE INDEX IF NOT EXISTS idx_jobs_unfinished_user
    ON jobs ((COALESCE(user_id, payload->>'userID', payload->>'userId')), job_type)
    WHERE status IN ('pending', 'running');
DROP INDEX IF EXISTS idx_jobs_unfinished_owner;
