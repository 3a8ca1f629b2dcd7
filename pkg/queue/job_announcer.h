// JobAnnouncer: the producer side of the wake-up of idle workers. The queue
// calls Announce after every job row it inserted; a thread of the announcer's
// own then publishes on the Redis channel kJobsChannel, where every worker's
// JobNotifier listens.
//
// Announce never waits on Redis. Announcements made while one is being
// published fold into one more publish, which starts after the last of them,
// so no insert goes unannounced while Redis answers. When it does not, the
// workers' slow poll finds the rows; the outage and its end are logged once
// each.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "pkg/logging/logger.h"
#include "pkg/redis/address.h"
#include "pkg/redis/client.h"

namespace korvane::queue {

// The Redis channel that carries the announcements (the message is empty).
inline constexpr std::string_view kJobsChannel = "korvane:jobs";

class JobAnnouncer {
 public:
  // Starts the publishing thread, with a Redis connection of its own (so
  // announcements never queue behind other commands). The logger gains
  // component "job_announcer".
  JobAnnouncer(const redis::Address& address, logging::Logger logger);
  // Ends the thread; an announcement not yet published is dropped.
  ~JobAnnouncer();
  JobAnnouncer(const JobAnnouncer&) = delete;
  JobAnnouncer& operator=(const JobAnnouncer&) = delete;

  // A job row was inserted. Any thread; returns at once.
  void Announce();

 private:
  void Loop();

  redis::Client client_;
  logging::Logger logger_;
  std::mutex mu_;
  std::condition_variable wanted_;
  bool pending_ = false;  // guarded by mu_
  bool stop_ = false;     // guarded by mu_
  std::thread thread_;    // declared last: started once the rest exists
};

}  // namespace korvane::queue
