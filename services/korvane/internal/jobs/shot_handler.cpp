/*
 * Runs one album shot job from payload to finished image. It announces the shot, fetches the
 * anchor picture as a reference when there is one, asks the media manager for an image, stores it,
 * writes its URL to the album and then tells the user. ShotHandler keeps the dependencies in a
 * closure and builds a short-lived ShotRun for each job, so no state passes from one job to the
 * next. A generation failure is written to the shot as well as sent as an event, while a failed
 * save of the result is only sent.
 */
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "services/korvane/internal/jobs/album_job.h"
#include "services/korvane/internal/jobs/album_handlers.h"
#include "pkg/httpclient/request.h"
#include "pkg/storage/fetch.h"

namespace korvane::jobs {
namespace {

using album::AlbumShotCompleteData;
using album::AlbumShotFailedData;
using album::kEventShotComplete;
using album::kEventShotFailed;
using album::kEventShotGenerating;
using album::ShotGeneratingData;
using album::ShotStatus;

// Holds the fetch options by reference, so an instance must not outlive the closure that created
// it.
class ShotRun : public AlbumJob {
 public:
  ShotRun(realtime::EventPublisher& publisher, const mediagen::Manager& media, const logging::Logger& logger,
          storage::Store& store, album::AlbumUpdater& updater, const httpclient::TransferOptions& anchor_fetch)
      : AlbumJob(publisher, media, logger, store, updater), anchor_fetch_(anchor_fetch) {}

  Error Run(const Context& ctx, const queue::Job& job) const {
    const GenerateShotPayload input = GenerateShotPayload::FromPayload(job.payload);
    // Checked before anything is sent: events are addressed by user id, and the album is looked up
    // by both ids.
    if (input.album_id.empty() || input.user_id.empty()) {
      return errors::New("generate_shot: missing albumId or userId in payload");
    }
    // No album has such a shot; refusing here spares the provider call and
    // an object that no shot would name.
    if (input.shot_index < 0) return errors::New("generate_shot: negative shotIndex in payload");

    Send(input.user_id, kEventShotGenerating, ShotGeneratingData(input.album_id, input.shot_index));

    mediagen::ImageRequest request{.prompt = input.subject_desc, .count = 1};
    // Subject "a red fox" with direction "side view" gives "a red fox, side view"; without a
    // direction the subject stands alone.
    if (!input.direction.empty()) request.prompt += ", " + input.direction;
    // The reference is optional. A failed download is logged and the job goes on with the prompt
    // alone, so an unreachable anchor does not fail the shot.
    if (!input.anchor_url.empty()) {
      Result<std::string> anchor = storage::FetchURL(ctx, anchor_fetch_, input.anchor_url, kAnchorDownloadLimit);
      if (anchor) {
        request.reference_image = std::move(*anchor);
        request.reference_mime = "image/png";
      } else {
        // A stored anchor's URL may be signed; its query stays out of the log.
        const std::string target = httpclient::DescribeTarget("GET", input.anchor_url).substr(4);
        logger_.Warn("failed to fetch anchor image, proceeding without reference",
                     {{"error", anchor.error()}, {"job_id", job.id}, {"anchor_url", target}});
      }
    }

    // A steady clock is not moved by changes to the system time; the span covers the provider call
    // and leaves out the anchor download.
    const auto start = std::chrono::steady_clock::now();
    Result<mediagen::ImageResponse> generated = media_.GenerateImage(ctx, request);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!generated) {
      // Reports decides whether the failure is logged, recorded and sent. The error is returned in
      // both cases, so the queue still sees the job fail.
      if (Reports(ctx, "shot generation failed", generated.error(), job.id)) {
        logger_.Error("shot generation failed", {{"error", generated.error()},
                                                 {"job_id", job.id},
                                                 {"album_id", input.album_id},
                                                 {"shot_index", input.shot_index}});
        // The shot keeps the bare message and the event gets a prefix: for "timeout" the album
        // stores "timeout" and the user receives "Shot generation failed: timeout".
        RecordFailure(ctx, job.id, input, generated.error().message(),
                      "Shot generation failed: " + generated.error().message());
      }
      return generated.error();
    }
    // A successful response may still hold no image, and front() below needs at least one.
    if (generated->images.empty()) {
      const std::string text = "no images returned from provider";
      Error err = errors::New(text);
      if (Reports(ctx, "shot generation failed", err, job.id)) RecordFailure(ctx, job.id, input, text, text);
      return err;
    }

    // User u1, album a1 and index 2 give "albums/u1/a1/shots/2". The job id is not part of it, so
    // another job for the same shot gets the same base.
    const std::string base = fmt::format("albums/{}/{}/shots/{}", input.user_id, input.album_id, input.shot_index);
    const std::string url = StoreImage(ctx, base, generated->images.front(), request.prompt, "shot", job.id);

    // Saved before the completion event goes out, so a client that reloads the album on that event
    // finds the URL already there.
    if (Error err = updater_.UpdateShot(ctx, input.album_id, input.user_id, input.shot_index, job.id, url,
                                        ShotStatus::kComplete, "")) {
      if (Reports(ctx, "failed to persist shot URL", err, job.id)) {
        logger_.Error("failed to persist shot URL", {{"error", err},
                                                     {"job_id", job.id},
                                                     {"album_id", input.album_id},
                                                     {"shot_index", input.shot_index}});
        // Only an event is sent here; RecordFailure is not called, as it would go through the same
        // updater that has just failed.
        Send(input.user_id, kEventShotFailed,
             ToJSON(AlbumShotFailedData{input.album_id, input.shot_index, "Failed to save shot: " + err.message()}));
      }
      return err;
    }

    logger_.Info("shot generation complete", {{"job_id", job.id},
                                              {"album_id", input.album_id},
                                              {"shot_index", input.shot_index},
                                              {"provider", generated->provider},
                                              {"elapsed", elapsed}});
    Completed(ctx, input.user_id, kEventShotComplete,
              ToJSON(AlbumShotCompleteData{input.album_id, input.shot_index, url}));
    return Error();
  }

 private:
  // Marks the shot failed with `shot_error` (a failure to do so changes
  // nothing: the job fails either way) and sends "album_shot_failed" with
  // `event_error`.
  void RecordFailure(const Context& ctx, const std::string& job_id, const GenerateShotPayload& input,
                     const std::string& shot_error, std::string event_error) const {
    Error ignored = updater_.UpdateShot(ctx, input.album_id, input.user_id, input.shot_index, job_id, "",
                                        ShotStatus::kFailed, shot_error);
    (void)ignored;
    // Sent whether or not the update above succeeded, so the user hears of the failure even when
    // the album could not be changed.
    Send(input.user_id, kEventShotFailed,
         ToJSON(AlbumShotFailedData{input.album_id, input.shot_index, std::move(event_error)}));
  }

  const httpclient::TransferOptions& anchor_fetch_;
};

}  // namespace

// Copies what the job needs out of deps into the closure, the fetch options included, so the
// handler does not refer back to deps when a job runs later.
queue::Handler ShotHandler(const Dependencies& deps) {
  // The anchor's URL is read from the album record: fetched through the guard.
  const httpclient::TransferOptions anchor_fetch{.timeout = kAnchorDownloadTimeout, .guard = deps.download_guard};
  return [publisher = deps.publisher, logger = deps.logger, media = deps.media, updater = deps.albums,
          store = deps.store, anchor_fetch](const Context& ctx, const queue::Job& job) {
    // The temporary ShotRun lives until Run returns, which keeps its references into the closure
    // valid for the whole job.
    return ShotRun(*publisher, *media, logger, *store, *updater, anchor_fetch).Run(ctx, job);
  };
}

}  // namespace korvane::jobs
