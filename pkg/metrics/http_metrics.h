// HttpMetrics: requests by route pattern, method and status class, with a
// latency histogram per route.
//
// The series of every route are made up front (AddRoutes, before serving);
// counting a request then looks its route up in a table nobody changes any
// more, so the request path takes no lock and allocates nothing. The route
// is the pattern the router matched ("/api/korvane/media/{id}"), never the
// raw path; a request no route answered (404, 405, a refusal before
// routing) counts under route "unmatched". Methods outside the common seven
// count as "other", statuses by class ("2xx"); a stream's latency is the
// time until it started.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pkg/metrics/counter.h"
#include "pkg/metrics/histogram.h"
#include "pkg/metrics/registry.h"

namespace korvane::metrics {

inline constexpr std::string_view kUnmatchedRoute = "unmatched";

// The method labels: GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS, other.
inline constexpr size_t kMethodSlots = 8;
size_t MethodSlot(std::string_view method);
std::string_view MethodLabel(size_t slot);
// The status class labels 1xx..5xx; 0 (nothing set yet) counts as 200, and
// anything outside 100-599 as 5xx.
inline constexpr size_t kStatusClasses = 5;
size_t StatusClassSlot(int status);

class HttpMetrics {
 public:
  HttpMetrics();
  HttpMetrics(const HttpMetrics&) = delete;
  HttpMetrics& operator=(const HttpMetrics&) = delete;

  // Makes the series of each pattern not made yet. Not while serving.
  void AddRoutes(const std::vector<std::string>& patterns);

  // Counts one request; `route` empty or unknown counts as unmatched.
  void Observe(std::string_view route, std::string_view method, int status, std::chrono::nanoseconds latency);

  // korvane_http_requests_total{route,method,status} (the series seen so far)
  // and korvane_http_request_duration_seconds{route}.
  void Collect(Families& out) const;

 private:
  struct Route {
    explicit Route(std::string name) : pattern(std::move(name)) {}
    std::string pattern;
    std::array<std::array<Counter, kStatusClasses>, kMethodSlots> requests{};
    Histogram latency{kLatencyBounds};
  };

  std::vector<std::unique_ptr<Route>> routes_;  // unmatched first
  std::unordered_map<std::string_view, Route*> by_pattern_;
};

}  // namespace korvane::metrics
