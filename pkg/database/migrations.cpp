/*
 * Brings a database up to date on a single pooled connection: take the lock, make sure the
 * bookkeeping table exists, read what is applied, then run each remaining file in its own
 * transaction. Inside Runner a failure is stored in result and travels on as an exception, which
 * ends the run and rolls back the open transaction. RunMigrations turns it back into an Error,
 * letting only a lost connection reach the pool as an exception.
 */
#include "pkg/database/migrations.h"

#include <set>
#include <string>
#include <vector>

#include <pqxx/except>
#include <pqxx/nontransaction>
#include <pqxx/result>
#include <pqxx/transaction>

#include "pkg/database/errors.h"
#include "pkg/logging/logger.h"

namespace korvane::database {

namespace {

constexpr std::string_view kFeatureNotSupported = "0A000";

// Marks a failure whose Error was already recorded with its step's message.
struct StepFailed {};

class Runner {
 public:
  Runner(pqxx::connection_base& c, const embed::FileSet& fs, std::string_view dir, const logging::Logger& logger)
      : c_(c), fs_(fs), dir_(dir), logger_(logger) {}

  // Set before the exception is thrown, so the caller finds the message here whatever the
  // exception's type.
  Error result;

  void Run() {
    // Stays outside the try block: if taking the lock throws, there is nothing to release.
    bool locked = Lock();
    try {
      Apply();
    } catch (...) {
      // The lock belongs to the session, not to a transaction, so it would outlive a failed run on
      // a connection that stays open.
      if (locked) Unlock();
      throw;
    }
    if (locked) Unlock();
  }

 private:
  // Runs `step`; a driver failure is recorded as `message` around its text.
  template <class F>
  void Step(std::string_view message, F step) {
    try {
      step();
    } catch (const StepFailed&) {
      throw;
    } catch (...) {
      result = errors::Wrap(message, FromException(std::current_exception()));
      throw;
    }
  }

  // Takes the advisory lock; false where the database has none (CockroachDB
  // answers "feature not supported"), where runs are not serialised.
  bool Lock() {
    try {
      pqxx::nontransaction tx(c_);
      tx.exec_params("SELECT pg_advisory_lock($1)", kMigrationLockKey);
      return true;
    } catch (const pqxx::sql_error& e) {
      if (e.sqlstate() == kFeatureNotSupported) return false;
      result = errors::Wrap("failed to take migration lock: {}", FromException(std::current_exception()));
      throw;
    } catch (...) {
      result = errors::Wrap("failed to take migration lock: {}", FromException(std::current_exception()));
      throw;
    }
  }

  void Unlock() {
    // Run also calls this while handling a failure; an exception escaping here would replace the
    // original one.
    try {
      pqxx::nontransaction tx(c_);
      tx.exec_params("SELECT pg_advisory_unlock($1)", kMigrationLockKey);
    } catch (...) {
      // The server drops the lock with the session; a broken connection is
      // closed by the pool.
    }
  }

  void Apply() {
    Step("failed to create migrations table: {}", [&] {
      // Scoped to this step because a connection allows one active transaction object at a time.
      pqxx::nontransaction tx(c_);
      tx.exec(
          "CREATE TABLE IF NOT EXISTS schema_migrations ("
          " filename VARCHAR(255) PRIMARY KEY,"
          " applied_at TIMESTAMP WITH TIME ZONE DEFAULT NOW())");
    });
    // Read after the lock is taken, so an instance that had to wait sees the files the first one
    // recorded.
    std::set<std::string> applied;
    Step("failed to get applied migrations: {}", [&] {
      pqxx::nontransaction tx(c_);
      for (const auto& row : tx.exec("SELECT filename FROM schema_migrations")) applied.insert(row[0].c_str());
    });
    Result<std::vector<embed::DirEntry>> entries = fs_.List(dir_);
    if (!entries) Fail(errors::Wrap("failed to read migrations directory: {}", entries.error()));
    for (const embed::DirEntry& entry : *entries) {
      if (entry.is_dir || !entry.name.ends_with(".sql") || applied.contains(entry.name)) continue;
      logger_.Info("running migration", {{"file", entry.name}});
      Result<std::string_view> sql = fs_.Read(std::string(dir_) + "/" + entry.name);
      // The doubled braces survive formatting as "{}", the place where Wrap puts the cause: for
      // a.sql the message becomes "failed to read migration a.sql: {}".
      if (!sql) Fail(errors::Wrap(fmt::format("failed to read migration {}: {{}}", entry.name), sql.error()));
      ApplyFile(entry.name, *sql);
      logger_.Info("migration complete", {{"file", entry.name}});
    }
  }

  // The file and its bookkeeping row commit together or not at all.
  void ApplyFile(const std::string& name, std::string_view sql) {
    std::string prefix = fmt::format("failed to run migration {}: ", name);
    // Declared outside the steps so that one transaction spans them all. If a step throws before
    // the commit, destroying it rolls everything back.
    std::unique_ptr<pqxx::work> tx;
    Step(prefix + "failed to begin transaction: {}", [&] { tx = std::make_unique<pqxx::work>(c_); });
    Step(prefix + "failed to execute migration: {}", [&] { tx->exec(std::string(sql)); });
    Step(prefix + "failed to record migration: {}",
         [&] { tx->exec_params("INSERT INTO schema_migrations (filename) VALUES ($1)", name); });
    Step(prefix + "{}", [&] { tx->commit(); });
  }

  [[noreturn]] void Fail(Error err) {
    result = std::move(err);
    throw StepFailed{};
  }

  pqxx::connection_base& c_;
  const embed::FileSet& fs_;
  std::string_view dir_;
  const logging::Logger& logger_;
};

}  // namespace

Error RunMigrations(const Context& ctx, Pool* pool, const embed::FileSet& fs, std::string_view dir,
                    const logging::Logger& process_logger) {
  if (pool == nullptr) return errors::New("database pool is required");
  logging::Logger logger = process_logger.WithComponent("migrations");
  // Lives outside the callback because the runner and its result are gone when Run returns.
  Error recorded;
  Error err = pool->Run(ctx, [&](pqxx::connection_base& c) {
    Runner runner(c, fs, dir, logger);
    try {
      runner.Run();
    } catch (...) {
      recorded = runner.result;
      if (recorded) {
        // Hand a lost connection back as broken; anything else is recorded.
        try {
          // Rethrown only to learn its type: a broken connection goes on to the pool, other
          // failures end here and the callback returns normally.
          throw;
        } catch (const pqxx::broken_connection&) {
          throw;
        } catch (...) {
        }
        return;
      }
      throw;
    }
  });
  // Preferred over the pool's error because it names the step that failed; err covers failures
  // outside the runner and is empty on success.
  if (recorded) return recorded;
  return err;
}

}  // namespace korvane::database
