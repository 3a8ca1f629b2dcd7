/*
 * Runs one video job: announces it, waits for the provider, copies each video into storage when a
 * store is configured, and reports the resulting URLs. Run drives the job and calls Store once per
 * video. Once generation has succeeded, trouble with a download or an upload does not fail the
 * job; the video falls back to the provider's URL.
 */
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "services/korvane/internal/jobs/generation_errors.h"
#include "services/korvane/internal/jobs/generation_handlers.h"
#include "services/korvane/internal/jobs/media_job.h"
#include "services/korvane/internal/jobs/payloads.h"
#include "pkg/storage/fetch.h"

namespace korvane::jobs {
namespace {

using realtime::SSEEvent;

// Keeps a reference to the caller's guard pointer, so an instance must not outlive that pointer.
class VideoJob : public MediaJob {
 public:
  VideoJob(realtime::EventPublisher& publisher, const mediagen::Manager& media, const logging::Logger& logger,
           storage::Store* store, const std::shared_ptr<const httpclient::OutboundGuard>& download_guard)
      : MediaJob(publisher, media, logger, store), download_guard_(download_guard) {}

  Error Run(const Context& ctx, const queue::Job& job) const {
    const GenerateVideoPayload payload = GenerateVideoPayload::FromPayload(job.payload);
    const std::string& user = payload.user_id;
    // Every event below is addressed to this user, so the job stops before sending anything when
    // the id is empty.
    if (user.empty()) return ErrMissingUserID;
    const std::string& prompt = payload.prompt;

    Send(user, SSEEvent{.type = "generation_started", .job_id = job.id, .message = "Starting video generation..."});
    Send(user, SSEEvent{.type = "generation_progress",
                        .job_id = job.id,
                        .progress = 10,
                        .message = "Initializing video generation (this takes 2-5 minutes)..."});

    const auto start = std::chrono::steady_clock::now();
    Result<mediagen::VideoResponse> generated = media_.GenerateVideo(
        ctx, mediagen::VideoRequest{.prompt = prompt, .aspect_ratio = payload.aspect_ratio});
    // Taken right after the provider call, so the reported latency leaves out downloads and
    // uploads.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!generated) return Failed(ctx, user, job.id, "video", generated.error());

    GenerateVideoResponse result{
        .provider = generated->provider,
        .latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()};
    for (size_t i = 0; i < generated->videos.size(); ++i) {
      mediagen::Video& video = generated->videos[i];
      // Without a store the provider's URL is passed on unchanged. Store moves the bytes out of
      // the video, which is why the loop takes it by non-const reference.
      result.urls.push_back(store_ == nullptr ? video.url : Store(ctx, job.id, user, prompt, i, video));
    }

    Completed(ctx, user, job.id, ToJSON(result));
    logger_.Info("video generation complete",
                 {{"job_id", job.id}, {"provider", result.provider}, {"elapsed", elapsed}});
    return Error();
  }

 private:
  // Stores the video (downloading it first when the provider gave only a
  // URL) and its caption; returns the URL clients should use, the provider's
  // when storing failed, "" when there is none at all.
  std::string Store(const Context& ctx, const std::string& job_id, const std::string& user,
                    const std::string& prompt, size_t index, mediagen::Video& video) const {
    std::string url = video.url;
    std::string bytes = std::move(video.data);
    // Bytes delivered with the response are used as they are; a download happens only when there
    // are none and a URL exists.
    if (bytes.empty() && !url.empty()) {
      // One byte over the limit tells a cut-off download from a whole one;
      // a cut-off video is not worth storing.
      Result<std::string> fetched = storage::FetchURL(
          ctx, httpclient::TransferOptions{.timeout = kVideoDownloadTimeout, .guard = download_guard_}, url,
          kVideoDownloadLimit + 1);
      // Exactly kVideoDownloadLimit bytes pass; one more becomes an error and takes the warning
      // branch below, leaving bytes empty so that nothing is uploaded.
      if (fetched && fetched->size() > kVideoDownloadLimit) fetched = Fail(errors::New("video exceeds 500 MiB limit"));
      if (fetched) {
        bytes = std::move(*fetched);
      } else {
        logger_.Warn("failed to download video from provider", {{"error", fetched.error()}, {"job_id", job_id}});
      }
    }
    // User u1, job j7 and index 0 give "media/u1/videos/j7_0". The index keeps several videos of
    // one job apart, and the caption shares the base.
    const std::string base = fmt::format("media/{}/videos/{}_{}", user, job_id, index);
    if (!bytes.empty()) {
      Result<std::string> stored = store_->Upload(ctx, base + ".mp4", std::move(bytes), "video/mp4");
      if (stored) {
        // Replaced only after a successful upload, so a failed one leaves the provider's URL, or
        // "" if the video came as bytes alone.
        url = std::move(*stored);
      } else {
        logger_.Warn("failed to persist video to storage", {{"error", stored.error()}, {"job_id", job_id}});
      }
    }
    // Depends on a usable URL, not on the upload, so a video still served by the provider gets its
    // caption stored too.
    if (!url.empty() && !prompt.empty()) StoreCaption(ctx, base, prompt, "video", job_id);
    return url;
  }

  const std::shared_ptr<const httpclient::OutboundGuard>& download_guard_;
};

}  // namespace

// The guard is the extra argument that VideoJob's constructor takes after the store.
queue::Handler VideoHandler(const Dependencies& deps) { return MediaJobHandler<VideoJob>(deps, deps.download_guard); }

}  // namespace korvane::jobs
