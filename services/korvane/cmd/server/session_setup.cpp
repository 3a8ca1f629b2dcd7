/*
 * Picks the route of session notices by whether a Redis URL is given. Without one, a local
 * announcer on this process's hub is the whole set-up. With one, notices are announced through
 * Redis, and a subscriber thread passes those it receives to a local announcer that has both the
 * hub and the cache.
 */
#include "services/korvane/cmd/server/session_setup.h"

#include "pkg/redis/address.h"
#include "services/korvane/internal/adapter/redis/session_announcer.h"
#include "services/korvane/internal/service/local_session_announcer.h"

namespace korvane::cmd {

Result<SessionNotices> SetupSessionNotices(const Context& root, const std::string& redis_url,
                                           std::shared_ptr<realtime::SSEHub> hub, const logging::Logger& logger,
                                           std::shared_ptr<metrics::Counter> reconnects) {
  SessionNotices out;
  if (redis_url.empty()) {
    out.announcer = std::make_shared<service::LocalSessionAnnouncer>(std::move(hub), nullptr);
    return out;
  }
  Result<redis::Address> address = redis::ParseURL(redis_url);
  if (!address) return Fail(address.error());
  out.cache = std::make_shared<service::SessionCache>();
  auto local = std::make_shared<service::LocalSessionAnnouncer>(std::move(hub), out.cache);
  out.announcer = std::make_shared<adapter::redis::SessionAnnouncer>(*address, local, logger);
  // The thread holds its own copies, since it outlives this call; the inner lambdas refer to those
  // copies, not to this function's locals.
  out.subscriber = std::thread([root, address = *address, local, cache = out.cache, logger, reconnects] {
    Error err = adapter::redis::RunSessionSubscriber(
        root, address, [&](const domain::SessionNotice& notice) { local->Announce(notice); },
        [&](bool listening) { cache->SetListening(listening); }, logger, {.reconnects = reconnects});
    // Cancelling the root context is the normal end, so it is not logged.
    if (err && !errors::Is(err, errors::Canceled)) logger.Error("session notices stopped", {{"error", err}});
  });
  return out;
}

}  // namespace korvane::cmd
