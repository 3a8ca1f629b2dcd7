#include "pkg/personagen/queue_handler.h"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/personagen/pipeline.h"
#include "pkg/queue/job_types.h"

namespace korvane::personagen {
namespace {

using nlohmann::ordered_json;
using realtime::SSEEvent;

const Error ErrMissingUserID = errors::New("missing userID in persona_generate job payload");

// Turns the steps of one run into events for the job's user.
class UserEvents final : public PipelineObserver {
 public:
  UserEvents(realtime::EventPublisher& publisher, const logging::Logger& logger, std::string user, std::string job)
      : publisher_(publisher), logger_(logger), user_(std::move(user)), job_(std::move(job)) {}

  void SpecStarted() override {
    Send({.type = "persona_spec_started", .message = "Generating persona profile..."});
  }
  void SpecFailed(const Error& err) override {
    Send({.type = "persona_failed", .error = "Spec generation failed: " + err.message()});
  }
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
  void ImageFailed(const persona::PersonaSpec&, int position, const Error& err) override {
    Send({.type = "persona_failed", .error = fmt::format("Image position {} failed: {}", position, err.message())});
  }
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

queue::Handler QueueHandler(std::shared_ptr<realtime::EventPublisher> publisher, logging::Logger logger,
                            std::shared_ptr<const textgen::Manager> text,
                            std::shared_ptr<const mediagen::Manager> media, std::shared_ptr<storage::Store> store,
                            std::shared_ptr<const httpclient::OutboundGuard> download_guard) {
  return [publisher = std::move(publisher), logger = std::move(logger), text = std::move(text),
          media = std::move(media), store = std::move(store),
          download_guard = std::move(download_guard)](const Context& ctx, const queue::Job& job) -> Error {
    queue::PersonaGeneratePayload payload = queue::PersonaGeneratePayload::FromPayload(job.payload);
    const std::string user = payload.user_id;
    if (user.empty()) return ErrMissingUserID;
    const SeedParams seed{.description = std::move(payload.description),
                          .gender = std::move(payload.gender),
                          .name = std::move(payload.name)};
    Service generator(text, media, store, logger, download_guard);
    UserEvents events(*publisher, logger, user, job.id);
    Result<persona::PersonaSpec> spec =
        RunPipeline(ctx, generator, seed, events, logger, PipelineOptions{.job_id = job.id});
    if (!spec) return spec.error();
    logger.Info("persona generation complete", {{"job_id", job.id}, {"persona_id", spec->id}});
    return Error();
  };
}

}  // namespace korvane::personagen
