// Storage of device sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "services/korvane/internal/domain/session.h"

namespace korvane::port {

// Implementations are safe for concurrent use and hand out copies.
class SessionRepository {
 public:
  virtual ~SessionRepository() = default;

  virtual Error Create(const Context& ctx, const domain::Session& session) = 0;
  // Removes every session whose expiry lies in the past, revoked or not.
  virtual Result<int64_t> DeleteExpired(const Context& ctx) = 0;
  // ErrSessionNotFound when missing; revoked and expired sessions are returned.
  virtual Result<domain::Session> Get(const Context& ctx, const domain::SessionID& id) = 0;
  // Only sessions that are neither revoked nor expired. Relational: most
  // recently active first; in-memory: no defined order.
  virtual Result<std::vector<domain::Session>> ListByUser(const Context& ctx, const domain::UserID& user) = 0;
  // Stamps the revocation time. ErrSessionNotFound when missing (relational:
  // also when already revoked, keeping the first stamp).
  virtual Error Revoke(const Context& ctx, const domain::SessionID& id) = 0;
  // Revokes every not-yet-revoked session of the user except `keep`.
  virtual Error RevokeAllForUser(const Context& ctx, const domain::UserID& user,
                                 const std::optional<domain::SessionID>& keep) = 0;
  // Sets the last activity to now. In-memory: ErrSessionNotFound when missing.
  virtual Error UpdateLastActive(const Context& ctx, const domain::SessionID& id) = 0;
};

}  // namespace korvane::port
