/*
 * Decides per client whether a request fits the window: expired times are pruned first, then the
 * rest are counted, and an allowed request is appended.
 */
#include "pkg/middleware/sliding_window_log.h"

#include <algorithm>

namespace korvane::middleware {
namespace {

// Removes the leading times at or before `cutoff`.
void DropExpired(std::vector<SlidingWindowLog::Clock::time_point>& times, SlidingWindowLog::Clock::time_point cutoff) {
  // Stopping at the first later time relies on the list being in ascending order.
  const auto first_kept = std::find_if(times.begin(), times.end(), [&](auto t) { return t > cutoff; });
  times.erase(times.begin(), first_kept);
}

}  // namespace

bool SlidingWindowLog::Allow(std::string_view client, Clock::time_point now) {
  const Clock::time_point cutoff = now - window_;
  std::lock_guard lock(mu_);
  auto it = entries_.find(client);
  if (it == entries_.end()) it = entries_.emplace(std::string(client), std::vector<Clock::time_point>()).first;
  std::vector<Clock::time_point>& times = it->second;
  DropExpired(times, cutoff);
  // With 2 requests per 10 s and hits at 0 s and 4 s, a call at 9 s is refused; at 10 s the cutoff
  // reaches 0 s, that hit is dropped and the call passes.
  if (static_cast<long>(times.size()) >= requests_) return false;
  times.push_back(now);
  return true;
}

void SlidingWindowLog::Sweep(Clock::time_point now) {
  const Clock::time_point cutoff = now - window_;
  std::lock_guard lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    DropExpired(it->second, cutoff);
    if (it->second.empty()) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t SlidingWindowLog::ClientCount() const {
  std::lock_guard lock(mu_);
  // An entry can be empty when requests_ is 0 or less: Allow creates it, then refuses.
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e.second.empty(); }));
}

}  // namespace korvane::middleware
