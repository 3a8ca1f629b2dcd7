/*
 * Delivers the outcome of a generation job to its user and shapes image and video results as JSON.
 * The failure and completion functions both send through SendUserEvent, which logs a failed send
 * and returns nothing, so delivery cannot change a job's outcome. The failure path hands the
 * caller's error back for the handler to return, while the completion path records the result
 * before sending it.
 */
#include "services/korvane/internal/jobs/generation_events.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "pkg/queue/job_run.h"

namespace korvane::jobs {

void SendUserEvent(realtime::EventPublisher& publisher, const logging::Logger& logger, std::string_view user_id,
                   realtime::SSEEvent event) {
  // Copied first because the event is moved into SendToUser and the warning still needs both
  // values afterwards.
  std::string type = event.type;
  std::string job_id = event.job_id;
  if (Error err = publisher.SendToUser(user_id, std::move(event))) {
    logger.Warn("failed to send SSE event", {{"error", err}, {"type", type}, {"job_id", job_id}});
  }
}

Error ReportGenerationFailed(realtime::EventPublisher& publisher, const logging::Logger& logger, const Context& ctx,
                             std::string_view user_id, const std::string& job_id, std::string_view kind, Error err) {
  // The error goes back even when nothing is reported, so the queue still sees the failed attempt.
  if (!queue::ShouldReportFailure(ctx, logger, fmt::format("{} generation failed", kind), err, job_id)) return err;
  logger.Error(fmt::format("{} generation failed", kind), {{"error", err}, {"job_id", job_id}});
  std::string title(kind);
  // Raises a first letter from a to z only, so "image" gives "Image generation failed: ..." in the
  // event while the log line keeps "image". The empty check guards title[0].
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
  SendUserEvent(publisher, logger, user_id,
                realtime::SSEEvent{.type = "generation_failed",
                                   .job_id = job_id,
                                   .error = fmt::format("{} generation failed: {}", title, err.message())});
  return err;
}

void SendGenerationComplete(realtime::EventPublisher& publisher, const logging::Logger& logger, const Context& ctx,
                            std::string_view user_id, const std::string& job_id,
                            std::optional<nlohmann::ordered_json> result) {
  // Has to precede the send, which moves the result away.
  if (result) queue::SetJobResult(ctx, *result);
  SendUserEvent(publisher, logger, user_id,
                realtime::SSEEvent{.type = "generation_complete",
                                   .job_id = job_id,
                                   .progress = 100,
                                   .message = "Complete",
                                   .result = std::move(result)});
}

nlohmann::ordered_json ToJSON(const GenerateImageResponse& response) {
  // Starts as an explicit array so that a response without images gives [] and not null.
  nlohmann::ordered_json images = nlohmann::ordered_json::array();
  for (const GeneratedImage& image : response.images) {
    nlohmann::ordered_json entry;
    entry["data"] = image.data;
    entry["isUrl"] = image.is_url;
    // An unknown seed leaves the key out; it is not written as null.
    if (image.seed) entry["seed"] = *image.seed;
    images.push_back(std::move(entry));
  }
  nlohmann::ordered_json out;
  out["images"] = std::move(images);
  out["provider"] = response.provider;
  out["latencyMs"] = response.latency_ms;
  return out;
}

nlohmann::ordered_json ToJSON(const GenerateVideoResponse& response) {
  nlohmann::ordered_json videos = nlohmann::ordered_json::array();
  // An empty URL still gets an entry, so positions match the provider's list.
  for (const std::string& url : response.urls) {
    nlohmann::ordered_json entry;
    entry["data"] = url;
    entry["isUrl"] = true;
    entry["mimeType"] = "video/mp4";
    videos.push_back(std::move(entry));
  }
  nlohmann::ordered_json out;
  out["videos"] = std::move(videos);
  out["provider"] = response.provider;
  out["latencyMs"] = response.latency_ms;
  return out;
}

}  // namespace korvane::jobs
