// korvane-worker: the process that does the AI work of database mode. It
// claims rows of the jobs table, runs each with the same handler standalone
// mode uses, records the outcome in the row and publishes the live events to
// Redis, from where every API instance's relay delivers them.
//
// It claims only the job types it has handlers for, and records itself in
// the workers table while it runs (see pkg/queue/worker_registry.h). Without
// any AI provider it has no handler and refuses to start.
//
// Start-up failures are logged and end the process with status 1; SIGINT or
// SIGTERM stops it gracefully (status 0).
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "pkg/app/app.h"
#include "pkg/config/layer.h"
#include "pkg/context/context.h"
#include "pkg/database/migrations.h"
#include "pkg/database/pool.h"
#include "pkg/logging/logger.h"
#include "pkg/logging/throttled_log.h"
#include "pkg/queue/consumer.h"
#include "pkg/queue/db_queue.h"
#include "pkg/queue/job_notifier.h"
#include "pkg/realtime/buffered_publisher.h"
#include "pkg/realtime/counting_publisher.h"
#include "pkg/redis/client.h"
#include "services/korvane/cmd/worker/health.h"
#include "services/korvane/cmd/worker/settings.h"
#include "services/korvane/internal/assembly/fatal.h"
#include "services/korvane/internal/assembly/job_dependencies.h"
#include "services/korvane/internal/assembly/metrics.h"
#include "services/korvane/internal/assembly/repositories.h"
#include "services/korvane/internal/assembly/store.h"
#include "services/korvane/internal/config/config.h"
#include "services/korvane/internal/jobs/registry.h"
#include "services/korvane/migrations.h"

namespace korvane {
namespace {

constexpr const char* kWorkerName = "korvane-worker";

using assembly::Fatal;

// Blocks SIGINT and SIGTERM in every thread made from now on, so that only
// WaitForStopSignal receives them.
sigset_t BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

int Work() {
  const sigset_t stop_signals = BlockStopSignals();
  config::MustInit(config::Options{.app_name = kWorkerName});
  svcconfig::Config cfg = svcconfig::Load();
  const cmd::WorkerSettings settings = cmd::LoadWorkerSettings(config::DefaultLayer());
  // The process's records, as LOG_LEVEL and LOG_FORMAT ask; the worker's own
  // say so in their component.
  const logging::Logger process_logger = app::NewLogger(cfg, cfg.logging);
  logging::Logger logger = process_logger.WithComponent("worker");
  const Context root = Context::Background();
  // What this worker counts, served with its health answers.
  assembly::Metrics counts = assembly::NewMetrics();

  if (cfg.database.url.empty()) Fatal(logger, "DATABASE_URL must be set: the worker serves database mode", Error());
  if (cfg.redis_url.empty()) Fatal(logger, "REDIS_URL must be set: the worker's events travel through Redis", Error());

  auto store_setup = assembly::SetupStore(root, assembly::StoreSettingsFor(cfg), logger);
  if (!store_setup) Fatal(logger, store_setup.error().message, store_setup.error().cause);
  if (store_setup->kind == assembly::StoreKind::kMemory) {
    Fatal(logger,
          "the worker needs a store the API instances can read: set STORAGE_DIR (one machine) or GCS_BUCKET",
          Error());
  }

  auto outage_log = std::make_shared<logging::ThrottledLog>(logger, "database unavailable");
  Result<std::shared_ptr<database::Pool>> pool =
      database::Connect(root, cfg.database.url,
                        // Its connections are busy all the time: closing the idle ones beyond the
                        // idle limit only to open new ones would cost a connection set-up per job.
                        database::Options{.max_open_conns = cfg.database.max_open_conns,
                                          .max_idle_conns = std::max(cfg.database.max_idle_conns,
                                                                     cfg.database.max_open_conns),
                                          .conn_max_lifetime = cfg.database.conn_max_lifetime,
                                          .on_unavailable = [outage_log](const Error& err) { outage_log->Report(err); }});
  if (!pool) Fatal(logger, "failed to connect to database", pool.error());
  assembly::AddPoolMetrics(*counts.registry, *pool);
  if (Error err = (*pool)->Ping(root)) Fatal(logger, "database health check failed", err);
  logger.Info("connected to database", {{"url", (*pool)->URL()}});
  // The worker may come up before any API instance: it brings the schema it
  // writes to up to date itself (the runs take turns under one lock).
  if (Error err = database::RunMigrations(root, pool->get(), migrations::ServiceMigrations(), migrations::kDir,
                                         process_logger)) {
    Fatal(logger, "failed to run auth migrations", err);
  }
  if (Error err = database::RunMigrations(root, pool->get(), queue::Migrations(), queue::kMigrationsDir,
                                         process_logger)) {
    Fatal(logger, "failed to run queue migrations", err);
  }

  Result<redis::Address> address = redis::ParseURL(cfg.redis_url);
  if (!address) Fatal(logger, "failed to parse REDIS_URL", address.error());
  auto redis_client = std::make_shared<redis::Client>(*address);
  if (Error err = redis_client->Ping(root)) Fatal(logger, "failed to connect to Redis", err);
  logger.Info("connected to Redis");
  // Jobs never wait on Redis: their events queue here and go out over a
  // connection of the publisher's own, also after an outage.
  auto publisher = std::make_shared<realtime::BufferedPublisher>(
      *address, process_logger, realtime::BufferedPublisherOptions{.reconnects = counts.redis_reconnects});

  // The managers log as the worker; the handlers as the process.
  jobs::Dependencies deps = assembly::JobDependencies(root, cfg, *store_setup, logger, counts.providers);
  const assembly::Repositories repos = assembly::DatabaseRepositories(*pool);
  deps.publisher = std::make_shared<realtime::CountingPublisher>(publisher, counts.events);
  deps.logger = process_logger;
  deps.personas = repos.personas;
  deps.albums = repos.albums;
  queue::HandlerMap handlers = jobs::Handlers(deps);
  // Every job type needs an AI provider: a worker without one would only
  // hold a place in the fleet.
  if (handlers.empty()) {
    Fatal(logger,
          "no job handlers: the worker needs an AI provider, set LAOZHANG_API_KEY or GEMINI_API_KEY", Error());
  }
  std::vector<std::string> types;
  for (const auto& [type, handler] : handlers) types.push_back(type);
  logger.Info("job handlers ready", {{"types", fmt::format("{}", fmt::join(types, ","))}});

  const std::string worker_id = cmd::WorkerID();
  auto jobs = std::make_shared<queue::DBQueue>(*pool, process_logger, queue::DBQueueOptions{.metrics = counts.jobs});
  queue::Consumer consumer(jobs, std::move(handlers), process_logger,
                           queue::ConsumerOptions{.worker_id = worker_id,
                                                  .host = cmd::HostName(),
                                                  .registry = std::make_shared<queue::WorkerRegistry>(*pool),
                                                  .concurrency = settings.concurrency,
                                                  .heartbeat = settings.heartbeat,
                                                  .stale_after = settings.stale_after,
                                                  .poll_interval = settings.poll_interval,
                                                  .shutdown_grace = settings.shutdown_grace});
  // Idle claimers wake on every job the API instances announce.
  queue::JobNotifier notifier(*address, [&consumer] { consumer.Wake(); }, process_logger,
                              {.reconnects = counts.redis_reconnects});

  cmd::HealthListener health(settings.health_host, settings.health_port, *pool, redis_client, logger,
                             counts.registry);
  if (Error err = health.Start()) Fatal(logger, "failed to start health listener", err);

  consumer.Start();
  notifier.Start();
  logger.Info("worker started", {{"worker_id", worker_id},
                                 {"concurrency", static_cast<int64_t>(settings.concurrency)},
                                 {"health_host", settings.health_host},
                                 {"health_port", health.Port()}});

  int signal = 0;
  sigwait(&stop_signals, &signal);
  logger.Info("shutting down worker", {{"signal", signal}});
  notifier.Stop();
  consumer.Stop();
  // The last jobs' events still go out (within the publisher's flush time).
  publisher->Stop();
  health.Stop();
  (*pool)->Close();
  logger.Info("worker stopped");
  return 0;
}

}  // namespace
}  // namespace korvane

int main() { return korvane::Work(); }
