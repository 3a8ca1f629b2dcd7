// The deadline of a connection's current read or write: one timer per
// connection, which closes the socket once the deadline has passed.
#include <algorithm>

#include "pkg/http/internal/connection.h"

namespace korvane::http::internal {

// Moving a deadline later costs nothing: the timer is armed at most one
// timer_granularity ahead and re-checks the deadline when it fires. Only a
// deadline earlier than the armed time re-arms it.
void Connection::SetDeadline(Clock::time_point deadline) {
  deadline_ = deadline;
  if (deadline == Clock::time_point::max()) return;
  if (timer_armed_ && armed_at_ <= deadline) return;
  Clock::time_point at = deadline;
  if (state_.timer_granularity > Clock::duration::zero()) {
    at = std::min(deadline, Clock::now() + state_.timer_granularity);
  }
  ArmTimer(at);
}

void Connection::ArmTimer(Clock::time_point at) {
  timer_armed_ = true;
  armed_at_ = at;
  const uint64_t generation = ++timer_generation_;
  deadline_timer_.expires_at(at);
  deadline_timer_.async_wait(
      [self = shared_from_this(), generation](const error_code&) { self->OnTimer(generation); });
}

void Connection::OnTimer(uint64_t generation) {
  if (generation != timer_generation_) return;  // re-armed since
  timer_armed_ = false;
  if (closed_ || deadline_ == Clock::time_point::max()) return;
  const Clock::time_point now = Clock::now();
  if (now >= deadline_) {
    closed_ = true;
    CloseSocket();
    return;
  }
  Clock::time_point at = deadline_;
  if (state_.timer_granularity > Clock::duration::zero()) at = std::min(deadline_, now + state_.timer_granularity);
  ArmTimer(at);
}

}  // namespace korvane::http::internal
