#include "services/korvane/cmd/worker/health.h"

#include <chrono>

#include "pkg/http/plain_text.h"

namespace korvane::cmd {

namespace {

constexpr auto kPingTimeout = std::chrono::seconds(2);

}  // namespace

HealthListener::HealthListener(int port, std::shared_ptr<database::Pool> pool, std::shared_ptr<redis::Client> redis,
                               logging::Logger logger)
    : pool_(std::move(pool)), redis_(std::move(redis)) {
  http::ServerOptions options;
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
  if (Error err = server_->Listen()) return err;
  server_->Start();
  return Error();
}

int HealthListener::Port() const { return server_->Port(); }

void HealthListener::Stop() {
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
    auto [ctx, cancel] = WithTimeout(Context::Background(), kPingTimeout);
    Error err = pool_->Ping(ctx);
    if (!err) err = redis_->Ping(ctx);
    cancel();
    if (err) {
      http::WritePlainText(w, 503, "not ready");
    } else {
      http::WritePlainText(w, http::status::kOK, "ready");
    }
    return;
  }
  http::WritePlainText(w, http::status::kNotFound, "404 page not found");
}

}  // namespace korvane::cmd
