-- Columns of the worker's own protocol; all nullable, so rows written by a
-- worker that knows none of them keep their meaning. Every statement is
-- idempotent.
--   result        what the completed job produced (the object its completion
--                 event carried); written with the completion
--   heartbeat_at  the last heartbeat of the running job (started_at keeps the
--                 start); a row is alive by the later of the two
--   run_after     a retried job is not claimed before this time (back-off)
ALTER TABLE jobs ADD COLUMN IF NOT EXISTS result JSONB;
ALTER TABLE jobs ADD COLUMN IF NOT EXISTS heartbeat_at TIMESTAMPTZ;
ALTER TABLE jobs ADD COLUMN IF NOT EXISTS run_after TIMESTAMPTZ;
