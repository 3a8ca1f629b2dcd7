#include "services/korvane/cmd/server/db_queue_setup.h"

#include "pkg/database/migrations.h"
#include "pkg/queue/job_announcer.h"
#include "pkg/realtime/buffered_publisher.h"
#include "pkg/redis/client.h"

namespace korvane::cmd {

std::expected<DBQueueSetup, SetupFailure> SetupDBQueue(const Context& root, const std::string& redis_url,
                                                       std::shared_ptr<database::Pool> pool,
                                                       std::shared_ptr<realtime::SSEHub> hub,
                                                       const logging::Logger& logger,
                                                       queue::DBQueueOptions queue_options,
                                                       realtime::RelayOptions relay_options) {
  if (Error err = database::RunMigrations(root, pool.get(), queue::Migrations(), queue::kMigrationsDir)) {
    return std::unexpected(SetupFailure{"failed to run queue migrations", err});
  }
  logger.Info("queue migrations complete");

  // A job that no live worker of ours handles is refused at once (a 503)
  // instead of waiting for nobody.
  if (!queue_options.fleet) {
    queue_options.fleet =
        std::make_shared<queue::WorkerFleet>(std::make_shared<queue::WorkerRegistry>(pool), logger);
  }
  DBQueueSetup setup;
  if (redis_url.empty()) {
    logger.Warn("REDIS_URL not set — SSE events from worker will not be delivered");
    setup.queue = std::make_shared<queue::DBQueue>(pool, logger, std::move(queue_options));
    return setup;
  }
  Result<redis::Address> address = redis::ParseURL(redis_url);
  if (!address) return std::unexpected(SetupFailure{"failed to parse REDIS_URL", address.error()});
  auto client = std::make_shared<redis::Client>(*address);
  if (Error err = client->Ping(root)) return std::unexpected(SetupFailure{"failed to connect to Redis", err});
  logger.Info("connected to Redis");
  // Idle workers hear of every new row at once; the queue keeps the
  // announcer alive as long as anyone can enqueue.
  auto announcer = std::make_shared<queue::JobAnnouncer>(*address, logger);
  queue_options.on_enqueued = [announcer] { announcer->Announce(); };
  setup.queue = std::make_shared<queue::DBQueue>(pool, logger, std::move(queue_options));
  // The endpoints' own events (chat) never wait on Redis.
  setup.publisher = std::make_shared<realtime::BufferedPublisher>(
      *address, logger, realtime::BufferedPublisherOptions{.reconnects = relay_options.reconnects});
  setup.relay = std::thread([root, address = *address, hub, logger, relay_options] {
    Error err = realtime::RunSSESubscriber(root, address, *hub, logger, relay_options);
    // Cancellation is the normal end; anything else is worth a line.
    if (err && !errors::Is(err, errors::Canceled)) logger.Error("SSE Redis subscriber stopped", {{"error", err}});
  });
  return setup;
}

}  // namespace korvane::cmd
