// The background purge of expired sessions, one-time codes and attempts, and
// in database mode of finished jobs past their retention.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "pkg/context/context.h"
#include "pkg/logging/logger.h"
#include "services/korvane/internal/port/attempt_budget.h"
#include "services/korvane/internal/port/auth_code_repository.h"
#include "services/korvane/internal/port/session_repository.h"

namespace korvane::cmd {

inline constexpr std::chrono::hours kCleanupInterval{1};

// Deletes what has expired and returns how many records went.
using Purge = std::function<Result<int64_t>(const Context&)>;

// Purges expired sessions, then expired codes, then run-out attempts, then
// (when `jobs` is set) expired jobs, once per interval (the first purge one
// interval after the start) until ctx is cancelled. Failures are logged as
// warnings and never end the task. Blocks: run it on its own thread.
void RunCleanup(const Context& ctx, port::SessionRepository& sessions, port::AuthCodeRepository& codes,
                port::AttemptBudget& budgets, const logging::Logger& logger,
                std::chrono::nanoseconds interval = kCleanupInterval, const Purge& jobs = {});

}  // namespace korvane::cmd
