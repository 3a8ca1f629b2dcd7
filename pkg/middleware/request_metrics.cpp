/*
 * Wraps a handler so that its route, method, status and elapsed time are reported once it returns.
 */
#include "pkg/middleware/request_metrics.h"

#include <chrono>
#include <utility>

namespace korvane::middleware {

http::Middleware RequestMetrics(std::shared_ptr<metrics::HttpMetrics> metrics) {
  return [metrics = std::move(metrics)](http::Handler next) -> http::Handler {
    return [metrics, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      const auto start = std::chrono::steady_clock::now();
      next(w, r);
      // Read after next returns, because route_pattern and the status can change while it runs.
      metrics->Observe(r.route_pattern, r.method, w.Status(), std::chrono::steady_clock::now() - start);
    };
  };
}

}  // namespace korvane::middleware
