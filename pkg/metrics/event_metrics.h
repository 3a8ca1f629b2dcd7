// EventMetrics: live events through this process. "Published" counts the
// events this process's own code sent (to its hub or to Redis); "relayed"
// the events that came in from Redis for this instance's hub; "dropped" the
// events a stream could not take because its client fell too far behind
// (the stream is closed; one count per stream and event). The open streams
// are read from the hub when scraped.
#pragma once

#include <cstddef>
#include <functional>

#include "pkg/metrics/counter.h"
#include "pkg/metrics/registry.h"

namespace korvane::metrics {

struct EventMetrics {
  Counter published;
  Counter relayed;
  Counter dropped;
  // Streams open now; none: no series (a worker holds no streams). Set
  // before serving.
  std::function<size_t()> open_streams;

  void Collect(Families& out) const;
};

}  // namespace korvane::metrics
