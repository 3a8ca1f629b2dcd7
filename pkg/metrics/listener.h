// MetricsListener: a plain HTTP listener of its own that answers GET
// /metrics with a registry's text, so that metrics are never served on the
// public listener by accident. Anything else answers 404 (405 for another
// method on /metrics). One I/O thread and two handler threads: scrapes are
// rare and cheap.
#pragma once

#include <memory>
#include <string>

#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/logging/logger.h"
#include "pkg/metrics/registry.h"

namespace korvane::http {
class Server;
}

namespace korvane::metrics {

inline constexpr std::string_view kMetricsPath = "/metrics";

// Answers a scrape of /metrics (GET or HEAD) with the registry's text; false
// for any other path, which the caller answers itself.
bool ServeMetrics(const Registry& registry, http::ResponseWriter& w, const http::Request& r);

class MetricsListener {
 public:
  // Port 0 picks a free port (see Port).
  MetricsListener(std::string host, int port, std::shared_ptr<const Registry> registry, logging::Logger logger);
  // Stop().
  ~MetricsListener();
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  // Binds and starts serving; a taken port gives an error that says so.
  Error Start();
  // The bound port once started.
  int Port() const;
  // Idempotent.
  void Stop();

 private:
  std::shared_ptr<const Registry> registry_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace korvane::metrics
