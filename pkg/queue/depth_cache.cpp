/*
 * Holds one lock across the check and the database read, so callers that arrive together share a
 * single read.
 */
#include "pkg/queue/depth_cache.h"

namespace korvane::queue {

std::optional<std::vector<metrics::QueueDepthRow>> DepthCache::Read() {
  std::lock_guard lock(mu_);
  const Clock::time_point now = Clock::now();
  if (read_at_ && now - *read_at_ < interval_) return rows_;
  const std::shared_ptr<const DBQueue> queue = queue_.lock();
  if (!queue) return std::nullopt;
  auto [ctx, cancel] = WithTimeout(Context::Background(), kDepthReadTimeout);
  Result<std::vector<metrics::QueueDepthRow>> rows = queue->Depth(ctx);
  cancel();
  rows_ = rows ? std::optional(std::move(*rows)) : std::nullopt;
  // Stamped after the read, even a failed one: a read from t=0 to t=2 s is repeated no sooner than
  // t=7 s.
  read_at_ = Clock::now();
  return rows_;
}

}  // namespace korvane::queue
