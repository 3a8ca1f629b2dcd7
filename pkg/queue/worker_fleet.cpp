/*
 * Answers from a cached list of workers whether one of them can run a job type. CanRun rereads the
 * list through the registry when it is too old, then judges each row against the registry's own
 * clock, all under one lock.
 */
#include "pkg/queue/worker_fleet.h"

#include <algorithm>

#include <fmt/format.h>

#include "pkg/queue/errors.h"

namespace korvane::queue {

WorkerFleet::WorkerFleet(std::shared_ptr<const WorkerRegistry> registry, logging::Logger logger,
                         WorkerFleetOptions options)
    : registry_(std::move(registry)),
      logger_(logger.WithComponent("queue")),
      options_(options),
      read_failures_(logger_, "failed to read the workers table") {}

Error WorkerFleet::CanRun(const Context& ctx, std::string_view type) {
  std::lock_guard lock(mu_);
  const Time now = registry_->Now();
  // The last test covers a clock that was set back; without it the old rows would answer until the
  // clock caught up.
  if (!read_at_ || now - *read_at_ >= options_.refresh || now < *read_at_) {
    Result<std::vector<WorkerRecord>> workers = registry_->List(ctx);
    if (workers) {
      workers_ = std::move(*workers);
    } else {
      // Unknown is not "nobody": the enqueue itself reports a database fault.
      read_failures_.Report(workers.error());
      workers_.clear();
    }
    // Set after a failed read too, so a failing database is asked once per refresh, not on each
    // call.
    read_at_ = now;
  }
  if (workers_.empty()) return Error();
  const bool someone = std::any_of(workers_.begin(), workers_.end(),
                                   [&](const WorkerRecord& w) { return w.Live(now) && w.Handles(type); });
  if (someone) return Error();
  return Error(fmt::format("no worker can run {} jobs", type), {ErrNoWorker});
}

}  // namespace korvane::queue
