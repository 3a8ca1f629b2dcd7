/*
 * Carries one persona from its seed to a finished spec: the generator first makes the spec, then
 * the images in anchor-first order, then the videos. One spec object passes through all these
 * calls, so the URLs and statuses the generator writes into it show up in the observer's later
 * reports. An error in the first two phases returns at once, while a video error only moves on to
 * the next motion.
 */
#include "pkg/personagen/pipeline.h"

#include <utility>

#include "pkg/persona/defaults.h"
#include "pkg/queue/job_run.h"

namespace korvane::personagen {

// Multiplies before dividing, because position / 20 in integers would be 0 for any position below
// 20; position 3 gives 300 / 20 = 15.
int ImageProgress(int position) { return position * 100 / persona::kImageCount; }

std::vector<int> ImageOrder(const std::vector<persona::ImageSpec>& matrix) {
  std::vector<int> order;
  order.reserve(matrix.size());
  for (const persona::ImageSpec& entry : matrix) order.push_back(entry.position);
  for (size_t i = 0; i < order.size(); ++i) {
    // The entry that stood first takes the vacated place: 7, 9, 1, 12 becomes 1, 9, 7, 12. An
    // empty matrix, or one without position 1, keeps its list order.
    if (order[i] == 1) {
      std::swap(order[0], order[i]);
      break;
    }
  }
  return order;
}

Result<persona::PersonaSpec> RunPipeline(const Context& ctx, Service& generator, const SeedParams& seed,
                                         PipelineObserver& observer, const logging::Logger& logger,
                                         const PipelineOptions& options) {
  observer.SpecStarted();
  Result<persona::PersonaSpec> generated = generator.GenerateSpec(ctx, seed);
  if (!generated) {
    if (queue::ShouldReportFailure(ctx, logger, "persona spec generation failed", generated.error(), options.job_id)) {
      logger.Error("persona spec generation failed", {{"error", generated.error()}, {"job_id", options.job_id}});
      observer.SpecFailed(generated.error());
    }
    return Fail(generated.error());
  }
  persona::PersonaSpec spec = std::move(*generated);
  // Has to happen before the first image, since the id is part of the path of each stored object.
  if (!options.persona_id.empty()) spec.id = options.persona_id;
  observer.SpecReady(spec);

  for (int position : ImageOrder(spec.image_matrix)) {
    observer.ImageStarted(position);
    if (Error err = generator.GeneratePosition(ctx, spec, position)) {
      if (queue::ShouldReportFailure(ctx, logger, "persona image generation failed", err, options.job_id)) {
        logger.Error("persona image generation failed",
                     {{"error", err}, {"position", position}, {"job_id", options.job_id}});
        observer.ImageFailed(spec, position, err);
      }
      return Fail(err);
    }
    std::string url;
    // GeneratePosition returns only an error, so the URL it recorded is read back here; the first
    // match is the same entry it filled.
    for (const persona::ImageSpec& entry : spec.image_matrix) {
      if (entry.position == position) {
        url = entry.url;
        break;
      }
    }
    observer.ImageDone(spec, position, url);
  }
  observer.ImagesDone(spec);

  // Copied: GenerateVideo records into the persona spec's own entries.
  std::vector<std::string> motions;
  for (const persona::VideoSpec& video : spec.videos) motions.push_back(video.motion_type);
  for (const std::string& motion : motions) {
    observer.VideoStarted(motion);
    Result<persona::VideoSpec> video = generator.GenerateVideo(ctx, spec, motion);
    // A run released or lost stops here: what it made is not the job's outcome.
    if (ctx.Done()) return Fail(errors::Wrap("persona videos: {}", ctx.Err()));
    if (!video) {
      logger.Warn("persona video generation failed (non-fatal)",
                  {{"error", video.error()}, {"motion", motion}, {"job_id", options.job_id}});
      observer.VideoFailed(spec, motion, video.error());
      continue;
    }
    observer.VideoDone(spec, motion, video->url);
  }
  return spec;
}

}  // namespace korvane::personagen
