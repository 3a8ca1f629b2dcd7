// LocalSessionAnnouncer: applies session notices to this instance: the
// event streams of ended sessions close and the session cache drops what
// went stale. On its own it is the announcer of a single instance
// (standalone mode, or database mode without Redis); the Redis announcer
// applies every notice through it as well.
#pragma once

#include <memory>

#include "pkg/realtime/hub.h"
#include "services/korvane/internal/port/session_announcer.h"
#include "services/korvane/internal/service/session_cache.h"

namespace korvane::service {

class LocalSessionAnnouncer final : public port::SessionAnnouncer {
 public:
  // `cache` may be null.
  LocalSessionAnnouncer(std::shared_ptr<realtime::SSEHub> hub, std::shared_ptr<SessionCache> cache)
      : hub_(std::move(hub)), cache_(std::move(cache)) {}

  void Announce(const domain::SessionNotice& notice) override;

 private:
  std::shared_ptr<realtime::SSEHub> hub_;
  std::shared_ptr<SessionCache> cache_;
};

}  // namespace korvane::service
