// What the image and video jobs share: their collaborators, the job's user
// events, the caption beside a stored file and the handler that runs a job.
//
// Internal to pkg/generation.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pkg/context/context.h"
#include "pkg/generation/events.h"
#include "pkg/logging/logger.h"
#include "pkg/mediagen/manager.h"
#include "pkg/queue/queue.h"
#include "pkg/realtime/publisher.h"
#include "pkg/storage/store.h"

namespace korvane::generation {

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
// captured collaborators; `extra` values are passed on to the Job's
// constructor after the store.
template <class Job, class... Extra>
queue::Handler MediaJobHandler(std::shared_ptr<realtime::EventPublisher> publisher,
                               std::shared_ptr<const mediagen::Manager> media, logging::Logger logger,
                               std::shared_ptr<storage::Store> store, Extra... extra) {
  return [publisher = std::move(publisher), media = std::move(media), logger = std::move(logger),
          store = std::move(store), ... extra = std::move(extra)](const Context& ctx, const queue::Job& job) {
    return Job(*publisher, *media, logger, store.get(), extra...).Run(ctx, job);
  };
}

}  // namespace korvane::generation
