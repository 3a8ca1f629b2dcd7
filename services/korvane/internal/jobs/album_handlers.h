// The in-process handlers of the album jobs (standalone mode). Each builder
// captures its collaborators and returns the queue::Handler registered under
// its job type.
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

#include "pkg/album/updater.h"
#include "pkg/httpclient/transport.h"
#include "pkg/logging/logger.h"
#include "pkg/mediagen/manager.h"
#include "pkg/queue/queue.h"
#include "pkg/realtime/publisher.h"
#include "pkg/storage/store.h"

namespace korvane::album {

// The download of the anchor image a shot job uses as its reference.
inline constexpr std::chrono::seconds kAnchorDownloadTimeout{30};
inline constexpr size_t kAnchorDownloadLimit = 20'971'520;  // 20 MiB

// "generate_anchor": payload albumId, userId, subjectDesc.
queue::Handler AnchorHandler(std::shared_ptr<const mediagen::Manager> media, logging::Logger logger,
                             std::shared_ptr<realtime::EventPublisher> publisher,
                             std::shared_ptr<storage::Store> store, std::shared_ptr<AlbumUpdater> updater);

// "generate_shot": payload albumId, userId, shotIndex, anchorUrl,
// subjectDesc, direction. The anchor is downloaded through a transfer with
// `anchor_fetch` (kAnchorDownloadTimeout unless the caller sets more); a
// failed download is logged and the shot is made without a reference.
queue::Handler ShotHandler(std::shared_ptr<realtime::EventPublisher> publisher, logging::Logger logger,
                           std::shared_ptr<const mediagen::Manager> media, std::shared_ptr<AlbumUpdater> updater,
                           std::shared_ptr<storage::Store> store,
                           httpclient::TransferOptions anchor_fetch = {.timeout = kAnchorDownloadTimeout});

}  // namespace korvane::album
