/*
 * Sorts durations into atomic buckets and turns them into running totals when read. Buckets are
 * stored separately, not cumulatively, so an observation touches one bucket and the sum.
 */
#include "pkg/metrics/histogram.h"

#include <cmath>

namespace korvane::metrics {

Histogram::Histogram(std::span<const double> bounds_seconds)
    : bounds_(bounds_seconds), buckets_(std::make_unique<std::atomic<uint64_t>[]>(bounds_seconds.size() + 1)) {
  bounds_ns_.reserve(bounds_.size());
  // Rounding keeps comparisons in whole nanoseconds: 0.005 s becomes 5000000.
  for (double bound : bounds_) bounds_ns_.push_back(static_cast<int64_t>(std::llround(bound * 1e9)));
  for (size_t i = 0; i <= bounds_.size(); ++i) buckets_[i].store(0, std::memory_order_relaxed);
}

void Histogram::Observe(std::chrono::nanoseconds duration) {
  const int64_t ns = duration.count() < 0 ? 0 : duration.count();
  // With the latency bounds, 7 ms passes 5 ms and lands at index 1; 70 s passes all and lands in
  // the overflow bucket.
  size_t i = 0;
  while (i < bounds_ns_.size() && ns > bounds_ns_[i]) ++i;
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  sum_ns_.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot out;
  out.cumulative.reserve(bounds_.size() + 1);
  uint64_t running = 0;
  // Bucket values 2, 1, 0 become 2, 3, 3.
  for (size_t i = 0; i <= bounds_.size(); ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    out.cumulative.push_back(running);
  }
  // The count is the overflow bucket's running total, so count and buckets
  // always agree, even while observations land during the read.
  out.count = running;
  out.sum_seconds = static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9;
  return out;
}

}  // namespace korvane::metrics
