// JobNotifier: wakes an idle worker when a job is announced (see
// JobAnnouncer). It subscribes to kJobsChannel on a Redis connection of its
// own, on a thread of its own, and calls `on_job` for every announcement and
// after every (re)subscription: announcements made while nobody listened are
// lost, so the first claim after subscribing finds their rows. While Redis is
// away it retries with back-off and the consumer's slow poll covers the gap.
#pragma once

#include <functional>
#include <thread>

#include "pkg/context/context.h"
#include "pkg/logging/logger.h"
#include "pkg/queue/job_announcer.h"
#include "pkg/redis/address.h"
#include "pkg/redis/subscription.h"

namespace korvane::queue {

class JobNotifier {
 public:
  // The logger gains component "job_notifier".
  JobNotifier(redis::Address address, std::function<void()> on_job, logging::Logger logger,
              redis::SubscriptionOptions options = {});
  // Stop().
  ~JobNotifier();
  JobNotifier(const JobNotifier&) = delete;
  JobNotifier& operator=(const JobNotifier&) = delete;

  void Start();
  // Ends the subscription (at once, also while Redis is down) and joins.
  void Stop();

 private:
  void Loop();

  const redis::Address address_;
  const std::function<void()> on_job_;
  logging::Logger logger_;
  const redis::SubscriptionOptions options_;
  Context ctx_;
  CancelFunc cancel_;
  std::thread thread_;
};

}  // namespace korvane::queue
