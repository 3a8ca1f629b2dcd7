CREATE TABLE IF NOT EXISTS first_table (id TEXT PRIMARY KEY);
INSERT INTO first_table (id) VALUES ('one');
