// JobNotifier: wakes idle workers when a job row is inserted. It holds one
// PostgreSQL connection of its own that LISTENs on kJobsChannel (the jobs
// table's insert trigger NOTIFYs it) and calls `on_job` for every
// notification. A lost connection is opened again after a short pause; the
// consumer's slow poll covers the gap.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/logging/logger.h"

namespace korvane::queue {

// The channel the insert trigger notifies.
inline constexpr std::string_view kJobsChannel = "korvane_jobs";

class JobNotifier {
 public:
  JobNotifier(std::string database_url, std::function<void()> on_job, logging::Logger logger);
  // Stop().
  ~JobNotifier();
  JobNotifier(const JobNotifier&) = delete;
  JobNotifier& operator=(const JobNotifier&) = delete;

  void Start();
  // Ends the listening thread (within about half a second) and joins it.
  void Stop();

 private:
  void Loop();

  const std::string url_;
  const std::function<void()> on_job_;
  logging::Logger logger_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace korvane::queue
