/*
 * Publishes wake-ups from one background thread. Announce only sets a flag under the mutex and
 * signals; Loop clears the flag, then publishes with the mutex released, so producers can set it
 * again meanwhile.
 */
#include "pkg/queue/job_announcer.h"

namespace korvane::queue {

JobAnnouncer::JobAnnouncer(const redis::Address& address, logging::Logger logger)
    : client_(address), logger_(logger.WithComponent("job_announcer")), thread_([this] { Loop(); }) {}

JobAnnouncer::~JobAnnouncer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wanted_.notify_one();
  // Waits for a publish in progress, which runs under a context that nothing cancels.
  thread_.join();
}

void JobAnnouncer::Announce() {
  {
    std::lock_guard lock(mu_);
    // The thread has yet to clear the flag, so its coming publish covers this row too.
    if (pending_) return;
    pending_ = true;
  }
  wanted_.notify_one();
}

void JobAnnouncer::Loop() {
  bool failing = false;
  while (true) {
    {
      std::unique_lock lock(mu_);
      wanted_.wait(lock, [&] { return stop_ || pending_; });
      if (stop_) return;
      // Inserts announced from now on ask for another publish.
      pending_ = false;
    }
    Result<int64_t> listeners = client_.Publish(Context::Background(), kJobsChannel, "");
    // Logs only changes: fail, fail, success gives one warning and one info line.
    if (!listeners && !failing) {
      logger_.Warn("job announcements failing; idle workers find new jobs at their next poll",
                   {{"error", listeners.error()}});
    } else if (listeners && failing) {
      logger_.Info("job announcements delivered again");
    }
    failing = !listeners;
  }
}

}  // namespace korvane::queue
