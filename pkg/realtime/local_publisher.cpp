/*
 * Forwards each event to the shared hub on the caller's thread and returns an empty Error,
 * whatever became of the event.
 */
#include "pkg/realtime/local_publisher.h"

#include <utility>

namespace korvane::realtime {

Error LocalPublisher::SendToChannel(std::string_view channel, SSEEvent event) {
  hub_->SendToChannel(channel, std::move(event));
  return {};
}

Error LocalPublisher::SendToUser(std::string_view user_id, SSEEvent event) {
  hub_->SendToUser(user_id, std::move(event));
  return {};
}

}  // namespace korvane::realtime
