#include "services/korvane/internal/service/local_session_announcer.h"

namespace korvane::service {

using Kind = domain::SessionNotice::Kind;

void LocalSessionAnnouncer::Announce(const domain::SessionNotice& notice) {
  // The cache first: a request that follows a closed stream must not be
  // served from a stale entry.
  if (cache_) cache_->Apply(notice);
  switch (notice.kind) {
    case Kind::kSessionRevoked:
      hub_->CloseSession(notice.session_id.String());
      break;
    case Kind::kUserSessionsRevoked:
      hub_->CloseUser(notice.user_id.String(), notice.session_id.String());
      break;
    case Kind::kUserChanged:
      break;
  }
}

}  // namespace korvane::service
