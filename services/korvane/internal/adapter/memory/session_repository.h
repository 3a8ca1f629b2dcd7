// Device sessions in process memory, for standalone mode.
#pragma once

#include <shared_mutex>
#include <unordered_map>

#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/port/session_repository.h"

namespace korvane::adapter::memory {

class SessionRepository final : public port::SessionRepository {
 public:
  explicit SessionRepository(domain::Clock clock = domain::SystemClock()) : clock_(std::move(clock)) {}

  Error Create(const Context& ctx, const domain::Session& session) override;
  Result<int64_t> DeleteExpired(const Context& ctx) override;
  Result<domain::Session> Get(const Context& ctx, const domain::SessionID& id) override;
  Result<std::vector<domain::Session>> ListByUser(const Context& ctx, const domain::UserID& user) override;
  // Stamps again (and succeeds) when the session was already revoked.
  Error Revoke(const Context& ctx, const domain::SessionID& id) override;
  Error RevokeAllForUser(const Context& ctx, const domain::UserID& user,
                         const std::optional<domain::SessionID>& keep) override;
  Error UpdateLastActive(const Context& ctx, const domain::SessionID& id) override;

 private:
  friend class CredentialStore;  // holds mu_ across a password write and its sign-outs

  // RevokeAllForUser's body; mu_ held exclusively.
  void RevokeAllLocked(const domain::UserID& user, const std::optional<domain::SessionID>& keep, domain::Time now);

  domain::Clock clock_;
  mutable std::shared_mutex mu_;
  std::unordered_map<domain::SessionID, domain::Session> sessions_;
};

}  // namespace korvane::adapter::memory
