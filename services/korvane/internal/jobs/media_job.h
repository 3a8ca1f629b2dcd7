// What the image and video jobs share: their collaborators, the job's user
// events, the caption beside a stored file and the handler that runs a job.
//
// Internal to the image and video handlers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pkg/context/context.h"
#include "services/korvane/internal/jobs/generation_events.h"
#include "pkg/logging/logger.h"
#include "pkg/mediagen/manager.h"
#include "pkg/queue/queue.h"
#include "pkg/realtime/publisher.h"
#include "pkg/storage/store.h"
#include "services/korvane/internal/jobs/dependencies.h"

namespace korvane::jobs {

class MediaJob {
 public:
  MediaJob(realtime::EventPublisher& publisher, const mediagen::Manager& media, const logging::Logger& logger,
           storage::Store* store)
      : publisher_(publisher), media_(media), logger_(logger), store_(store) {}

 protected:
  void Send(const std::string& user, realtime::SSEEvent event) const {
    SendUserEvent(publisher_, logger_, user, std::move(event));
  }
  Error Failed(const Context& ctx, const std::string& user, const std::string& job_id, std::string_view kind,
               Error err) const {
    return ReportGenerationFailed(publisher_, logger_, ctx, user, job_id, kind, std::move(err));
  }
  void Completed(const Context& ctx, const std::string& user, const std::string& job_id,
                 nlohmann::ordered_json result) const {
    SendGenerationComplete(publisher_, logger_, ctx, user, job_id, std::move(result));
  }

  // Stores the prompt as "<base>.caption"; a failure is logged as
  // "failed to persist <kind> caption" and otherwise ignored.
  void StoreCaption(const Context& ctx, const std::string& base, const std::string& prompt, std::string_view kind,
                    const std::string& job_id) const {
    Result<std::string> caption = store_->Upload(ctx, base + ".caption", prompt, "text/plain");
    if (!caption) {
      logger_.Warn(fmt::format("failed to persist {} caption", kind), {{"error", caption.error()}, {"job_id", job_id}});
    }
  }

  realtime::EventPublisher& publisher_;
  const mediagen::Manager& media_;
  const logging::Logger& logger_;
  storage::Store* store_;
};

// The queue handler that runs each job through a fresh Job over the
// captured dependencies; `extra` values are passed on to the Job's
// constructor after the store.
template <class Job, class... Extra>
queue::Handler MediaJobHandler(const Dependencies& deps, Extra... extra) {
  return [publisher = deps.publisher, media = deps.media, logger = deps.logger, store = deps.store,
          ... extra = std::move(extra)](const Context& ctx, const queue::Job& job) {
    return Job(*publisher, *media, logger, store.get(), extra...).Run(ctx, job);
  };
}

}  // namespace korvane::jobs
