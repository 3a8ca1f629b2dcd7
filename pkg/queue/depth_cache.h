// DepthCache: the queue depth for metric scrapes in database mode, read
// from the jobs table at most once per interval however often (and however
// many scrapers at once) ask. Between reads it answers the last result; a
// read that failed answers nullopt until the next read, so an unreachable
// database shows as missing depth rather than as an empty queue.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "pkg/metrics/job_metrics.h"
#include "pkg/queue/db_queue.h"

namespace korvane::queue {

inline constexpr std::chrono::seconds kDepthReadInterval{5};
// The longest a read may take (a scrape waits for it).
inline constexpr std::chrono::seconds kDepthReadTimeout{2};

class DepthCache {
 public:
  using Clock = std::chrono::steady_clock;

  // Holds the queue weakly: the cache is reached from the queue's own job
  // metrics, so a strong reference would keep the queue, its pool and its
  // connections alive for ever. Once the queue is gone, Read answers nullopt.
  explicit DepthCache(std::weak_ptr<const DBQueue> queue, std::chrono::milliseconds interval = kDepthReadInterval)
      : queue_(std::move(queue)), interval_(interval) {}

  // Thread-safe; a caller that arrives while a read runs waits for it.
  std::optional<std::vector<metrics::QueueDepthRow>> Read();

 private:
  const std::weak_ptr<const DBQueue> queue_;
  const std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::optional<Clock::time_point> read_at_;              // guarded by mu_
  std::optional<std::vector<metrics::QueueDepthRow>> rows_;  // guarded by mu_
};

}  // namespace korvane::queue
