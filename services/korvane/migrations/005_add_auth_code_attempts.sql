-- Wrong guesses recorded against a code; the code is spent once they reach
-- the service's limit.
ALTER TABLE auth_codes ADD COLUMN IF NOT EXISTS failed_attempts INT NOT NULL DEFAULT 0;
