// WorkerFleet: an API instance's view of the workers table (the protocol is
// in worker_registry.h), for refusing at once a job that nobody would run.
// The table is read at most once per `refresh`; between reads the last rows
// answer (their liveness judged at the time of asking). Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "pkg/logging/logger.h"
#include "pkg/logging/throttled_log.h"
#include "pkg/queue/worker_registry.h"

namespace korvane::queue {

struct WorkerFleetOptions {
  std::chrono::milliseconds refresh{std::chrono::seconds(1)};
};

class WorkerFleet {
 public:
  // The logger gains component "queue".
  WorkerFleet(std::shared_ptr<const WorkerRegistry> registry, logging::Logger logger, WorkerFleetOptions options = {});

  // Empty when a live worker handles `type`, when no worker is registered at
  // all, or when the table cannot be read (the queue's own statement then
  // tells). Otherwise ErrNoWorker: "no worker can run <type> jobs".
  Error CanRun(const Context& ctx, std::string_view type);

 private:
  std::shared_ptr<const WorkerRegistry> registry_;
  logging::Logger logger_;
  const WorkerFleetOptions options_;
  logging::ThrottledLog read_failures_;

  std::mutex mu_;  // held across a read, so that one caller reads for all
  std::optional<Time> read_at_;
  std::vector<WorkerRecord> workers_;
};

}  // namespace korvane::queue
