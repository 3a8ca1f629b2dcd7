// One whole persona run: the persona spec, then every planned photograph
// (position 1 first, as the anchor of the rest), then every planned video.
// A failed persona spec or image ends the run; a failed video is reported
// and skipped.
//
// The run reports each step to an observer; the job handlers turn those
// reports into live events (QueueHandler) or into writes of a persona record
// (the "generate_spec" handler of the service).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "pkg/persona/spec.h"
#include "pkg/personagen/service.h"

namespace korvane::personagen {

// Percent done after the image of a position: position * 100 / 20.
int ImageProgress(int position);

// The matrix in the order its images are made: list order, with the entry of
// position 1 swapped to the front when it is elsewhere.
std::vector<int> ImageOrder(const std::vector<persona::ImageSpec>& matrix);

// What a run reports. Every method has an empty default.
class PipelineObserver {
 public:
  virtual ~PipelineObserver() = default;
  virtual void SpecStarted() {}
  virtual void SpecFailed(const Error&) {}
  // The persona spec before any image is made; the observer may change
  // nothing but may keep a copy.
  virtual void SpecReady(const persona::PersonaSpec&) {}
  virtual void ImageStarted(int /*position*/) {}
  virtual void ImageFailed(const persona::PersonaSpec&, int /*position*/, const Error&) {}
  virtual void ImageDone(const persona::PersonaSpec&, int /*position*/, const std::string& /*url*/) {}
  virtual void ImagesDone(const persona::PersonaSpec&) {}
  virtual void VideoStarted(std::string_view /*motion*/) {}
  virtual void VideoFailed(const persona::PersonaSpec&, std::string_view /*motion*/, const Error&) {}
  virtual void VideoDone(const persona::PersonaSpec&, std::string_view /*motion*/, const std::string& /*url*/) {}
};

struct PipelineOptions {
  std::string job_id{};      // for log lines
  std::string persona_id{};  // when set, the persona spec's id (and so its folder) is this
};

// Runs the whole persona and returns the finished persona spec, or the
// error that ended it. The observer is told of a failure only when it is the
// job's last word (queue::ShouldReportFailure): not for an attempt that will
// be retried, nor for a run that was released or lost (whose context is done;
// such a run also ends before its next video). Logs "persona spec
// generation failed", "persona image generation failed" and "persona video
// generation failed (non-fatal)" with the job's id.
Result<persona::PersonaSpec> RunPipeline(const Context& ctx, Service& generator, const SeedParams& seed,
                                         PipelineObserver& observer, const logging::Logger& logger,
                                         const PipelineOptions& options = {});

}  // namespace korvane::personagen
