// One-time codes and link tokens in PostgreSQL (table auth_codes). A code is
// spent by one conditional update, so of two concurrent uses exactly one
// succeeds.
#pragma once

#include <memory>

#include "pkg/database/pool.h"
#include "services/korvane/internal/port/auth_code_repository.h"

namespace korvane::adapter::postgres {

class AuthCodeRepository final : public port::AuthCodeRepository {
 public:
  explicit AuthCodeRepository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

  Error Create(const Context& ctx, const domain::AuthCode& code) override;
  Result<int64_t> DeleteExpired(const Context& ctx) override;
  Result<domain::AuthCode> FindValid(const Context& ctx, std::string_view email, std::string_view code,
                                     const domain::AuthCodePurpose& purpose) override;
  Error MarkUsed(const Context& ctx, std::string_view id) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace korvane::adapter::postgres
