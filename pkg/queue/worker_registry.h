// WorkerRegistry: the `workers` table, where each of our workers records
// itself, so that an operator sees the fleet and API instances can tell
// whether anyone will run a job type (WorkerFleet reads it for them).
//
// The table, one row per worker (migration "006_create_workers.sql"):
//   id            the worker's id, the value it writes in jobs.worker_id
//   host          the host name it runs on
//   job_types     the job types it has handlers for; it claims only those
//   concurrency   the most jobs it runs at once
//   heartbeat_ms  its heartbeat interval
//   started_at    when it started
//   last_seen     its last refresh
//
// Who writes what, when:
//   - A worker writes its row when it starts (Register: an upsert by id),
//     and again with every heartbeat of its maintenance loop, which sets
//     last_seen and restores a row someone removed meanwhile.
//   - On a clean stop, after its jobs are finished or released, it deletes
//     its row (Deregister).
//   - A worker that dies leaves its row behind; a live worker deletes rows
//     not seen for kForgetAfter (ForgetSilent), so the table does not grow
//     with every crash. While no worker lives, the rows stay: they say that
//     the fleet is down.
//   - Nobody else writes the table. API instances only read it.
//
// Live: a row is live while now - last_seen < kLiveHeartbeats * heartbeat_ms
// (a late refresh or two is no death; with 3 s heartbeats that is 12 s, the
// time after which a dead worker's jobs are taken back). Every time written
// is the writer's clock; processes sharing the table are expected to agree
// within a heartbeat or so.
//
// Reading (WorkerFleet): a table without rows says nothing: no worker of
// ours has started yet, or the jobs are taken by a worker that knows only
// the jobs table; jobs are queued as usual. A table with rows where no live
// row lists a type means nobody will run that type now (every worker died,
// or the fleet is of a version or a configuration without it).
//
// Thread-safe; keeps no state besides the pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/database/pool.h"
#include "pkg/errors/error.h"
#include "pkg/queue/job.h"

namespace korvane::queue {

inline constexpr int kLiveHeartbeats = 4;
inline constexpr std::chrono::hours kForgetAfter{1};

// One row of the table.
struct WorkerRecord {
  std::string id{};
  std::string host{};
  std::vector<std::string> job_types{};
  int concurrency = 0;
  std::chrono::milliseconds heartbeat{0};
  Time started_at{};
  Time last_seen{};

  // Whether the row counts as a running worker at `now` (see the header).
  bool Live(Time now) const { return now - last_seen < kLiveHeartbeats * heartbeat; }
  bool Handles(std::string_view type) const;
};

class WorkerRegistry {
 public:
  explicit WorkerRegistry(std::shared_ptr<database::Pool> pool,
                          std::function<Time()> clock = [] { return std::chrono::system_clock::now(); });

  // Writes the worker's row with last_seen now (started_at as given).
  Error Register(const Context& ctx, const WorkerRecord& worker);
  // Deletes the worker's row; no error when there is none.
  Error Deregister(const Context& ctx, std::string_view id);
  // Deletes the rows whose last_seen is older than now minus `silent_for`;
  // returns how many.
  Result<int64_t> ForgetSilent(const Context& ctx, std::chrono::nanoseconds silent_for);
  // Every row, by id.
  Result<std::vector<WorkerRecord>> List(const Context& ctx) const;

  Time Now() const { return clock_(); }

 private:
  std::shared_ptr<database::Pool> pool_;
  std::function<Time()> clock_;
};

}  // namespace korvane::queue
