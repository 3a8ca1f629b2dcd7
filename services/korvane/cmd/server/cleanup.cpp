/*
 * Sleeps until the next tick, then runs the deletions one after another on the calling thread, and
 * returns when the wait reports cancellation. Each result is handled by itself, so a failed
 * deletion does not keep the later ones from running.
 */
#include "services/korvane/cmd/server/cleanup.h"

namespace korvane::cmd {

void RunCleanup(const Context& ctx, port::SessionRepository& sessions, port::AuthCodeRepository& codes,
                port::AttemptBudget& budgets, const logging::Logger& logger, std::chrono::nanoseconds interval,
                const Purge& jobs) {
  auto next_tick = Context::Clock::now() + interval;
  while (!ctx.WaitFor(next_tick - Context::Clock::now())) {
    // Like a ticker, a purge that overruns the interval drops the missed ticks.
    next_tick += interval;
    // With a one-hour interval, a purge lasting from 1:00 to 3:30 leaves next_tick at 2:00; the
    // following pass adds an hour, finds 3:00 already past and sets 4:30.
    if (auto now = Context::Clock::now(); next_tick < now) next_tick = now + interval;

    if (Result<int64_t> removed = sessions.DeleteExpired(ctx); !removed) {
      logger.Warn("failed to cleanup expired sessions", {{"error", removed.error()}});
    } else if (*removed > 0) {
      logger.Info("cleaned up expired sessions", {{"count", *removed}});
    }

    if (Result<int64_t> removed = codes.DeleteExpired(ctx); !removed) {
      logger.Warn("failed to cleanup expired auth codes", {{"error", removed.error()}});
    } else if (*removed > 0) {
      logger.Info("cleaned up expired auth codes", {{"count", *removed}});
    }

    // Nothing to report when it works: run-out attempts are no event.
    if (Result<int64_t> removed = budgets.DeleteExpired(ctx); !removed) {
      logger.Warn("failed to cleanup expired attempt budgets", {{"error", removed.error()}});
    }

    // Calling an empty std::function would throw, so this step must stay last or lose its
    // continue.
    if (!jobs) continue;
    if (Result<int64_t> removed = jobs(ctx); !removed) {
      logger.Warn("failed to cleanup expired jobs", {{"error", removed.error()}});
    } else if (*removed > 0) {
      logger.Info("cleaned up expired jobs", {{"count", *removed}});
    }
  }
}

}  // namespace korvane::cmd
