/*
 * Writes, deletes and lists worker rows in PostgreSQL. Each database method hands a lambda to the
 * pool, which supplies the connection; results leave it through captured locals, and an error is
 * wrapped with the name of the operation. Times come from the injected clock rather than the
 * database, so a test can decide how old a row is. The statements run in a pqxx nontransaction, so
 * each takes effect on its own without a commit call.
 */
#include "pkg/queue/worker_registry.h"

#include <algorithm>

#include <pqxx/nontransaction>
#include <pqxx/result>

#include "pkg/database/values.h"

namespace korvane::queue {

bool WorkerRecord::Handles(std::string_view type) const {
  return std::find(job_types.begin(), job_types.end(), type) != job_types.end();
}

WorkerRegistry::WorkerRegistry(std::shared_ptr<database::Pool> pool, std::function<Time()> clock)
    : pool_(std::move(pool)), clock_(std::move(clock)) {}

Error WorkerRegistry::Register(const Context& ctx, const WorkerRecord& worker) {
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    // On a conflict every column but the id is overwritten, so a worker that refreshes its row
    // must pass its original started_at again. The record's own last_seen is ignored in favour of
    // the clock.
    tx.exec_params(
        "INSERT INTO workers (id, host, job_types, concurrency, heartbeat_ms, started_at, last_seen) "
        "VALUES ($1, $2, $3::TEXT[], $4, $5, $6, $7) "
        "ON CONFLICT (id) DO UPDATE SET host = excluded.host, job_types = excluded.job_types, "
        "concurrency = excluded.concurrency, heartbeat_ms = excluded.heartbeat_ms, "
        "started_at = excluded.started_at, last_seen = excluded.last_seen",
        worker.id, worker.host, database::TextArrayParam(worker.job_types), worker.concurrency,
        static_cast<int64_t>(worker.heartbeat.count()), database::TimeParam(worker.started_at),
        database::TimeParam(clock_()));
  });
  if (err) return errors::Wrap("register worker: {}", err);
  return Error();
}

Error WorkerRegistry::Deregister(const Context& ctx, std::string_view id) {
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    tx.exec_params("DELETE FROM workers WHERE id = $1", std::string(id));
  });
  if (err) return errors::Wrap("deregister worker: {}", err);
  return Error();
}

Result<int64_t> WorkerRegistry::ForgetSilent(const Context& ctx, std::chrono::nanoseconds silent_for) {
  int64_t removed = 0;
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    // The cutoff is exclusive: with silent_for of one hour at 12:00, a row last seen at 11:00
    // stays and an older one goes. The cast is there because the clock's ticks may be coarser than
    // nanoseconds, and such a conversion is not implicit.
    removed = static_cast<int64_t>(
        tx.exec_params("DELETE FROM workers WHERE last_seen < $1",
                       database::TimeParam(clock_() - std::chrono::duration_cast<Time::duration>(silent_for)))
            .affected_rows());
  });
  if (err) return korvane::Fail(errors::Wrap("forget silent workers: {}", err));
  return removed;
}

Result<std::vector<WorkerRecord>> WorkerRegistry::List(const Context& ctx) const {
  std::vector<WorkerRecord> workers;
  // Kept apart from the error of Run, since a row that cannot be parsed does not stop the query.
  // It is checked after the lambda has finished.
  Error parse_error;
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::nontransaction tx(c);
    pqxx::result rows = tx.exec(
        "SELECT id, host, job_types, concurrency, heartbeat_ms, started_at, last_seen FROM workers ORDER BY id");
    for (const pqxx::row& row : rows) {
      // Fields are read by position, so these indexes must change together with the SELECT list: 2
      // is job_types, 5 and 6 are the two times.
      WorkerRecord worker{.id = row[0].c_str(), .host = row[1].c_str()};
      Result<std::vector<std::string>> types = database::ParseTextArray(row[2].c_str());
      Result<Time> started = database::ParseTime(row[5].c_str());
      Result<Time> seen = database::ParseTime(row[6].c_str());
      if (!types || !started || !seen) {
        // The loop goes on, so with several unreadable rows the last one is named. A single one is
        // enough to fail the whole call instead of returning a shortened list.
        parse_error = errors::New("unreadable row of worker " + worker.id);
        continue;
      }
      worker.job_types = std::move(*types);
      worker.concurrency = row[3].as<int>();
      worker.heartbeat = std::chrono::milliseconds(row[4].as<int64_t>());
      worker.started_at = *started;
      worker.last_seen = *seen;
      workers.push_back(std::move(worker));
    }
  });
  if (err) return korvane::Fail(errors::Wrap("list workers: {}", err));
  if (parse_error) return korvane::Fail(errors::Wrap("list workers: {}", parse_error));
  return workers;
}

}  // namespace korvane::queue
