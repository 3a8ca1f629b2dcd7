/*
 * Generates a persona for one queued job and streams the steps to the user who asked for it. The
 * returned handler reads the payload, turns away a job without a user, then hands a generator and
 * an observer to RunPipeline, which calls the observer as the run proceeds. Each observer method
 * builds one event and passes it to a common sender that stamps the job id and publishes it.
 * Publishing failures are only logged, so the job's outcome is the pipeline's alone.
 */
#include "services/korvane/internal/jobs/persona_handler.h"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/personagen/pipeline.h"
#include "services/korvane/internal/jobs/payloads.h"

namespace korvane::jobs {
namespace {

using nlohmann::ordered_json;
using personagen::ImageProgress;
using personagen::PipelineObserver;
using personagen::PipelineOptions;
using personagen::RunPipeline;
using personagen::SeedParams;
using personagen::Service;
using realtime::SSEEvent;

// Returned before any event is sent, since without a user there is nobody to send one to.
const Error ErrMissingUserID = errors::New("missing userID in persona_generate job payload");

// Turns the steps of one run into events for the job's user.
class UserEvents final : public PipelineObserver {
 public:
  // The publisher and logger are kept by reference and must outlive the run; the user and job ids
  // are owned copies.
  UserEvents(realtime::EventPublisher& publisher, const logging::Logger& logger, std::string user, std::string job)
      : publisher_(publisher), logger_(logger), user_(std::move(user)), job_(std::move(job)) {}

  void SpecStarted() override {
    Send({.type = "persona_spec_started", .message = "Generating persona profile..."});
  }
  void SpecFailed(const Error& err) override {
    Send({.type = "persona_failed", .error = "Spec generation failed: " + err.message()});
  }
  // The handler gives the pipeline no persona id, so this event is where the user first learns it.
  void SpecReady(const persona::PersonaSpec& spec) override {
    Send({.type = "persona_spec_complete",
          .message = "Profile complete, generating images...",
          .result = ordered_json{{"personaId", spec.id}}});
  }
  void ImageStarted(int position) override {
    Send({.type = "persona_image_started",
          .message = fmt::format("Generating position {}...", position),
          .result = ordered_json{{"position", position}}});
  }
  // Shares its event type with a failed spec; the position appears only in the error text, as
  // there is no result.
  void ImageFailed(const persona::PersonaSpec&, int position, const Error& err) override {
    Send({.type = "persona_failed", .error = fmt::format("Image position {} failed: {}", position, err.message())});
  }
  // Progress follows from the position alone: with 20 images, position 3 reports 15 and position
  // 20 reports 100.
  void ImageDone(const persona::PersonaSpec&, int position, const std::string& url) override {
    Send({.type = "persona_image_progress",
          .progress = ImageProgress(position),
          .result = ordered_json{{"position", position}, {"url", url}}});
  }
  void ImagesDone(const persona::PersonaSpec& spec) override {
    Send({.type = "persona_image_complete",
          .progress = 100,
          .message = "All images generated",
          .result = ordered_json{{"personaId", spec.id}}});
  }
  void VideoStarted(std::string_view motion) override {
    Send({.type = "persona_video_started",
          .message = fmt::format("Generating {} video...", motion),
          .result = ordered_json{{"motionType", motion}}});
  }
  // A type of its own, because a failed video does not fail the job. The motion in the result lets
  // a client match it to the start event. It stands before the error since designated initializers
  // must follow the order in which the fields are declared.
  void VideoFailed(const persona::PersonaSpec&, std::string_view motion, const Error& err) override {
    Send({.type = "persona_video_failed",
          .result = ordered_json{{"motionType", motion}},
          .error = fmt::format("{} video failed: {}", motion, err.message())});
  }
  void VideoDone(const persona::PersonaSpec&, std::string_view motion, const std::string& url) override {
    Send({.type = "persona_video_complete",
          .message = "Video complete",
          .result = ordered_json{{"motionType", motion}, {"url", url}}});
  }

 private:
  void Send(SSEEvent event) {
    event.job_id = job_;
    // Copied before the event is moved away, because the warning below still needs it.
    const std::string type = event.type;
    if (Error err = publisher_.SendToUser(user_, std::move(event))) {
      logger_.Warn("failed to send persona SSE event", {{"error", err}, {"type", type}});
    }
  }

  realtime::EventPublisher& publisher_;
  const logging::Logger& logger_;
  std::string user_;
  std::string job_;
};

}  // namespace

// The captures copy what is needed out of `deps`, so the handler keeps working after the object
// passed in is gone; callers may pass a temporary.
queue::Handler PersonaHandler(const Dependencies& deps) {
  return [publisher = deps.publisher, logger = deps.logger, text = deps.text, media = deps.media, store = deps.store,
          download_guard = deps.download_guard](const Context& ctx, const queue::Job& job) -> Error {
    PersonaGeneratePayload payload = PersonaGeneratePayload::FromPayload(job.payload);
    const std::string user = payload.user_id;
    if (user.empty()) return ErrMissingUserID;
    // These fields are moved out of the payload, which is not read again; the user was copied
    // before.
    const SeedParams seed{.description = std::move(payload.description),
                          .gender = std::move(payload.gender),
                          .name = std::move(payload.name)};
    Service generator(text, media, store, logger, download_guard);
    UserEvents events(*publisher, logger, user, job.id);
    // The observer has already told the user about a failed spec or image by the time this
    // returns, so the error only has to go back to the queue.
    Result<persona::PersonaSpec> spec =
        RunPipeline(ctx, generator, seed, events, logger, PipelineOptions{.job_id = job.id});
    if (!spec) return spec.error();
    logger.Info("persona generation complete", {{"job_id", job.id}, {"persona_id", spec->id}});
    return Error();
  };
}

}  // namespace korvane::jobs
