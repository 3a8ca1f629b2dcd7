// Histogram: durations counted into buckets with fixed upper bounds, for
// latency and job-duration series.
//
// The bounds are fixed at construction (seconds, ascending); an observation
// adds one to the first bucket whose bound it does not exceed (a value equal
// to a bound belongs to that bound's bucket), or to the overflow bucket, and
// adds the duration to the sum. Each of those is a relaxed atomic add: no
// lock, no allocation. The sum is kept in whole nanoseconds, so it is exact
// and never drifts the way a floating-point sum would.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korvane::metrics {

// Bounds for request and provider-call latency: 5 ms to 60 s.
inline constexpr double kLatencyBounds[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
// Bounds for whole jobs: 100 ms to 30 min.
inline constexpr double kJobDurationBounds[] = {0.1, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 300, 600, 1800};

class Histogram {
 public:
  // `bounds_seconds` ascending and positive; the caller keeps them alive (the
  // constants above).
  explicit Histogram(std::span<const double> bounds_seconds);
  Histogram(const Histogram&) = delete;
  Histogram& operator=(const Histogram&) = delete;

  // A negative duration counts as zero.
  void Observe(std::chrono::nanoseconds duration);

  // What a scrape reads.
  struct Snapshot {
    std::vector<uint64_t> cumulative;  // per bound, then the overflow (+Inf): running totals
    uint64_t count = 0;
    double sum_seconds = 0;
  };
  Snapshot Read() const;
  std::span<const double> bounds() const { return bounds_; }

 private:
  std::span<const double> bounds_;
  std::vector<int64_t> bounds_ns_;
  std::unique_ptr<std::atomic<uint64_t>[]> buckets_;  // bounds_.size() + 1
  std::atomic<uint64_t> sum_ns_{0};
};

}  // namespace korvane::metrics
