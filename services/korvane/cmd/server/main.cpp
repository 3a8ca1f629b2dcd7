// korvane: start-up, wiring and shutdown of the service.
//
// Either prints an API description and stops (-export-openapi for the published
// one, -export-openapi-full for the complete one), or
// assembles the service for standalone or database mode and runs the HTTP
// server until SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/app/app.h"
#include "pkg/config/layer.h"
#include "pkg/context/context.h"
#include "pkg/database/migrations.h"
#include "pkg/database/pool.h"
#include "pkg/logging/logger.h"
#include "pkg/logging/throttled_log.h"
#include "pkg/metrics/http_metrics.h"
#include "pkg/metrics/listener.h"
#include "pkg/queue/depth_cache.h"
#include "pkg/queue/memory_queue.h"
#include "pkg/realtime/counting_publisher.h"
#include "pkg/realtime/hub.h"
#include "pkg/realtime/local_publisher.h"
#include "pkg/redis/address.h"
#include "services/korvane/cmd/server/cleanup.h"
#include "services/korvane/cmd/server/db_queue_setup.h"
#include "services/korvane/cmd/server/email_setup.h"
#include "services/korvane/cmd/server/flags.h"
#include "services/korvane/cmd/server/session_setup.h"
#include "services/korvane/internal/adapter/memory/example_repository.h"
#include "services/korvane/internal/adapter/memory/stream_ticket_store.h"
#include "services/korvane/internal/adapter/redis/stream_ticket_store.h"
#include "services/korvane/internal/api/openapi/full_spec.h"
#include "services/korvane/internal/api/openapi/service_spec.h"
#include "services/korvane/internal/api/routes.h"
#include "services/korvane/internal/assembly/fatal.h"
#include "services/korvane/internal/assembly/job_dependencies.h"
#include "services/korvane/internal/assembly/metrics.h"
#include "services/korvane/internal/assembly/repositories.h"
#include "services/korvane/internal/assembly/store.h"
#include "services/korvane/internal/config/config.h"
#include "services/korvane/internal/jobs/payloads.h"
#include "services/korvane/internal/jobs/registry.h"
#include "services/korvane/internal/service/auth_service.h"
#include "services/korvane/internal/service/persona_service.h"
#include "services/korvane/internal/service/stream_tickets.h"
#include "services/korvane/migrations.h"

namespace korvane {
namespace {

constexpr const char* kServiceName = "korvane";
constexpr int kDefaultPort = 8001;

using assembly::Fatal;

// Database mode: connects, checks and migrates the database. Each failure
// ends the process.
std::shared_ptr<database::Pool> ConnectDatabase(const Context& root, const config::DatabaseConfig& settings,
                                                const logging::Logger& logger) {
  // An outage fails many requests at once: its cause is logged once per
  // interval, and each request answers 503.
  auto outage_log = std::make_shared<logging::ThrottledLog>(logger, "database unavailable");
  Result<std::shared_ptr<database::Pool>> pool =
      database::Connect(root, settings.url,
                        database::Options{.max_open_conns = settings.max_open_conns,
                                          .max_idle_conns = settings.max_idle_conns,
                                          .conn_max_lifetime = settings.conn_max_lifetime,
                                          .on_unavailable = [outage_log](const Error& err) { outage_log->Report(err); }});
  if (!pool) Fatal(logger, "failed to connect to database", pool.error());
  logger.Info("connected to database", {{"url", (*pool)->URL()}});
  if (Error err = (*pool)->Ping(root)) Fatal(logger, "database health check failed", err);
  logger.Info("database health check passed");
  if (Error err = database::RunMigrations(root, pool->get(), migrations::ServiceMigrations(), migrations::kDir)) {
    Fatal(logger, "failed to run auth migrations", err);
  }
  logger.Info("auth migrations complete");
  return *pool;
}

int Serve() {
  // The only read of the configuration: everything below gets its part of cfg.
  config::MustInit(config::Options{.app_name = kServiceName, .default_port = kDefaultPort});
  const svcconfig::Config cfg = svcconfig::Load();
  logging::Logger logger = logging::Default();
  auto [root, cancel_root] = WithCancel(Context::Background());
  // What this instance counts, served on a listener of its own.
  Result<std::optional<svcconfig::ListenAddress>> metrics_address = svcconfig::MetricsAddress(cfg);
  if (!metrics_address) Fatal(logger, "invalid metrics address", metrics_address.error());
  assembly::Metrics counts = assembly::NewMetrics();
  auto http_metrics = std::make_shared<metrics::HttpMetrics>();
  counts.registry->Add([http_metrics](metrics::Families& f) { http_metrics->Collect(f); });
  // The live event streams, shared by the event endpoint and every sender.
  auto hub = std::make_shared<realtime::SSEHub>(
      logger, realtime::HubOptions{.max_streams_per_user = static_cast<size_t>(cfg.max_streams_per_user),
                                   .metrics = counts.events});
  counts.events->open_streams = [weak = std::weak_ptr<realtime::SSEHub>(hub)] {
    const auto alive = weak.lock();
    return alive ? alive->OpenStreams() : size_t{0};
  };

  // The object store: a Cloud Storage bucket, a folder on this machine, or memory.
  const bool database_mode = !cfg.database.url.empty();
  assembly::StoreSettings store_settings = assembly::StoreSettingsFor(cfg);
  store_settings.database_mode = database_mode;
  auto store_setup = assembly::SetupStore(root, store_settings, logger);
  if (!store_setup) Fatal(logger, store_setup.error().message, store_setup.error().cause);
  std::shared_ptr<storage::Store> store = store_setup->store;

  auto example_repo = std::make_shared<adapter::memory::ExampleRepository>(static_cast<size_t>(cfg.examples_max));

  // Live events from the job handlers and the endpoints go to the hub (in
  // database mode with Redis: through Redis, to every instance's hub).
  // The publisher counts what this process publishes, whatever carries it.
  std::shared_ptr<realtime::EventPublisher> publisher =
      std::make_shared<realtime::CountingPublisher>(std::make_shared<realtime::LocalPublisher>(hub), counts.events);
  std::shared_ptr<queue::MemoryQueue> job_queue;
  std::shared_ptr<queue::Producer> producer;
  std::shared_ptr<queue::JobReader> job_reader;
  std::shared_ptr<database::Pool> pool;
  cmd::DBQueueSetup db_queue;  // declared before the server: its relay stops after it

  assembly::Repositories repos;
  if (database_mode) {
    pool = ConnectDatabase(root, cfg.database, logger);
    repos = assembly::DatabaseRepositories(pool);
    auto setup = cmd::SetupDBQueue(
        root, cfg.redis_url, pool, hub, logger,
        {.unfinished_cap = jobs::UnfinishedCap(), .retention = cfg.job_retention, .metrics = counts.jobs},
        {.reconnects = counts.redis_reconnects});
    if (!setup) Fatal(logger, setup.error().message, setup.error().cause);
    db_queue = std::move(*setup);
    assembly::AddPoolMetrics(*counts.registry, pool);
    // Every instance reports the depth; the table is read at most every few
    // seconds however often it is scraped.
    auto depth = std::make_shared<queue::DepthCache>(db_queue.queue);
    counts.jobs->SetDepthSource([depth] { return depth->Read(); });
    producer = db_queue.queue;
    job_reader = db_queue.queue;
    if (db_queue.publisher) publisher = std::make_shared<realtime::CountingPublisher>(db_queue.publisher, counts.events);
  } else {
    logger.Info("DATABASE_URL not set — running in standalone mode (in-memory queue + in-process AI)");
    Result<assembly::Repositories> standalone = assembly::StandaloneRepositories(cfg);
    if (!standalone) Fatal(logger, "failed to seed users", standalone.error());
    repos = std::move(*standalone);
    jobs::Dependencies job_deps = assembly::JobDependencies(root, cfg, *store_setup, logger, counts.providers);
    job_deps.publisher = publisher;
    job_deps.personas = repos.personas;
    job_deps.albums = repos.albums;
    // Jobs run in this process, each user's unfinished ones capped; a type
    // without handler is refused at enqueue.
    job_queue = std::make_shared<queue::MemoryQueue>(
        root, logger,
        queue::MemoryQueueOptions{.max_running = static_cast<size_t>(cfg.job_max_running),
                                  .unfinished_cap = jobs::UnfinishedCap(),
                                  .retention = cfg.job_retention,
                                  .metrics = counts.jobs});
    for (auto& [type, handler] : jobs::Handlers(job_deps)) job_queue->RegisterHandler(type, std::move(handler));
    counts.jobs->SetDepthSource(
        [weak = std::weak_ptr<queue::MemoryQueue>(job_queue)]() -> std::optional<std::vector<metrics::QueueDepthRow>> {
          const auto alive = weak.lock();
          if (!alive) return std::nullopt;
          return alive->Depth();
        });
    producer = job_queue;
    job_reader = job_queue;
  }

  if (cfg.jwt_secret.empty()) Fatal(logger, "JWT_SECRET must be set (even in development)", Error());
  // Development included: a short key is guessed offline from any one token.
  if (cfg.jwt_secret.size() < svcconfig::kMinJWTSecretBytes) {
    Fatal(logger, "JWT_SECRET must be at least 32 bytes", Error());
  }
  Result<netaddr::PrefixSet> trusted_proxies = svcconfig::TrustedProxies(cfg);
  if (!trusted_proxies) Fatal(logger, "invalid trusted proxies", trusted_proxies.error());

  // E-mail: the templates are compiled in; the sender is the notification
  // service when it is configured, else the log.
  Result<std::shared_ptr<const email::Renderer>> renderer = cmd::LoadEmailRenderer(cfg, logger);
  if (!renderer) Fatal(logger, "failed to load email templates", renderer.error());
  Result<std::shared_ptr<port::EmailSender>> email_sender = cmd::ChooseEmailSender(cfg, *renderer, logger);
  if (!email_sender) Fatal(logger, "failed to create notify client", email_sender.error());

  // Ended sessions close their streams on every instance; with Redis each
  // instance also keeps a session cache fed by the same notices.
  Result<cmd::SessionNotices> notices =
      cmd::SetupSessionNotices(root, database_mode ? cfg.redis_url : std::string(), hub, logger,
                               counts.redis_reconnects);
  if (!notices) Fatal(logger, "failed to parse REDIS_URL", notices.error());
  auto auth_service = std::make_shared<service::AuthService>(
      repos.users, repos.sessions, repos.credentials, repos.codes, repos.budgets, *email_sender,
      cfg.registration_enabled, cfg.jwt_secret, logger,
      service::AuthServiceOptions{.hasher = std::make_shared<const auth::PasswordHasher>(),
                                  .announcer = notices->announcer,
                                  .cache = notices->cache});

  // Stream tickets: in Redis when the instances share one (a ticket made on
  // one instance opens a stream on any), else in this process.
  std::shared_ptr<port::StreamTicketStore> ticket_store = std::make_shared<adapter::memory::StreamTicketStore>();
  if (database_mode && !cfg.redis_url.empty()) {
    Result<redis::Address> address = redis::ParseURL(cfg.redis_url);
    if (!address) Fatal(logger, "failed to parse REDIS_URL", address.error());
    ticket_store = std::make_shared<adapter::redis::StreamTicketStore>(*address);
  }
  auto stream_tickets = std::make_shared<const service::StreamTickets>(ticket_store);

  auto example_service = std::make_shared<service::ExampleService>(example_repo, logger);
  auto album_service = std::make_shared<service::AlbumService>(repos.albums, producer, logger, job_reader);
  auto persona_service = std::make_shared<const service::PersonaService>(repos.personas, producer, publisher, logger);

  app::App server(kServiceName,
                  app::Settings{.app = cfg,
                                .server = cfg.server,
                                .logging = cfg.logging,
                                .max_body_bytes = cfg.max_body_bytes},
                  {app::WithMetrics(http_metrics)});

  Error routes = api::RegisterRoutes(server, api::Dependencies{
                                                 .example_service = example_service,
                                                 .auth_service = auth_service,
                                                 .album_service = album_service,
                                                 .persona_service = persona_service,
                                                 .store = store,
                                                 .media_repo = repos.media,
                                                 .hub = hub,
                                                 .producer = producer,
                                                 .job_reader = job_reader,
                                                 .publisher = publisher,
                                                 .email_renderer = *renderer,
                                                 .stream_tickets = stream_tickets,
                                                 .serve_storage = store_setup->serve,
                                                 .storage_reads_body = store_setup->reads_body,
                                                 .settings = {.jwt_secret = cfg.jwt_secret,
                                                              .auth_enabled = cfg.auth_enabled,
                                                              .development = cfg.IsDevelopment(),
                                                              .accounts_in_memory = !database_mode,
                                                              .trusted_proxies = std::move(*trusted_proxies),
                                                              .generation_rate_limit = cfg.generation_rate_limit},
                                             });
  if (routes) Fatal(logger, "failed to register routes", routes);

  // The in-memory queue forgets its finished jobs itself; the jobs table is
  // purged with the rest.
  cmd::Purge purge_jobs;
  if (db_queue.queue) purge_jobs = [jobs = db_queue.queue](const Context& ctx) { return jobs->DeleteExpired(ctx); };
  std::thread cleanup([&, ctx = root] {
    cmd::RunCleanup(ctx, *repos.sessions, *repos.codes, *repos.budgets, logger, cmd::kCleanupInterval, purge_jobs);
  });

  std::unique_ptr<metrics::MetricsListener> metrics_listener;
  if (*metrics_address) {
    metrics_listener = std::make_unique<metrics::MetricsListener>((*metrics_address)->host, (*metrics_address)->port,
                                                                  counts.registry, logger);
    if (Error err = metrics_listener->Start()) Fatal(logger, "failed to start metrics listener", err);
    logger.Info("metrics listener started",
                {{"address", fmt::format("{}:{}", (*metrics_address)->host, metrics_listener->Port())}});
  } else {
    logger.Info("metrics listener off (METRICS_ADDR is empty)");
  }

  Error run_error = server.Run();
  if (metrics_listener) metrics_listener->Stop();
  cancel_root();
  // Running jobs have seen the cancellation; wait for them to return.
  if (job_queue) job_queue->Shutdown();
  cleanup.join();
  return run_error ? 1 : 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and the
  // server alone receives the termination signals.
  korvane::app::BlockTerminationSignals();

  std::vector<std::string> args(argv + 1, argv + argc);
  korvane::cmd::ParseOutcome parsed = korvane::cmd::ParseFlags(args, argv[0]);
  if (parsed.exit) {
    std::fputs(parsed.stdout_text.c_str(), stdout);
    std::fputs(parsed.stderr_text.c_str(), stderr);
    return parsed.exit_status;
  }
  if (parsed.flags.export_openapi || parsed.flags.export_openapi_full) {
    // Nothing else is initialised on this path: no configuration, no logger.
    korvane::Result<std::string> text = parsed.flags.export_openapi_full
                                            ? korvane::api::openapi::BuildFullSpec().JSON()
                                            : korvane::api::openapi::BuildSpec().JSON();
    if (!text) {
      std::fprintf(stderr, "failed to generate OpenAPI spec: %s\n", text.error().message().c_str());
      return 1;
    }
    std::fwrite(text->data(), 1, text->size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  return korvane::Serve();
}
