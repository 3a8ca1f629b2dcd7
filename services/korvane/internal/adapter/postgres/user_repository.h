// Accounts, password hashes and roles in PostgreSQL (tables users,
// user_passwords and user_roles). Statements run one by one without a
// transaction; the database settles races (the unique address decides
// between two registrations of one address).
#pragma once

#include <memory>

#include "pkg/database/pool.h"
#include "services/korvane/internal/port/user_repository.h"

namespace korvane::adapter::postgres {

class UserRepository final : public port::UserRepository {
 public:
  explicit UserRepository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

  Error AddRole(const Context& ctx, const domain::UserID& id, std::string_view role) override;
  Error Create(const Context& ctx, const domain::User& user) override;
  Result<bool> ExistsByEmail(const Context& ctx, std::string_view email) override;
  Result<domain::User> Get(const Context& ctx, const domain::UserID& id) override;
  Result<domain::User> GetByEmail(const Context& ctx, std::string_view email) override;
  Result<std::string> GetPasswordHash(const Context& ctx, const domain::UserID& id) override;
  Result<std::vector<std::string>> GetRoles(const Context& ctx, const domain::UserID& id) override;
  Result<bool> HasPassword(const Context& ctx, const domain::UserID& id) override;
  Error RemoveRole(const Context& ctx, const domain::UserID& id, std::string_view role) override;
  Error SetPassword(const Context& ctx, const domain::UserID& id, std::string_view hash) override;
  Error ClearPassword(const Context& ctx, const domain::UserID& id) override;
  Error Update(const Context& ctx, const domain::User& user) override;
  Error UpdateLastLogin(const Context& ctx, const domain::UserID& id) override;

 private:
  Result<domain::User> GetWhere(const Context& ctx, std::string_view column, std::string_view value,
                                std::string_view message);

  std::shared_ptr<database::Pool> pool_;
};

}  // namespace korvane::adapter::postgres
