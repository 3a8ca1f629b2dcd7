-- The workers of our own that take rows of the jobs table, one row each: the
-- fleet an operator and the API instances see (the protocol is written out
-- with WorkerRegistry). Every statement is idempotent.
CREATE TABLE IF NOT EXISTS workers (
    id            VARCHAR(255) PRIMARY KEY,
    host          VARCHAR(255) NOT NULL,
    job_types     TEXT[] NOT NULL,
    concurrency   INT NOT NULL,
    heartbeat_ms  INT NOT NULL,
    started_at    TIMESTAMPTZ NOT NULL,
    last_seen     TIMESTAMPTZ NOT NULL
);
