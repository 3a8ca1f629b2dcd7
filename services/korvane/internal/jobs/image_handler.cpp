/*
 * Runs one image job from queue payload to user events: it decodes the payload, announces the
 * start, calls the generator, turns each returned image into a result entry and sends the result.
 * A failed generation ends the job through the failure report, whereas a failed upload only
 * changes how that image is delivered. A new job object is built for each queue job, so nothing is
 * carried from one run to the next.
 */
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "services/korvane/internal/jobs/generation_errors.h"
#include "services/korvane/internal/jobs/generation_handlers.h"
#include "services/korvane/internal/jobs/media_job.h"
#include "pkg/httpclient/base64.h"
#include "services/korvane/internal/jobs/payloads.h"

namespace korvane::jobs {
namespace {

using realtime::SSEEvent;

class ImageJob : public MediaJob {
 public:
  using MediaJob::MediaJob;

  Error Run(const Context& ctx, const queue::Job& job) const {
    const GenerateImagePayload payload = GenerateImagePayload::FromPayload(job.payload);
    const std::string& user = payload.user_id;
    // Checked before the first Send, because events are addressed by user and this failure would
    // have no recipient.
    if (user.empty()) return ErrMissingUserID;
    const std::string& prompt = payload.prompt;

    Send(user, SSEEvent{.type = "generation_started", .job_id = job.id, .message = "Starting image generation..."});
    Send(user, SSEEvent{
                   .type = "generation_progress", .job_id = job.id, .progress = 30, .message = "Generating image..."});

    const auto start = std::chrono::steady_clock::now();
    Result<mediagen::ImageResponse> generated = media_.GenerateImage(
        ctx, mediagen::ImageRequest{.prompt = prompt, .aspect_ratio = payload.aspect_ratio, .count = payload.count});
    // Taken before the uploads below, so the reported latency covers only the generation call.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!generated) return Failed(ctx, user, job.id, "image", generated.error());

    GenerateImageResponse result{
        .provider = generated->provider,
        .latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()};
    for (size_t i = 0; i < generated->images.size(); ++i) {
      GeneratedImage entry = Entry(ctx, job.id, user, prompt, i, generated->images[i]);
      // The seed comes with the whole response, so every image of a batch carries the same one.
      entry.seed = generated->seed;
      result.images.push_back(std::move(entry));
    }

    Completed(ctx, user, job.id, ToJSON(result));
    logger_.Info("image generation complete", {{"job_id", job.id},
                                               {"provider", result.provider},
                                               {"images", result.images.size()},
                                               {"elapsed", elapsed}});
    return Error();
  }

 private:
  // The stored URL, else the provider's URL, else the bytes inline.
  GeneratedImage Entry(const Context& ctx, const std::string& job_id, const std::string& user,
                       const std::string& prompt, size_t index, const mediagen::Image& image) const {
    if (store_ != nullptr && !image.data.empty()) {
      // Image and caption share this base: user u1, job j7, index 0 gives media/u1/images/j7_0.png
      // and media/u1/images/j7_0.caption. The index keeps the images of one job apart.
      const std::string base = fmt::format("media/{}/images/{}_{}", user, job_id, index);
      Result<std::string> url = store_->Upload(ctx, base + ".png", image.data, "image/png");
      if (url) {
        StoreCaption(ctx, base, prompt, "image", job_id);
        return GeneratedImage{.data = std::move(*url), .is_url = true};
      }
      // Not fatal: control falls through to the provider's URL or, without one, to the inline
      // bytes.
      logger_.Warn("failed to persist image to storage", {{"error", url.error()}, {"job_id", job_id}});
    }
    if (!image.url.empty()) return GeneratedImage{.data = image.url, .is_url = true};
    return GeneratedImage{.data = httpclient::Base64Encode(image.data), .is_url = false};
  }
};

}  // namespace

queue::Handler ImageHandler(const Dependencies& deps) { return MediaJobHandler<ImageJob>(deps); }

}  // namespace korvane::jobs
