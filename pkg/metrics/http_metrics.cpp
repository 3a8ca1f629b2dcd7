/*
 * Reduces each request to a cell in its route's grid of counters plus one latency observation, and
 * writes the non-zero cells out on a scrape. Method and status become grid indexes first, so a
 * request cannot introduce a new label value. AddRoutes changes the vector and map that Observe
 * and Collect read without a lock, so it has to finish before either runs alongside it.
 */
#include "pkg/metrics/http_metrics.h"

#include <fmt/format.h>

namespace korvane::metrics {
namespace {

constexpr std::array<std::string_view, kMethodSlots> kMethods = {"GET",    "HEAD",    "POST", "PUT",
                                                                 "PATCH",  "DELETE",  "OPTIONS", "other"};
constexpr std::array<std::string_view, kStatusClasses> kClasses = {"1xx", "2xx", "3xx", "4xx", "5xx"};

}  // namespace

size_t MethodSlot(std::string_view method) {
  // The last slot is left out of the search because it is the fallback. The comparison is exact,
  // so "get" in lower case ends up in "other".
  for (size_t i = 0; i + 1 < kMethodSlots; ++i) {
    if (kMethods[i] == method) return i;
  }
  return kMethodSlots - 1;
}

std::string_view MethodLabel(size_t slot) { return kMethods[slot < kMethodSlots ? slot : kMethodSlots - 1]; }

size_t StatusClassSlot(int status) {
  if (status == 0) return 1;
  // Must come before the division: 600 would give 600 / 100 - 1 = 5, one past the last class. In
  // range, 404 gives 4 - 1 = 3, which is "4xx".
  if (status < 100 || status > 599) return kStatusClasses - 1;
  return static_cast<size_t>(status / 100 - 1);
}

// The fallback goes into routes_ but not into by_pattern_; Observe relies on it being at the
// front.
HttpMetrics::HttpMetrics() { routes_.push_back(std::make_unique<Route>(std::string(kUnmatchedRoute))); }

void HttpMetrics::AddRoutes(const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    if (pattern.empty() || by_pattern_.contains(pattern)) continue;
    Route* route = routes_.emplace_back(std::make_unique<Route>(pattern)).get();
    // The key is a view of the string inside the heap-held Route, so it stays valid when routes_
    // grows and when the caller's patterns are gone.
    by_pattern_.emplace(route->pattern, route);
  }
}

void HttpMetrics::Observe(std::string_view route, std::string_view method, int status,
                          std::chrono::nanoseconds latency) {
  Route* series = routes_.front().get();
  if (!route.empty()) {
    if (auto it = by_pattern_.find(route); it != by_pattern_.end()) series = it->second;
  }
  series->requests[MethodSlot(method)][StatusClassSlot(status)].Inc();
  series->latency.Observe(latency);
}

void HttpMetrics::Collect(Families& out) const {
  Family& requests = out.Add("korvane_http_requests_total",
                             "HTTP requests answered, by route pattern, method and status class.",
                             prometheus::MetricType::Counter);
  Family& latency = out.Add("korvane_http_request_duration_seconds",
                            "Time from a request's arrival to its answer (to the start, for a stream), by route.",
                            prometheus::MetricType::Histogram);
  for (const auto& route : routes_) {
    bool seen = false;
    for (size_t m = 0; m < kMethodSlots; ++m) {
      for (size_t c = 0; c < kStatusClasses; ++c) {
        const uint64_t n = route->requests[m][c].Value();
        if (n == 0) continue;
        seen = true;
        Families::AddValue(requests,
                           {{"method", std::string(kMethods[m])},
                            {"route", route->pattern},
                            {"status", std::string(kClasses[c])}},
                           static_cast<double>(n));
      }
    }
    // A route without requests writes no histogram either.
    if (seen) Families::AddHistogram(latency, {{"route", route->pattern}}, route->latency);
  }
}

}  // namespace korvane::metrics
