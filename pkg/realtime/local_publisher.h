// LocalPublisher: the publisher of standalone mode, which hands events
// straight to the process's own hub.
#pragma once

#include <memory>
#include <string_view>

#include "pkg/realtime/hub.h"
#include "pkg/realtime/publisher.h"

namespace korvane::realtime {

class LocalPublisher final : public EventPublisher {
 public:
  explicit LocalPublisher(std::shared_ptr<SSEHub> hub) : hub_(std::move(hub)) {}

  // Both always succeed: an event nobody listens to is dropped by the hub.
  Error SendToChannel(std::string_view channel, SSEEvent event) override;
  Error SendToUser(std::string_view user_id, SSEEvent event) override;

 private:
  std::shared_ptr<SSEHub> hub_;
};

}  // namespace korvane::realtime
