CREATE TABLE half_done (id INT);
INSERT INTO no_such_table VALUES (1);
