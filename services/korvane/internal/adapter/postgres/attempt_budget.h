// Attempt budgets in PostgreSQL (tables attempt_budget_keys and
// attempt_budget_entries), shared by every instance of the service on the
// database. One row per key is the lock that serialises the decisions of
// that key (an upsert takes it); the entries are the attempts, each counting
// until its run-out time. Times are the database's, the one clock all
// instances share.
#pragma once

#include <memory>

#include "pkg/database/pool.h"
#include "services/korvane/internal/port/attempt_budget.h"

namespace korvane::adapter::postgres {

class AttemptBudget final : public port::AttemptBudget {
 public:
  explicit AttemptBudget(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

  Result<bool> Take(const Context& ctx, std::string_view key, int limit, std::chrono::seconds window) override;
  Error Refund(const Context& ctx, std::string_view key) override;
  Result<int64_t> DeleteExpired(const Context& ctx) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace korvane::adapter::postgres
