// Statements that run often, prepared on each connection: the server parses
// and plans such a statement once per connection (its first use there) and
// runs the kept plan afterwards, where exec_params would parse and plan it
// on every call.
//
//   pqxx::nontransaction tx(c);
//   pqxx::result rows = database::ExecPrepared(tx, "claim_jobs", kClaimSQL, worker_id, now);
//
// A name stands for one SQL text for the whole process. The server plans a
// kept statement without the values of its parameters after a few runs, so
// the text must not need them to find its indexes (a status compared with a
// parameter cannot use an index built for one status: write it out).
#pragma once

#include <string>
#include <utility>

#include <pqxx/connection_base>
#include <pqxx/result>
#include <pqxx/transaction_base>

namespace korvane::database {

template <class... Args>
pqxx::result ExecPrepared(pqxx::transaction_base& tx, const std::string& name, const std::string& sql,
                          Args&&... args) {
  // Known to the connection already: nothing happens (the server learns
  // the statement at its first use on this connection).
  tx.conn().prepare(name, sql);
  return tx.exec_prepared(name, std::forward<Args>(args)...);
}

}  // namespace korvane::database
