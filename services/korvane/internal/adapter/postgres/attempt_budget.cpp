/*
 * Limits how many unexpired attempts a key may hold. Take counts the live entries and adds one if
 * there is room, Refund gives one back, and DeleteExpired clears out old rows. Take and Refund
 * ignore expired entries by themselves, so the cleanup only frees space and its timing does not
 * change a decision.
 */
#include "services/korvane/internal/adapter/postgres/attempt_budget.h"

#include <pqxx/transaction>

#include "pkg/uuid/uuid.h"
#include "services/korvane/internal/adapter/postgres/rows.h"

namespace korvane::adapter::postgres {

Result<bool> AttemptBudget::Take(const Context& ctx, std::string_view key, int limit, std::chrono::seconds window) {
  bool taken = false;
  std::string k(key);
  Error err = pool_->Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::work tx(c);
    // The upsert creates the key's row or locks the existing one until
    // commit: concurrent decisions on one key take turns from here.
    tx.exec_params(
        "INSERT INTO attempt_budget_keys (key) VALUES ($1) ON CONFLICT (key) DO UPDATE SET key = EXCLUDED.key", k);
    // Must follow the upsert, so that no other Take on the key can insert between this count and
    // the insert below. With a limit of 3 and 2 live entries the attempt is taken; the next one
    // counts 3 and is refused.
    int64_t live = tx.exec_params1("SELECT COUNT(*) FROM attempt_budget_entries WHERE key = $1 AND expires_at > NOW()",
                                   k)[0]
                       .as<int64_t>();
    if (live < limit) {
      tx.exec_params(
          "INSERT INTO attempt_budget_entries (id, key, expires_at) "
          "VALUES ($1, $2, NOW() + $3::INT * INTERVAL '1 second')",
          uuid::NewUUID(), k, static_cast<int64_t>(window.count()));
      taken = true;
    }
    // Commits on a refusal too: a false result is a normal answer, not an error.
    tx.commit();
  });
  if (err) return Fail(errors::Wrap("take attempt: {}", err));
  return taken;
}

Error AttemptBudget::Refund(const Context& ctx, std::string_view key) {
  return Exec(*pool_, ctx, "refund attempt: {}", [&](pqxx::nontransaction& tx) {
    // Removes the live entry that would run out last. With no live entry it deletes nothing and
    // still succeeds.
    tx.exec_params(
        "DELETE FROM attempt_budget_entries WHERE id = (SELECT id FROM attempt_budget_entries "
        "WHERE key = $1 AND expires_at > NOW() ORDER BY expires_at DESC LIMIT 1)",
        std::string(key));
  });
}

Result<int64_t> AttemptBudget::DeleteExpired(const Context& ctx) {
  int64_t removed = 0;
  Error err = Exec(*pool_, ctx, "delete expired attempts: {}", [&](pqxx::nontransaction& tx) {
    // Entries go first, so a key whose last entry has just expired is removed in the same run.
    // Only entries are counted in the result.
    removed = static_cast<int64_t>(tx.exec("DELETE FROM attempt_budget_entries WHERE expires_at <= NOW()").affected_rows());
    // Keys without attempts; a Take that recreates one meanwhile only adds it back.
    tx.exec(
        "DELETE FROM attempt_budget_keys WHERE NOT EXISTS "
        "(SELECT 1 FROM attempt_budget_entries WHERE attempt_budget_entries.key = attempt_budget_keys.key)");
  });
  if (err) return Fail(err);
  return removed;
}

}  // namespace korvane::adapter::postgres
