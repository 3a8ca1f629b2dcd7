/*
 * Keeps, per key, the times at which counted attempts stop counting, and drops run-out ones before
 * deciding on a new one. A refund takes back the newest entry, and the purge sweeps all keys, so
 * the map under the one lock stays small.
 */
#include "services/korvane/internal/adapter/memory/attempt_budget.h"

#include <algorithm>
#include <utility>

namespace korvane::adapter::memory {
namespace {

// Removes the run-out times at or before `now`; returns how many.
size_t DropRunOut(std::vector<domain::Time>& times, domain::Time now) {
  return std::erase_if(times, [now](domain::Time until) { return until <= now; });
}

}  // namespace

Result<bool> AttemptBudget::Take(const Context&, std::string_view key, int limit, std::chrono::seconds window) {
  domain::Time now = clock_();
  std::lock_guard lock(mu_);
  auto it = attempts_.find(key);
  if (it == attempts_.end()) it = attempts_.emplace(std::string(key), std::vector<domain::Time>()).first;
  DropRunOut(it->second, now);
  // A refused attempt is not recorded, so retrying doesn't prolong the wait. With limit 2 and a
  // window of 60 s, attempts at 0 and 10 pass, 30 is refused, and 60 passes because the first has
  // just run out.
  if (std::cmp_greater_equal(it->second.size(), limit)) return false;
  it->second.push_back(now + window);
  return true;
}

Error AttemptBudget::Refund(const Context&, std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = attempts_.find(key);
  if (it == attempts_.end()) return {};
  if (!it->second.empty()) it->second.pop_back();
  if (it->second.empty()) attempts_.erase(it);
  return {};
}

Result<int64_t> AttemptBudget::DeleteExpired(const Context&) {
  domain::Time now = clock_();
  std::lock_guard lock(mu_);
  int64_t removed = 0;
  for (auto it = attempts_.begin(); it != attempts_.end();) {
    removed += static_cast<int64_t>(DropRunOut(it->second, now));
    it = it->second.empty() ? attempts_.erase(it) : std::next(it);
  }
  return removed;
}

}  // namespace korvane::adapter::memory
