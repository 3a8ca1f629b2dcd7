/*
 * Answers health, readiness and metrics requests while a separate thread pings the database and
 * Redis. The two sides meet in the state under mu_: ProbeLoop records when a round began and how
 * it ended, and Ready judges from that without pinging. Stop ends the probing thread before it
 * shuts the server down.
 */
#include "services/korvane/cmd/worker/health.h"

#include <chrono>

#include "pkg/http/plain_text.h"
#include "pkg/metrics/listener.h"

namespace korvane::cmd {

HealthListener::HealthListener(const std::string& host, int port, std::shared_ptr<database::Pool> pool,
                               std::shared_ptr<redis::Client> redis, logging::Logger logger,
                               std::shared_ptr<const metrics::Registry> metrics)
    : pool_(std::move(pool)), redis_(std::move(redis)), metrics_(std::move(metrics)) {
  http::ServerOptions options;
  options.host = host;
  options.port = port;
  options.io_threads = 1;
  options.handler_threads = 2;
  options.read_timeout = std::chrono::seconds(5);
  options.write_timeout = std::chrono::seconds(5);
  options.logger = logger;
  server_ = std::make_unique<http::Server>(std::move(options),
                                           [this](http::ResponseWriter& w, http::Request& r) { Serve(w, r); });
}

HealthListener::~HealthListener() { Stop(); }

Error HealthListener::Start() {
  // Listening comes first, so a failure returns before the probing thread exists.
  if (Error err = server_->Listen()) return err;
  prober_ = std::thread([this] { ProbeLoop(); });
  server_->Start();
  return Error();
}

void HealthListener::ProbeLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    probing_since_ = Clock::now();
    // The lock is released during the pings, so Ready and Stop need not wait for them.
    lock.unlock();
    // Both pings share one deadline: if the database takes 1.5 s, Redis has 0.5 s left.
    auto [ctx, cancel] = WithTimeout(Context::Background(), kPingTimeout);
    Error err = pool_->Ping(ctx);
    if (!err) err = redis_->Ping(ctx);
    cancel();
    lock.lock();
    last_ok_ = !err;
    probing_since_.reset();
    stop_changed_.wait_for(lock, kProbeInterval, [&] { return stopping_; });
  }
}

bool HealthListener::Ready() const {
  std::lock_guard lock(mu_);
  // A round begun 2.5 s ago gives false even if the one before succeeded; at 1 s the earlier
  // result still counts. Until the first round ends, that result is false.
  if (probing_since_ && Clock::now() - *probing_since_ > kPingTimeout) return false;
  return last_ok_;
}

int HealthListener::Port() const { return server_->Port(); }

void HealthListener::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_changed_.notify_all();
  if (prober_.joinable()) prober_.join();
  // Null after an earlier Stop, so the destructor may call it again.
  if (!server_) return;
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
  (void)server_->Shutdown(ctx);
  cancel();
  server_.reset();
}

void HealthListener::Serve(http::ResponseWriter& w, http::Request& r) {
  if (r.path == "/health") {
    http::WritePlainText(w, http::status::kOK, "ok");
    return;
  }
  if (r.path == "/ready") {
    if (!Ready()) {
      http::WritePlainText(w, 503, "not ready");
    } else {
      http::WritePlainText(w, http::status::kOK, "ready");
    }
    return;
  }
  if (metrics_ && metrics::ServeMetrics(*metrics_, w, r)) return;
  http::WritePlainText(w, http::status::kNotFound, "404 page not found");
}

}  // namespace korvane::cmd
