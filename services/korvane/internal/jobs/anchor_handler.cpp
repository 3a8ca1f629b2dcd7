#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "pkg/album/album_job.h"
#include "pkg/album/handlers.h"
#include "pkg/album/jobs.h"

namespace korvane::album {
namespace {

class AnchorRun : public AlbumJob {
 public:
  using AlbumJob::AlbumJob;

  Error Run(const Context& ctx, const queue::Job& job) const {
    const AnchorJob input = AnchorJob::FromPayload(job.payload);
    if (input.album_id.empty() || input.user_id.empty()) {
      return errors::New("generate_anchor: missing albumId or userId in payload");
    }

    const auto start = std::chrono::steady_clock::now();
    Result<mediagen::ImageResponse> generated =
        media_.GenerateImage(ctx, mediagen::ImageRequest{.prompt = input.subject_desc, .count = 1});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!generated) {
      if (Reports(ctx, "anchor generation failed", generated.error(), job.id)) {
        logger_.Error("anchor generation failed",
                      {{"error", generated.error()}, {"job_id", job.id}, {"album_id", input.album_id}});
        SendFailed(input, "Anchor generation failed: " + generated.error().message());
      }
      return generated.error();
    }
    if (generated->images.empty()) {
      logger_.Error("anchor generation returned no images", {{"job_id", job.id}, {"album_id", input.album_id}});
      return FailWith(ctx, job.id, input, "no images returned from provider");
    }

    const std::string base = fmt::format("albums/{}/{}/anchor", input.user_id, input.album_id);
    const std::string url = StoreImage(ctx, base, generated->images.front(), input.subject_desc, "anchor", job.id);
    if (url.empty()) return FailWith(ctx, job.id, input, "anchor has no URL after generation");

    if (Error err = updater_.UpdateAnchor(ctx, input.album_id, input.user_id, url, job.id)) {
      if (Reports(ctx, "failed to persist anchor URL", err, job.id)) {
        logger_.Error("failed to persist anchor URL", {{"error", err}, {"job_id", job.id}, {"album_id", input.album_id}});
        SendFailed(input, "Failed to save anchor: " + err.message());
      }
      return err;
    }

    logger_.Info("anchor generation complete", {{"job_id", job.id},
                                                {"album_id", input.album_id},
                                                {"provider", generated->provider},
                                                {"elapsed", elapsed}});
    Completed(ctx, input.user_id, kEventAnchorComplete, ToJSON(AlbumAnchorCompleteData{input.album_id, url}));
    return Error();
  }

 private:
  void SendFailed(const AnchorJob& input, std::string text) const {
    Send(input.user_id, kEventAnchorFailed, ToJSON(AlbumAnchorFailedData{input.album_id, std::move(text)}));
  }
  // A failure without a cause of its own: the event and the job's error
  // carry the same text.
  Error FailWith(const Context& ctx, const std::string& job_id, const AnchorJob& input, const std::string& text) const {
    Error err = errors::New(text);
    if (Reports(ctx, "anchor generation failed", err, job_id)) SendFailed(input, text);
    return err;
  }
};

}  // namespace

queue::Handler AnchorHandler(std::shared_ptr<const mediagen::Manager> media, logging::Logger logger,
                             std::shared_ptr<realtime::EventPublisher> publisher,
                             std::shared_ptr<storage::Store> store, std::shared_ptr<AlbumUpdater> updater) {
  return [media = std::move(media), logger = std::move(logger), publisher = std::move(publisher),
          store = std::move(store), updater = std::move(updater)](const Context& ctx, const queue::Job& job) {
    return AnchorRun(*publisher, *media, logger, *store, *updater).Run(ctx, job);
  };
}

}  // namespace korvane::album
