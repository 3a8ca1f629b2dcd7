// A device session: created at sign-in, named by the "sid" claim of the bearer
// tokens issued for it, and refused once revoked or expired.
#pragma once

#include <string>

#include "services/korvane/internal/domain/ids.h"
#include "services/korvane/internal/domain/time.h"

namespace korvane::domain {

struct Session {
  SessionID id{};
  UserID user_id{};
  std::string ip_address{};
  std::string user_agent{};
  std::string device_label{};
  Time last_active_at{};
  Time expires_at{};
  OptionalTime revoked_at{};
  Time created_at{};

  // Not revoked and `now` strictly before the expiry.
  bool IsActive(Time now) const { return !revoked_at && now < expires_at; }
};

}  // namespace korvane::domain
