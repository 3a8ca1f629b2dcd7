/*
 * Turns one queued album job into an anchor image: the payload is checked, a single image is
 * generated from the subject description, stored with its caption, and its URL is written to the
 * album before the completion event goes out. A step that fails ends the run with an error, and
 * after the payload check the user hears of it only when Reports allows it. AnchorHandler builds
 * an AnchorRun for each job, so runs share nothing but the collaborators.
 */
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "services/korvane/internal/jobs/album_job.h"
#include "services/korvane/internal/jobs/album_handlers.h"

namespace korvane::jobs {
namespace {

using album::AlbumAnchorCompleteData;
using album::AlbumAnchorFailedData;
using album::kEventAnchorComplete;
using album::kEventAnchorFailed;

class AnchorRun : public AlbumJob {
 public:
  using AlbumJob::AlbumJob;

  Error Run(const Context& ctx, const queue::Job& job) const {
    const GenerateAnchorPayload input = GenerateAnchorPayload::FromPayload(job.payload);
    // Returns without an event, since the failure event is addressed by user and carries the album
    // id.
    if (input.album_id.empty() || input.user_id.empty()) {
      return errors::New("generate_anchor: missing albumId or userId in payload");
    }

    // The clock stops right after the provider call, so the logged time leaves out the upload and
    // the album update.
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
    // Must come before images.front() below, which is undefined on an empty vector.
    if (generated->images.empty()) {
      logger_.Error("anchor generation returned no images", {{"job_id", job.id}, {"album_id", input.album_id}});
      return FailWith(ctx, job.id, input, "no images returned from provider");
    }

    // Holds no job id, so a repeated run for the same album writes to the same paths: user "u1"
    // and album "a1" give "albums/u1/a1/anchor.png" and "albums/u1/a1/anchor.caption".
    const std::string base = fmt::format("albums/{}/{}/anchor", input.user_id, input.album_id);
    const std::string url = StoreImage(ctx, base, generated->images.front(), input.subject_desc, "anchor", job.id);
    // Empty when the provider gave no URL and no upload supplied one; image bytes alone are not
    // enough here.
    if (url.empty()) return FailWith(ctx, job.id, input, "anchor has no URL after generation");

    // Comes before the completion event, so that event is sent only for a URL the updater
    // accepted. On an error the files already uploaded stay where they are.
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
  void SendFailed(const GenerateAnchorPayload& input, std::string text) const {
    Send(input.user_id, kEventAnchorFailed, ToJSON(AlbumAnchorFailedData{input.album_id, std::move(text)}));
  }
  // A failure without a cause of its own: the event and the job's error
  // carry the same text.
  Error FailWith(const Context& ctx, const std::string& job_id, const GenerateAnchorPayload& input, const std::string& text) const {
    Error err = errors::New(text);
    if (Reports(ctx, "anchor generation failed", err, job_id)) SendFailed(input, text);
    // Returned whether or not the event was sent, so the job still fails.
    return err;
  }
};

}  // namespace

// The lambda holds its own shared pointers, which keep the collaborators alive as long as the
// handler. Publisher, media, store and updater are dereferenced on each run and must not be null.
queue::Handler AnchorHandler(const Dependencies& deps) {
  return [media = deps.media, logger = deps.logger, publisher = deps.publisher, store = deps.store,
          updater = deps.albums](const Context& ctx, const queue::Job& job) {
    return AnchorRun(*publisher, *media, logger, *store, *updater).Run(ctx, job);
  };
}

}  // namespace korvane::jobs
