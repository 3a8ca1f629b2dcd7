-- A code is looked up by its value, which the (email, purpose, expires_at)
-- index does not cover.
CREATE INDEX IF NOT EXISTS idx_auth_codes_code ON auth_codes (code) WHERE used_at IS NULL;
