/*
 * Keeps a count per user under one mutex, so checking the limit and taking a place are a single
 * step; an entry goes when its count returns to zero.
 */
#include "pkg/realtime/stream_quota.h"

namespace korvane::realtime {

bool StreamQuota::Acquire(std::string_view user) {
  std::lock_guard lock(mu_);
  auto [it, inserted] = open_.try_emplace(std::string(user), 0);
  if (it->second >= max_per_user_) return false;
  ++it->second;
  return true;
}

void StreamQuota::Release(std::string_view user) {
  std::lock_guard lock(mu_);
  auto it = open_.find(std::string(user));
  if (it == open_.end()) return;
  if (--it->second == 0) open_.erase(it);
}

}  // namespace korvane::realtime
