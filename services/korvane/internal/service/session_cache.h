// SessionCache: what this instance knows about live sessions and about the
// account records GET /auth/me answers with, so that the session check of
// every signed-in request and the read of one's own account need no
// database round trip.
//
// The notices of every instance (port::SessionAnnouncer) drop entries at
// once (Apply); each entry also lives at most Options::ttl, the safety net
// for a notice that never arrived. While the announcements cannot arrive
// (SetListening(false): the subscription is down) the cache is empty and
// serves nothing. Only active sessions are kept, and a session is served
// only while it has not expired.
//
// A read from the store may race with a notice: a reader takes Generation()
// before it reads, and Put* keeps the record only when no notice (or change
// of listening) came in between, so a stale read never outlives a drop.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "services/korvane/internal/domain/session.h"
#include "services/korvane/internal/domain/session_notice.h"
#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/domain/user.h"

namespace korvane::service {

struct SessionCacheOptions {
  // The longest an entry is served without a fresh read.
  std::chrono::milliseconds ttl{std::chrono::seconds(5)};
  // Entries of each kind; past it, expired entries go, and all of them when
  // none has expired.
  size_t max_entries = 100000;
  domain::Clock clock = domain::SystemClock();
};

class SessionCache {
 public:
  explicit SessionCache(SessionCacheOptions options = {});

  uint64_t Generation() const;
  // The session, when it is kept, fresh and not expired.
  std::optional<domain::Session> Session(const domain::SessionID& id) const;
  // Keeps an active session read at `generation`.
  void PutSession(const domain::Session& session, uint64_t generation);
  std::optional<domain::User> User(const domain::UserID& id) const;
  void PutUser(const domain::User& user, uint64_t generation);

  // Drops what the notice makes stale.
  void Apply(const domain::SessionNotice& notice);
  // Whether notices reach this instance. Either change empties the cache.
  void SetListening(bool listening);

 private:
  template <class T>
  struct Entry {
    T value;
    domain::Time stored_at;
  };

  bool Fresh(domain::Time stored_at) const;
  template <class Map>
  void MakeRoom(Map& map);

  SessionCacheOptions options_;
  mutable std::mutex mu_;
  bool listening_ = false;     // guarded by mu_
  uint64_t generation_ = 0;    // guarded by mu_; moves on every drop
  std::unordered_map<domain::SessionID, Entry<domain::Session>> sessions_;  // guarded by mu_
  std::unordered_map<domain::UserID, Entry<domain::User>> users_;           // guarded by mu_
};

}  // namespace korvane::service
