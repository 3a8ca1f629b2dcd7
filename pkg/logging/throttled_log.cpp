/*
 * Counts failures under the lock but logs after releasing it, so a slow sink holds up no throttled
 * caller.
 */
#include "pkg/logging/throttled_log.h"

namespace korvane::logging {

void ThrottledLog::Report(const Error& cause) {
  int64_t occurrences = 0;
  {
    std::lock_guard lock(mu_);
    ++since_last_;
    const auto now = std::chrono::steady_clock::now();
    // A throttled call leaves its count in since_last_ for the next line.
    if (logged_ && now - last_logged_ < interval_) return;
    logged_ = true;
    last_logged_ = now;
    occurrences = std::exchange(since_last_, 0);
  }
  logger_.Error(message_, {{"error", cause}, {"occurrences", occurrences}});
}

}  // namespace korvane::logging
