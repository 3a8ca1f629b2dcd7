// The job queue of database mode: the jobs table (its migration set applied
// here), and, when REDIS_URL is set, the relay that brings the workers'
// events to this process's streams plus a publisher for events that the
// endpoints send themselves (so every instance's clients get them). No AI
// work runs in this process.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "pkg/context/context.h"
#include "pkg/database/pool.h"
#include "pkg/logging/logger.h"
#include "pkg/queue/db_queue.h"
#include "pkg/realtime/hub.h"
#include "pkg/realtime/publisher.h"
#include "pkg/realtime/redis_relay.h"

namespace korvane::cmd {

// What the assembly returns. The relay runs until the root context given to
// SetupDBQueue is cancelled; destroying this joins it.
struct DBQueueSetup {
  std::shared_ptr<queue::DBQueue> queue;
  // The Redis publisher (a BufferedPublisher: sending never waits on Redis);
  // null without REDIS_URL.
  std::shared_ptr<realtime::EventPublisher> publisher;
  std::thread relay;

  DBQueueSetup() = default;
  DBQueueSetup(DBQueueSetup&&) = default;
  DBQueueSetup& operator=(DBQueueSetup&&) = default;
  ~DBQueueSetup() {
    if (relay.joinable()) relay.join();
  }
};

// A failure of a start-up step: the log message for it and the cause.
struct SetupFailure {
  std::string message;  // "failed to run queue migrations", ...
  Error cause;
};

// Applies the queue's migrations ("queue migrations complete"), builds the
// queue with `queue_options` (and a WorkerFleet on the pool unless they name
// one), and with a Redis URL checks Redis with a PING ("connected to
// Redis"), starts the relay and announces every inserted job to idle workers;
// without one logs a warning that workers' events will not be delivered (and
// workers find new jobs only at their slow poll). The relay and the
// publisher count their reconnections in relay_options.reconnects.
std::expected<DBQueueSetup, SetupFailure> SetupDBQueue(const Context& root, const std::string& redis_url,
                                                       std::shared_ptr<database::Pool> pool,
                                                       std::shared_ptr<realtime::SSEHub> hub,
                                                       const logging::Logger& logger,
                                                       queue::DBQueueOptions queue_options = {},
                                                       realtime::RelayOptions relay_options = {});

}  // namespace korvane::cmd
