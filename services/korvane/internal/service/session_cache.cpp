/*
 * Keeps sessions and users in two maps under one mutex, together with a generation counter that
 * ties them to the notices. A reader takes the generation, reads the store and offers the record
 * with that number; Apply and SetListening move the counter, so records read before them are
 * turned away.
 */
#include "services/korvane/internal/service/session_cache.h"

#include <iterator>

namespace korvane::service {

using domain::SessionNotice;

SessionCache::SessionCache(SessionCacheOptions options) : options_(std::move(options)) {}

uint64_t SessionCache::Generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

// An entry whose age equals the ttl is already stale.
bool SessionCache::Fresh(domain::Time stored_at) const { return options_.clock() - stored_at < options_.ttl; }

// Runs with mu_ held, before an insert. Stale entries go first; if that frees nothing, the whole
// map is emptied.
template <class Map>
void SessionCache::MakeRoom(Map& map) {
  if (map.size() < options_.max_entries) return;
  std::erase_if(map, [&](const auto& kv) { return !Fresh(kv.second.stored_at); });
  if (map.size() >= options_.max_entries) map.clear();
}

std::optional<domain::Session> SessionCache::Session(const domain::SessionID& id) const {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || !Fresh(it->second.stored_at)) return std::nullopt;
  // A session can end while its entry is still fresh, so its own expiry is checked on each lookup.
  if (!it->second.value.IsActive(options_.clock())) return std::nullopt;
  return it->second.value;
}

void SessionCache::PutSession(const domain::Session& session, uint64_t generation) {
  const domain::Time now = options_.clock();
  if (!session.IsActive(now)) return;
  std::lock_guard lock(mu_);
  // Compared under the same lock as the insert, so no notice can slip in between.
  if (!listening_ || generation != generation_) return;
  MakeRoom(sessions_);
  sessions_.insert_or_assign(session.id, Entry<domain::Session>{session, now});
}

std::optional<domain::User> SessionCache::User(const domain::UserID& id) const {
  std::lock_guard lock(mu_);
  auto it = users_.find(id);
  if (it == users_.end() || !Fresh(it->second.stored_at)) return std::nullopt;
  return it->second.value;
}

void SessionCache::PutUser(const domain::User& user, uint64_t generation) {
  const domain::Time now = options_.clock();
  std::lock_guard lock(mu_);
  if (!listening_ || generation != generation_) return;
  MakeRoom(users_);
  users_.insert_or_assign(user.id, Entry<domain::User>{user, now});
}

void SessionCache::Apply(const SessionNotice& notice) {
  std::lock_guard lock(mu_);
  // Moves even if nothing is erased below, since a reader may be holding the outdated record
  // without having stored it yet.
  ++generation_;
  switch (notice.kind) {
    case SessionNotice::Kind::kSessionRevoked:
      sessions_.erase(notice.session_id);
      break;
    case SessionNotice::Kind::kUserSessionsRevoked:
      std::erase_if(sessions_, [&](const auto& kv) {
        // The session named in the notice is the one that stays.
        return kv.second.value.user_id == notice.user_id && kv.first != notice.session_id;
      });
      users_.erase(notice.user_id);
      break;
    case SessionNotice::Kind::kUserChanged:
      users_.erase(notice.user_id);
      break;
  }
}

void SessionCache::SetListening(bool listening) {
  std::lock_guard lock(mu_);
  ++generation_;
  listening_ = listening;
  sessions_.clear();
  users_.clear();
}

}  // namespace korvane::service
