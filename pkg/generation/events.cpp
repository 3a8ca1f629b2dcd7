/*
 * Passes a job's event to the publisher and turns a failed send into a warning, so the caller gets
 * no error to handle.
 */
#include "pkg/generation/events.h"

#include <string>
#include <utility>

namespace korvane::generation {

void SendUserEvent(realtime::EventPublisher& publisher, const logging::Logger& logger, std::string_view user_id,
                   realtime::SSEEvent event) {
  // Copied before the move below, because the warning needs both after the event is given away.
  std::string type = event.type;
  std::string job_id = event.job_id;
  if (Error err = publisher.SendToUser(user_id, std::move(event))) {
    logger.Warn("failed to send SSE event", {{"error", err}, {"type", type}, {"job_id", job_id}});
  }
}

}  // namespace korvane::generation
