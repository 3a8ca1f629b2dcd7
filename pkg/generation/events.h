// Sending a job's live events to the user it works for. A failed send is
// logged and never fails the job.
#pragma once

#include <string_view>

#include "pkg/logging/logger.h"
#include "pkg/realtime/event.h"
#include "pkg/realtime/publisher.h"

namespace korvane::generation {

// SendToUser; on an error logs "failed to send SSE event" at warning level
// with the error, the event type and the job identifier.
void SendUserEvent(realtime::EventPublisher& publisher, const logging::Logger& logger, std::string_view user_id,
                   realtime::SSEEvent event);

}  // namespace korvane::generation
