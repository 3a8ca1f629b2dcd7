-- Wakes idle workers at once: every statement that inserts job rows notifies
-- channel korvane_jobs (workers LISTEN on it and poll slowly besides). Every
-- statement is idempotent.
CREATE OR REPLACE FUNCTION korvane_notify_job_insert() RETURNS trigger AS $$
BEGIN
    PERFORM pg_notify('korvane_jobs', '');
    RETURN NULL;
END;
$$ LANGUAGE plpgsql;

DROP TRIGGER IF EXISTS jobs_notify_insert ON jobs;
CREATE TRIGGER jobs_notify_insert AFTER INSERT ON jobs
    FOR EACH STATEMENT EXECUTE FUNCTION korvane_notify_job_insert();
