// What the anchor and shot jobs share: their collaborators, the album events
// and storing a generated image with its caption.
//
// Internal to the album job handlers.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pkg/album/events.h"
#include "pkg/album/updater.h"
#include "pkg/context/context.h"
#include "pkg/logging/logger.h"
#include "pkg/mediagen/manager.h"
#include "pkg/queue/job_run.h"
#include "pkg/realtime/publisher.h"
#include "pkg/storage/store.h"
#include "services/korvane/internal/jobs/payloads.h"

namespace korvane::jobs {

class AlbumJob {
 public:
  AlbumJob(realtime::EventPublisher& publisher, const mediagen::Manager& media, const logging::Logger& logger,
           storage::Store& store, album::AlbumUpdater& updater)
      : publisher_(publisher), media_(media), logger_(logger), store_(store), updater_(updater) {}

 protected:
  void Send(const std::string& user, std::string_view type, nlohmann::ordered_json result) const {
    album::SendAlbumEvent(publisher_, logger_, user, type, std::move(result));
  }
  // The completion event; its data is also the job's result.
  void Completed(const Context& ctx, const std::string& user, std::string_view type,
                 nlohmann::ordered_json result) const {
    queue::SetJobResult(ctx, result);
    Send(user, type, std::move(result));
  }
  // Whether a failure is to be reported (event, failed shot, error log): not
  // for an attempt that will be retried, nor for a run released or lost.
  bool Reports(const Context& ctx, std::string_view what, const Error& err, const std::string& job_id) const {
    return queue::ShouldReportFailure(ctx, logger_, what, err, job_id);
  }

  // Stores the image at "<base>.png" and `caption` at "<base>.caption".
  // Returns the URL clients should use: the store's, else the provider's
  // ("" when there is none). `kind` ("anchor", "shot") names the object in
  // the warnings of failed uploads.
  std::string StoreImage(const Context& ctx, const std::string& base, const mediagen::Image& image,
                         const std::string& caption, std::string_view kind, const std::string& job_id) const {
    std::string url = image.url;
    if (!image.data.empty()) {
      Result<std::string> stored = store_.Upload(ctx, base + ".png", image.data, "image/png");
      if (stored) {
        url = std::move(*stored);
      } else {
        logger_.Warn(fmt::format("failed to persist {} to storage, using inline URL", kind),
                     {{"error", stored.error()}, {"job_id", job_id}});
      }
    }
    if (!url.empty()) {
      Result<std::string> stored = store_.Upload(ctx, base + ".caption", caption, "text/plain");
      if (!stored) {
        logger_.Warn(fmt::format("failed to persist {} caption", kind), {{"error", stored.error()}, {"job_id", job_id}});
      }
    }
    return url;
  }

  realtime::EventPublisher& publisher_;
  const mediagen::Manager& media_;
  const logging::Logger& logger_;
  storage::Store& store_;
  album::AlbumUpdater& updater_;
};

}  // namespace korvane::jobs
