// Device sessions in PostgreSQL (table sessions). "AND revoked_at IS NULL"
// makes only the first of two concurrent revocations succeed.
#pragma once

#include <memory>

#include "pkg/database/pool.h"
#include "services/korvane/internal/port/session_repository.h"

namespace korvane::adapter::postgres {

// Holds no state but the shared pool; each operation borrows a connection for its own duration, so
// nothing carries over between calls.
class SessionRepository final : public port::SessionRepository {
 public:
  explicit SessionRepository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

  Error Create(const Context& ctx, const domain::Session& session) override;
  // Returns the number of rows removed, 0 when none had expired.
  Result<int64_t> DeleteExpired(const Context& ctx) override;
  // Revoked and expired sessions are returned too, so the caller must look at revoked_at and
  // expires_at.
  Result<domain::Session> Get(const Context& ctx, const domain::SessionID& id) override;
  Result<std::vector<domain::Session>> ListByUser(const Context& ctx, const domain::UserID& user) override;
  Error Revoke(const Context& ctx, const domain::SessionID& id) override;
  // `keep` names one session to spare; nullopt spares none.
  Error RevokeAllForUser(const Context& ctx, const domain::UserID& user,
                         const std::optional<domain::SessionID>& keep) override;
  Error UpdateLastActive(const Context& ctx, const domain::SessionID& id) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace korvane::adapter::postgres
