CREATE TABLE IF NOT EXISTS second_table (id TEXT PRIMARY KEY REFERENCES first_table(id));
INSERT INTO second_table (id) VALUES ('one');
