// Sending a job's live events to the user it works for, and the results of
// image and video jobs that "generation_complete" carries. A failed send is
// logged and never fails the job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "pkg/realtime/event.h"
#include "pkg/realtime/publisher.h"

namespace korvane::jobs {

struct GeneratedImage {
  std::string data{};  // a URL, or the image bytes in standard Base64
  bool is_url = false;
  std::optional<int32_t> seed{};  // as the provider reported it
};

struct GenerateImageResponse {
  std::vector<GeneratedImage> images{};  // in the provider's order
  std::string provider{};                // the provider that served the request
  int64_t latency_ms = 0;                // the generation call, as the handler timed it
};

struct GenerateVideoResponse {
  std::vector<std::string> urls{};  // one per video; "" when there is none
  std::string provider{};
  int64_t latency_ms = 0;
};

// {"images":[{"data","isUrl","seed" (when known)}],"provider","latencyMs"}
nlohmann::ordered_json ToJSON(const GenerateImageResponse& response);
// {"videos":[{"data","isUrl":true,"mimeType":"video/mp4"}],"provider","latencyMs"}
nlohmann::ordered_json ToJSON(const GenerateVideoResponse& response);

// SendToUser; on an error logs "failed to send SSE event" at warning level
// with the error, the event type and the job identifier.
void SendUserEvent(realtime::EventPublisher& publisher, const logging::Logger& logger, std::string_view user_id,
                   realtime::SSEEvent event);

// Ends a failed generation job: when the failure is the job's last word
// (queue::FailureOf), logs "<kind> generation failed" at error level and
// sends "generation_failed" with the error "<Kind> generation failed:
// <message>" (`kind` in lower case: "image", "video", "text"); a run that
// will be retried or was abandoned only logs why it reports nothing
// (queue::ShouldReportFailure). Returns `err`.
Error ReportGenerationFailed(realtime::EventPublisher& publisher, const logging::Logger& logger, const Context& ctx,
                             std::string_view user_id, const std::string& job_id, std::string_view kind, Error err);

// Sends "generation_complete": progress 100, message "Complete", and the
// result when there is one, which also becomes the job's recorded result
// (queue::SetJobResult).
void SendGenerationComplete(realtime::EventPublisher& publisher, const logging::Logger& logger, const Context& ctx,
                            std::string_view user_id, const std::string& job_id,
                            std::optional<nlohmann::ordered_json> result = std::nullopt);

}  // namespace korvane::jobs
