CREATE TABLE must_not_exist (id INT);
