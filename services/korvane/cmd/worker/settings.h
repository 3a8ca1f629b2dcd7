// The worker's own settings, read once at start-up. The database, Redis, AI
// provider and store settings are the server's (same variables).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "pkg/config/layer.h"

namespace korvane::cmd {

inline constexpr int kDefaultWorkerHealthPort = 8002;

struct WorkerSettings {
  size_t concurrency = 32;                                    // WORKER_CONCURRENCY
  std::chrono::milliseconds heartbeat{std::chrono::seconds(3)};      // WORKER_HEARTBEAT
  std::chrono::milliseconds stale_after{std::chrono::seconds(12)};   // WORKER_STALE_AFTER
  std::chrono::milliseconds shutdown_grace{std::chrono::seconds(30)};  // WORKER_SHUTDOWN_GRACE
  std::chrono::milliseconds poll_interval{std::chrono::seconds(5)};    // WORKER_POLL_INTERVAL
  std::string health_host = "0.0.0.0";                        // WORKER_HEALTH_HOST
  int health_port = kDefaultWorkerHealthPort;                 // WORKER_HEALTH_PORT
};

// Values that do not parse, or are not positive, keep their defaults; an
// empty WORKER_HEALTH_HOST keeps the default (every interface).
WorkerSettings LoadWorkerSettings(const config::Layer& layer);

// The machine's host name ("worker" when it has none).
std::string HostName();

// "<host name>-<process id>": unique among the workers on one database.
std::string WorkerID();

}  // namespace korvane::cmd
