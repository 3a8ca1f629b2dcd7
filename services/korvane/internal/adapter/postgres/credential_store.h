// Password writes in PostgreSQL: each is one transaction that first locks
// the user's row of users (SELECT ... FOR UPDATE), so the credential writes
// of one user and SessionRepository::RevokeAllForUser, which takes the same
// lock, run one after the other on every instance. A change also locks the
// caller's session row before it reads it, so a revocation of that session
// lands either wholly before the change (which then fails) or after it.
#pragma once

#include <memory>

#include "pkg/database/pool.h"
#include "services/korvane/internal/port/credential_store.h"

namespace korvane::adapter::postgres {

class CredentialStore final : public port::CredentialStore {
 public:
  explicit CredentialStore(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

  Error ChangePassword(const Context& ctx, const domain::UserID& user, const std::optional<domain::SessionID>& caller,
                       std::string_view checked_hash, std::string_view new_hash) override;
  Error ResetPassword(const Context& ctx, const domain::UserID& user, std::string_view new_hash) override;
  Result<bool> TakeOverUnverified(const Context& ctx, const domain::UserID& user) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace korvane::adapter::postgres
