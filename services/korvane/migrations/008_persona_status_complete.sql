-- A finished persona reads "complete", the word the API describes; rows that
-- earlier versions finished read "ready".
UPDATE personas SET status = 'complete' WHERE status = 'ready';
