// One-time codes and link tokens in PostgreSQL (table auth_codes). Issuing
// replaces the live code in one transaction; spending a code and counting a
// wrong guess are single conditional updates, so concurrent requests on one
// code are settled by the database.
#pragma once

#include <memory>

#include "pkg/database/pool.h"
#include "services/korvane/internal/port/auth_code_repository.h"

namespace korvane::adapter::postgres {

class AuthCodeRepository final : public port::AuthCodeRepository {
 public:
  explicit AuthCodeRepository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

  Error Issue(const Context& ctx, const domain::AuthCode& code) override;
  Result<domain::AuthCode> FindLive(const Context& ctx, std::string_view email,
                                    const domain::AuthCodePurpose& purpose) override;
  Error RecordFailedGuess(const Context& ctx, std::string_view id, int max_failures) override;
  Error MarkUsed(const Context& ctx, std::string_view id) override;
  Result<int64_t> DeleteExpired(const Context& ctx) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace korvane::adapter::postgres
