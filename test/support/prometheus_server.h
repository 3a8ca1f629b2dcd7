// A throwaway Prometheus server for tests: Debian's binary on a free port of
// the loopback address, its configuration and its time-series data in a
// temporary folder, scraping the given targets every second. Stopped and
// removed on destruction; a test process that dies takes it along.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/errors/error.h"

namespace korvane::testsupport {

// Where promtool is, "" when the prometheus package is not installed.
std::string PromtoolBinary();

class PrometheusServer {
 public:
  // `targets`: "127.0.0.1:<port>" of each process to scrape at /metrics.
  static Result<std::unique_ptr<PrometheusServer>> Start(const std::vector<std::string>& targets);
  ~PrometheusServer();
  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;

  int port() const { return port_; }

  // The value of an instant query (PromQL) that yields one sample; nullopt
  // while it yields none. An error when the server refuses the query.
  Result<std::optional<double>> QueryOne(const std::string& promql) const;

 private:
  PrometheusServer() = default;
  Error Launch();

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace korvane::testsupport
