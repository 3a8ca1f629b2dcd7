// JobMetrics: the life of jobs by type, counted in the process where each
// step happens: an API instance counts what it enqueues, a worker what it
// claims, completes, fails, hands back and rescues; standalone mode counts
// all of them. Plus how long jobs ran, and the queue's depth by type and
// status as the queue reports it when scraped.
//
// Types are the registry's, fixed at construction; any other counts as
// "other". Counting takes no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/metrics/counter.h"
#include "pkg/metrics/histogram.h"
#include "pkg/metrics/registry.h"

namespace korvane::metrics {

// Jobs of one type in one status, as the queue counts them now.
struct QueueDepthRow {
  std::string type;
  std::string status;  // "pending" or "running"
  int64_t count = 0;
  double oldest_seconds = 0;  // age of the oldest of them (since it was created)
};

class JobMetrics {
 public:
  explicit JobMetrics(const std::vector<std::string>& types);
  JobMetrics(const JobMetrics&) = delete;
  JobMetrics& operator=(const JobMetrics&) = delete;

  void Enqueued(std::string_view type) { Find(type).enqueued.Inc(); }
  void Claimed(std::string_view type) { Find(type).claimed.Inc(); }
  // A run that ended: its outcome and how long the handler took. A failed
  // run counts whether or not the job is retried.
  void Completed(std::string_view type, std::chrono::nanoseconds took);
  void Failed(std::string_view type, std::chrono::nanoseconds took);
  // A worker that stopped handed the job back unfinished.
  void Released(std::string_view type) { Find(type).released.Inc(); }
  // A running job whose worker showed no sign of life went back to pending.
  void RequeuedStale(std::string_view type) { Find(type).requeued_stale.Inc(); }

  // Where the queue depth comes from (a read that may cost a query: it is
  // asked only when scraped, and should cache); nullopt when it cannot be
  // read now, which leaves the depth series out of that scrape rather than
  // reporting an empty queue. None: no depth series. Set before serving.
  using DepthSource = std::function<std::optional<std::vector<QueueDepthRow>>()>;
  void SetDepthSource(DepthSource source) { depth_ = std::move(source); }

  void Collect(Families& out) const;

 private:
  struct Type {
    explicit Type(std::string n) : name(std::move(n)) {}
    std::string name;
    Counter enqueued, claimed, completed, failed, released, requeued_stale;
    Histogram duration{kJobDurationBounds};
  };
  Type& Find(std::string_view type);
  // The label a type counts under: its own name when known, else "other".
  std::string_view Bounded(std::string_view type) const;

  std::vector<std::unique_ptr<Type>> types_;  // "other" last
  DepthSource depth_;
};

}  // namespace korvane::metrics
