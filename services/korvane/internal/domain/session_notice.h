// What an instance tells every instance (itself included) after sessions
// ended or an account record changed, so that each drops what it keeps
// about them and closes the event streams opened with an ended session.
#pragma once

#include "services/korvane/internal/domain/ids.h"

namespace korvane::domain {

struct SessionNotice {
  enum class Kind {
    kSessionRevoked,       // session_id ended (user_id may be zero)
    kUserSessionsRevoked,  // every session of user_id ended except session_id (zero: none kept); the record changed
    kUserChanged,          // the record of user_id changed; its sessions did not
  };
  Kind kind = Kind::kUserChanged;
  UserID user_id{};
  SessionID session_id{};
};

}  // namespace korvane::domain
