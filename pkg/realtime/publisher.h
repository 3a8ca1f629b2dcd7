// What job handlers and endpoints hold to send live events. In standalone
// mode it writes to the process's own hub (LocalPublisher).
#pragma once

#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/realtime/event.h"

namespace korvane::realtime {

// The shared chat channel every signed-in user may follow.
inline constexpr std::string_view kGeneralChannel = "channel:general";

class EventPublisher {
 public:
  virtual ~EventPublisher() = default;
  // Sends to the named channel ("user:<id>" or "channel:<name>").
  virtual Error SendToChannel(std::string_view channel, SSEEvent event) = 0;
  // Sends to channel "user:" followed by `user_id`.
  virtual Error SendToUser(std::string_view user_id, SSEEvent event) = 0;
};

}  // namespace korvane::realtime
