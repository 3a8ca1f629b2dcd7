CREATE TABLE after_broken (id INT);
