// Latency of one endpoint under light, paced traffic, and percentiles, for
// the benchmarks' load clients.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string_view>
#include <vector>

namespace korvane::bench {

struct ProbeResult {
  std::vector<double> latencies_ms;  // of the answered requests, sorted
  int failures = 0;                  // requests without a 200 answer
};

// GETs `path` on one kept-alive connection to 127.0.0.1:`port` every
// `interval` for `duration` or until `stop`; a failed request reconnects.
// The probe shares the cores with the server under test, which a real client
// would not, so it asks the scheduler for short time slices: only the
// server's latency should count.
ProbeResult PacedGet(int port, std::string_view path, std::chrono::steady_clock::duration interval,
                     std::chrono::steady_clock::duration duration, const std::atomic<bool>* stop = nullptr);

// The p-quantile (0..1) of sorted values, nearest rank; T{} when empty.
template <class T>
T Percentile(const std::vector<T>& sorted, double p) {
  if (sorted.empty()) return T{};
  size_t index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace korvane::bench
