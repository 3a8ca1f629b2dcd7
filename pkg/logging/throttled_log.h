// ThrottledLog: one log line for a failure that repeats (a dependency that
// does not answer): the first occurrence is logged at once, later ones at
// most once per interval, each line with the number of occurrences since the
// previous one. Thread-safe; Report never blocks on anything but a short lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"

namespace korvane::logging {

inline constexpr std::chrono::seconds kDefaultThrottleInterval{10};

class ThrottledLog {
 public:
  // Logs `message` at error level with "error" (the cause) and
  // "occurrences".
  ThrottledLog(Logger logger, std::string message,
               std::chrono::steady_clock::duration interval = kDefaultThrottleInterval)
      : logger_(std::move(logger)), message_(std::move(message)), interval_(interval) {}

  void Report(const Error& cause);

 private:
  Logger logger_;
  const std::string message_;
  const std::chrono::steady_clock::duration interval_;
  std::mutex mu_;
  bool logged_ = false;                                // guarded by mu_
  std::chrono::steady_clock::time_point last_logged_;  // guarded by mu_
  int64_t since_last_ = 0;                             // guarded by mu_
};

}  // namespace korvane::logging
