-- Attempt budgets per key (codes sent to an address, wrong codes tried
-- against it), shared by every instance on this database. A key's row is the
-- lock its decisions take turns on; each entry is one attempt, counting until
-- expires_at.
CREATE TABLE IF NOT EXISTS attempt_budget_keys (
    key  TEXT PRIMARY KEY
);

CREATE TABLE IF NOT EXISTS attempt_budget_entries (
    id          TEXT PRIMARY KEY,
    key         TEXT NOT NULL,
    expires_at  TIMESTAMPTZ NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_attempt_budget_entries_key ON attempt_budget_entries (key, expires_at);
CREATE INDEX IF NOT EXISTS idx_attempt_budget_entries_expires ON attempt_budget_entries (expires_at);
