/*
 * Holds sessions in one map by id, with no index by user, so the calls for a whole user walk
 * through every session. Revoking stamps a session and leaves it in the map; DeleteExpired is what
 * removes entries. Times come from clock_, read while mu_ is held.
 */
#include "services/korvane/internal/adapter/memory/session_repository.h"

#include <mutex>

#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::memory {

using domain::ErrSessionNotFound;
using domain::Session;
using domain::SessionID;

Error SessionRepository::Create(const Context&, const Session& session) {
  std::unique_lock lock(mu_);
  // An existing session with the same id is replaced.
  sessions_[session.id] = session;
  return {};
}

Result<int64_t> SessionRepository::DeleteExpired(const Context&) {
  std::unique_lock lock(mu_);
  domain::Time now = clock_();
  // The comparison is strict, so a session expiring at this very instant stays. Revocation plays
  // no part here.
  return static_cast<int64_t>(std::erase_if(sessions_, [&](const auto& kv) { return kv.second.expires_at < now; }));
}

Result<Session> SessionRepository::Get(const Context&, const SessionID& id) {
  std::shared_lock lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return Fail(ErrSessionNotFound);
  return it->second;
}

Result<std::vector<Session>> SessionRepository::ListByUser(const Context&, const domain::UserID& user) {
  std::shared_lock lock(mu_);
  // One reading of the clock judges all sessions by the same instant.
  domain::Time now = clock_();
  std::vector<Session> out;
  for (const auto& [id, session] : sessions_) {
    if (session.user_id == user && session.IsActive(now)) out.push_back(session);
  }
  return out;
}

Error SessionRepository::Revoke(const Context&, const SessionID& id) {
  std::unique_lock lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return ErrSessionNotFound;
  it->second.revoked_at = clock_();
  return {};
}

Error SessionRepository::RevokeAllForUser(const Context&, const domain::UserID& user,
                                          const std::optional<SessionID>& keep) {
  std::unique_lock lock(mu_);
  RevokeAllLocked(user, keep, clock_());
  return {};
}

// It takes no lock itself because std::shared_mutex is not recursive, and the caller already holds
// it.
void SessionRepository::RevokeAllLocked(const domain::UserID& user, const std::optional<SessionID>& keep,
                                        domain::Time now) {
  for (auto& [id, session] : sessions_) {
    // Sessions revoked earlier keep their first stamp, unlike in Revoke.
    if (session.user_id != user || session.revoked_at || (keep && id == *keep)) continue;
    session.revoked_at = now;
  }
}

Error SessionRepository::UpdateLastActive(const Context&, const SessionID& id) {
  std::unique_lock lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return ErrSessionNotFound;
  it->second.last_active_at = clock_();
  return {};
}

}  // namespace korvane::adapter::memory
