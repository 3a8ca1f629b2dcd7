// Who hears of ended sessions and changed account records. Alone (standalone
// mode, or database mode without REDIS_URL): this instance, without a
// session cache. Database mode with REDIS_URL: every instance, through
// Redis, and each keeps a session cache fed by the notices.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "pkg/context/context.h"
#include "pkg/logging/logger.h"
#include "pkg/metrics/counter.h"
#include "pkg/realtime/hub.h"
#include "services/korvane/internal/port/session_announcer.h"
#include "services/korvane/internal/service/session_cache.h"

namespace korvane::cmd {

// The subscriber runs until the root context given to SetupSessionNotices
// is cancelled; destroying this joins it.
struct SessionNotices {
  std::shared_ptr<port::SessionAnnouncer> announcer;
  std::shared_ptr<service::SessionCache> cache;  // null without Redis
  std::thread subscriber;

  SessionNotices() = default;
  SessionNotices(SessionNotices&&) = default;
  SessionNotices& operator=(SessionNotices&&) = default;
  ~SessionNotices() {
    if (subscriber.joinable()) subscriber.join();
  }
};

// `redis_url` empty: this instance alone. Otherwise the URL must parse (the
// queue's set-up has checked it). The subscriber counts its reconnections
// in `reconnects` when given.
Result<SessionNotices> SetupSessionNotices(const Context& root, const std::string& redis_url,
                                           std::shared_ptr<realtime::SSEHub> hub, const logging::Logger& logger,
                                           std::shared_ptr<metrics::Counter> reconnects = nullptr);

}  // namespace korvane::cmd
