// Tells every instance of the service, this one included, about ended
// sessions and changed account records (domain::SessionNotice).
#pragma once

#include "services/korvane/internal/domain/session_notice.h"

namespace korvane::port {

// Implementations are safe for concurrent use. Announce applies the notice
// to this instance before it returns; other instances hear of it moments
// later. It never fails the caller: a notice that cannot travel is logged,
// and the others' caches expire on their own.
class SessionAnnouncer {
 public:
  virtual ~SessionAnnouncer() = default;
  virtual void Announce(const domain::SessionNotice& notice) = 0;
};

}  // namespace korvane::port
