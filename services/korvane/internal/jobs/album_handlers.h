// The handlers of the album jobs. Each builder captures what it uses of the
// dependencies and returns the queue::Handler registered under its job type.
//
// The anchor job generates one image from the subject description, the shot
// job one image from "<subject>, <direction>" with the anchor as reference.
// Both store the image and its prompt as a caption beside it:
//
//   albums/<user>/<album>/anchor.png          image/png
//   albums/<user>/<album>/anchor.caption      text/plain (the subject description)
//   albums/<user>/<album>/shots/<i>.png       image/png
//   albums/<user>/<album>/shots/<i>.caption   text/plain (the shot's prompt)
//
// and record the result through the AlbumUpdater, then tell the owner with
// an album event. A storage failure falls back to the provider's URL; an
// anchor without any URL fails, a shot without one is recorded as complete
// with an empty URL. A payload without album or user fails the job at once,
// without events. A failure is reported (failure event, failed shot, error
// log) only when it ends the job: not for an attempt that will be retried,
// nor for a run released or lost (queue::ShouldReportFailure). The
// completion event's data is also the job's result (queue::SetJobResult).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "pkg/queue/queue.h"
#include "services/korvane/internal/jobs/dependencies.h"

namespace korvane::jobs {

// The download of the anchor image a shot job uses as its reference.
inline constexpr std::chrono::seconds kAnchorDownloadTimeout{30};
inline constexpr size_t kAnchorDownloadLimit = 20'971'520;  // 20 MiB

// "generate_anchor" (GenerateAnchorPayload): uses media, logger, publisher,
// store and albums.
queue::Handler AnchorHandler(const Dependencies& deps);

// "generate_shot" (GenerateShotPayload): uses the same. The anchor is
// downloaded through download_guard within kAnchorDownloadTimeout; a failed
// download is logged and the shot is made without a reference.
queue::Handler ShotHandler(const Dependencies& deps);

}  // namespace korvane::jobs
