// HealthListener: the worker's small HTTP listener for process supervisors
// and scrapers. "/health" answers 200 while the process runs; "/ready"
// answers 200 only while PostgreSQL and Redis both answer a ping, else 503;
// "/metrics" answers the worker's metrics in the Prometheus text format.
// Anything else is 404.
//
// The pings run on a thread of the listener's own, one round every
// kProbeInterval, each bounded by kPingTimeout; "/ready" answers at once from
// the last round, and answers 503 while a round has been waiting longer than
// kPingTimeout (a hung server), so it never takes longer than a supervisor's
// deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pkg/database/pool.h"
#include "pkg/http/server.h"
#include "pkg/logging/logger.h"
#include "pkg/metrics/registry.h"
#include "pkg/redis/client.h"

namespace korvane::cmd {

inline constexpr std::chrono::seconds kProbeInterval{1};
inline constexpr std::chrono::seconds kPingTimeout{2};

class HealthListener {
 public:
  // Listens on `host` ("0.0.0.0": every interface); port 0 picks a free one
  // (see Port).
  HealthListener(const std::string& host, int port, std::shared_ptr<database::Pool> pool,
                 std::shared_ptr<redis::Client> redis, logging::Logger logger,
                 std::shared_ptr<const metrics::Registry> metrics = nullptr);
  ~HealthListener();

  Error Start();
  int Port() const;
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;

  void Serve(http::ResponseWriter& w, http::Request& r);
  void ProbeLoop();
  bool Ready() const;

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<redis::Client> redis_;
  std::shared_ptr<const metrics::Registry> metrics_;  // null: /metrics is 404
  std::unique_ptr<http::Server> server_;

  mutable std::mutex mu_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;               // guarded by mu_
  bool last_ok_ = false;                // guarded by mu_: the last finished round
  std::optional<Clock::time_point> probing_since_;  // guarded by mu_: a round in flight
  std::thread prober_;
};

}  // namespace korvane::cmd
