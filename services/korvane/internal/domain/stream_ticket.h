// A stream ticket: a short-lived, single-use pass that opens one event
// stream without the bearer header (which a browser's EventSource cannot
// send). It stands for the user and the session that asked for it, and for
// one channel.
#pragma once

#include <string>

#include "services/korvane/internal/domain/ids.h"
#include "services/korvane/internal/domain/time.h"

namespace korvane::domain {

struct StreamTicket {
  UserID user_id{};
  SessionID session_id{};
  std::string channel{};
  Time expires_at{};
};

}  // namespace korvane::domain
