// RequestMetrics: counts every request it wraps in HttpMetrics, by the route
// pattern the router matched, the method and the status class, and times it
// until the handler returns (for a stream: until the stream started). One
// clock read on each side and a few relaxed atomic adds; no lock, no
// allocation.
#pragma once

#include <memory>

#include "pkg/http/http.h"
#include "pkg/metrics/http_metrics.h"

namespace korvane::middleware {

http::Middleware RequestMetrics(std::shared_ptr<metrics::HttpMetrics> metrics);

}  // namespace korvane::middleware
