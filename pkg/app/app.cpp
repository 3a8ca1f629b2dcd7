/*
 * Assembles an HTTP server from settings, a router and a fixed middleware chain, and drives it
 * from bind to shutdown. The constructor applies the options, builds the logger and installs
 * middleware and health routes; the caller then adds routes, body rules and hooks. Listen turns
 * that setup into server options whose callbacks refer back to the App, so the App has to outlive
 * its server and registration has to end before serving. Run adds signal waiting and the shutdown
 * hooks, while Start and Shutdown leave both out.
 */
#include "pkg/app/app.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "pkg/config/layer.h"
#include "pkg/http/plain_text.h"
#include "pkg/http/server.h"
#include "pkg/httpresponse/writer.h"
#include "pkg/middleware/cors.h"
#include "pkg/middleware/recoverer.h"
#include "pkg/middleware/request_id.h"
#include "pkg/middleware/request_logger.h"
#include "pkg/metrics/http_metrics.h"
#include "pkg/middleware/request_metrics.h"
#include "pkg/httprouter/router.h"

namespace korvane::app {

namespace {

std::string_view SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return "signal";
  }
}

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

logging::Logger NewLogger(const config::AppConfig& app_config, const config::LoggingConfig& logging_config,
                          std::shared_ptr<logging::Sink> output) {
  logging::Config cfg;
  cfg.level = logging::ParseLevel(logging_config.level);
  cfg.format = logging::ParseFormat(logging_config.format);
  cfg.add_source = app_config.environment == "development";
  cfg.environment = app_config.environment;
  cfg.output = std::move(output);
  return logging::New(cfg);
}

Settings ReadSettings(const config::Layer& layer) {
  return Settings{.app = layer.ReadAppConfig(),
                  .server = layer.ReadServerConfig(),
                  .logging = layer.ReadLoggingConfig(),
                  .max_body_bytes = layer.ReadMaxBodyBytes()};
}

Option WithLogOutput(std::shared_ptr<logging::Sink> sink) {
  return [sink = std::move(sink)](App& app) { app.log_output_ = sink; };
}

Option WithMetrics(std::shared_ptr<metrics::HttpMetrics> metrics) {
  return [metrics = std::move(metrics)](App& app) { app.metrics_ = metrics; };
}

void BlockTerminationSignals() {
  sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

App::App(std::string name, Settings settings, std::vector<Option> options) : name_(std::move(name)) {
  // Options come first because they fill log_output_ and metrics_, which are read further down;
  // applied later, the logger would miss its sink and the chain its metrics.
  for (const Option& option : options) option(*this);

  app_config_ = std::move(settings.app);
  server_config_ = std::move(settings.server);
  max_body_bytes_ = settings.max_body_bytes;
  logger_ = NewLogger(app_config_, settings.logging, log_output_).WithService(name_);

  router_ = std::make_unique<httprouter::Router>();
  InstallMiddleware();
  InstallHealth();
}

App::~App() = default;

void App::InstallMiddleware() {
  // The order of the Use calls is the nesting order, outermost first. Metrics, when given,
  // therefore surround everything, the request id and trace are set up before the logger runs, and
  // the recoverer sits inside the logger, so an exception becomes an answer that still gets
  // logged.
  if (metrics_) Use(middleware::RequestMetrics(metrics_));
  Use(middleware::RequestID());
  Use(middleware::Tracing());
  Use(middleware::RequestLogger(logger_));
  Use(middleware::Recoverer(logger_));
  Use(middleware::CORS(middleware::CORSConfig{
      .allowed_origins = {"*"},
      .allowed_methods = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"},
      .allowed_headers = {"*"},
      .exposed_headers = {"Link"},
      .allow_credentials = false,
      .max_age = 300,
  }));
}

void App::AnswerRefusal(http::ResponseWriter& w, http::Request& r, int status, std::string_view text) const {
  // The global middleware around an answer of the refusal itself: the request
  // gets its identifiers, CORS headers and log line like any other.
  if (status == http::status::kPayloadTooLarge) {
    // The new text is a view into body_limits_; adding a rule while requests are served could move
    // that string away. A rule with an empty text leaves the server's wording in place.
    if (const BodyLimit* rule = BodyLimitRule(r); rule != nullptr && !rule->too_large_text.empty()) {
      text = rule->too_large_text;
    }
  }
  http::Handler refuse = [status, text](http::ResponseWriter& inner, http::Request&) {
    http::WritePlainText(inner, status, text);
  };
  // The refusal handler takes the router's place at the end of the chain and is called on the
  // spot, so the captured text view is still valid.
  http::Chain(global_middleware_, std::move(refuse))(w, r);
}

void App::InstallHealth() {
  auto answer = [this](std::string_view status) {
    nlohmann::ordered_json data = {{"service", name_}, {"status", status}};
    // The body is built once and shared by all copies of the handler, which does not capture the
    // App.
    auto body = std::make_shared<const nlohmann::ordered_json>(std::move(data));
    return [body](http::ResponseWriter& w, http::Request& r) { httpresponse::OK(w, r, *body); };
  };
  Get("/health", answer("ok"));
  Get("/ready", answer("ready"));
  RunInline("GET", "/health");
  RunInline("GET", "/ready");
}

std::string App::ListenAddr() const { return server_config_.ListenAddress(); }

void App::Get(std::string_view pattern, http::Handler handler) { router_->Get(pattern, std::move(handler)); }
void App::Post(std::string_view pattern, http::Handler handler) { router_->Post(pattern, std::move(handler)); }
void App::Put(std::string_view pattern, http::Handler handler) { router_->Put(pattern, std::move(handler)); }
void App::Patch(std::string_view pattern, http::Handler handler) { router_->Patch(pattern, std::move(handler)); }
void App::Delete(std::string_view pattern, http::Handler handler) { router_->Delete(pattern, std::move(handler)); }
void App::Use(http::Middleware middleware) {
  // Copy first, move second: in the other order the list would receive a moved-from middleware and
  // refusals would miss it.
  global_middleware_.push_back(middleware);
  router_->Use(std::move(middleware));
}
void App::Mount(std::string_view prefix, http::Handler handler) { router_->Mount(prefix, std::move(handler)); }
void App::ServeHTTP(http::ResponseWriter& w, http::Request& r) { router_->ServeHTTP(w, r); }

void App::SetBodyLimit(std::string path_prefix, size_t max_bytes, std::string method, std::string too_large_text) {
  body_limits_.push_back({.prefix = std::move(path_prefix),
                          .method = std::move(method),
                          .max_bytes = max_bytes,
                          .too_large_text = std::move(too_large_text)});
}

void App::SetBodyGate(std::string path_prefix, std::function<bool(const http::Request&)> gate) {
  body_gates_.emplace_back(std::move(path_prefix), std::move(gate));
}

void App::RunInline(std::string method, std::string path) {
  inline_routes_.emplace_back(std::move(method), std::move(path));
}

void App::OnShutdown(ShutdownHook hook) { on_shutdown_.push_back(std::move(hook)); }

const App::BodyLimit* App::BodyLimitRule(const http::Request& r) const {
  const BodyLimit* found = nullptr;
  for (const BodyLimit& rule : body_limits_) {
    // The comparison is >=, so among equally long prefixes the rule added last wins. With "/files"
    // (6) and "/files/big" (10) a request for "/files/big/1" gets the second, and one for
    // "/files/a" matches just the first. A rule for another method is passed over, even when its
    // prefix is longer.
    if ((found == nullptr || rule.prefix.size() >= found->prefix.size()) && r.path.starts_with(rule.prefix) &&
        (rule.method.empty() || rule.method == r.method)) {
      found = &rule;
    }
  }
  return found;
}

size_t App::BodyLimitFor(const http::Request& r) const {
  const BodyLimit* rule = BodyLimitRule(r);
  return rule != nullptr ? rule->max_bytes : max_body_bytes_;
}

bool App::ReadsBody(const http::Request& r) const {
  for (const auto& [prefix, gate] : body_gates_) {
    // All gates with a matching prefix must agree, and the first refusal settles it. A path
    // without a gate has its body read.
    if (r.path.starts_with(prefix) && !gate(r)) return false;
  }
  return true;
}

bool App::IsInline(const http::Request& r) const {
  return std::any_of(inline_routes_.begin(), inline_routes_.end(),
                     [&](const auto& route) { return route.first == r.method && route.second == r.path; });
}

Error App::Listen() {
  if (metrics_) {
    // Every route is registered by now: the series are made once, and the
    // request path only looks them up.
    std::vector<std::string> patterns;
    for (const httprouter::RouteInfo& route : router_->Routes()) patterns.push_back(route.pattern);
    metrics_->AddRoutes(patterns);
  }
  http::ServerOptions options;
  options.host = server_config_.host;
  options.port = server_config_.port;
  options.read_timeout = server_config_.read_timeout;
  options.write_timeout = server_config_.write_timeout;
  options.idle_timeout = server_config_.idle_timeout;
  options.body_limit = [this](const http::Request& r) { return BodyLimitFor(r); };
  // The callback is installed just here, so a first gate added after Listen would have no effect.
  if (!body_gates_.empty()) options.read_body = [this](const http::Request& r) { return ReadsBody(r); };
  options.run_inline = [this](const http::Request& r) { return IsInline(r); };
  options.refusal_handler = [this](http::ResponseWriter& w, http::Request& r, int status, std::string_view text) {
    AnswerRefusal(w, r, status, text);
  };
  options.logger = logger_;
  options.on_listener_error = [logger = logger_](const Error& err) {
    logger.Error("server error", {{"error", err}});
    // _Exit skips destructors and atexit handlers, so the record has to be logged before it.
    std::_Exit(1);
  };
  http::Handler handler = [this](http::ResponseWriter& w, http::Request& r) { router_->ServeHTTP(w, r); };
  server_ = std::make_unique<http::Server>(std::move(options), std::move(handler));
  return server_->Listen();
}

Error App::Start() {
  if (Error err = Listen()) return err;
  server_->Start();
  return Error();
}

// Before Listen the configured port is returned, which may be 0; afterwards the server's own.
int App::Port() const { return server_ ? server_->Port() : server_config_.port; }

Error App::Shutdown(const Context& deadline) { return StopServer(deadline); }

Error App::StopServer(const Context& deadline) {
  // Stopping an App that has not been started counts as success.
  if (!server_) return Error();
  return server_->Shutdown(deadline);
}

Error App::Run() {
  // Logged before the bind, so that a taken port reads "starting server"
  // followed by "server error".
  logger_.Info("starting server",
               {{"service", name_}, {"address", ListenAddr()}, {"environment", app_config_.environment}});
  // A failed bind returns before any signal is waited for, and no shutdown hook runs.
  if (Error err = Listen()) {
    logger_.Error("server error", {{"error", err}});
    return err;
  }

  sigset_t signals = TerminationSignals();
  // sigwait needs the signals blocked, and threads inherit the mask of their creator. Blocking
  // after Start could let a server thread take the signal's default action, which ends the process
  // without a graceful shutdown.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  server_->Start();

  int signal_number = 0;
  sigwait(&signals, &signal_number);
  logger_.Info("received shutdown signal", {{"signal", SignalName(signal_number)}});

  // One deadline covers the server and all hooks together: if the server takes 12 of the 30
  // seconds, the hooks share the remaining 18.
  auto [deadline, cancel] = WithTimeout(Context::Background(), kShutdownTimeout);
  logger_.Info("shutting down server");
  if (Error err = StopServer(deadline)) {
    logger_.Error("server shutdown error", {{"error", err}});
  }
  // Hooks run in the order they were registered, also when stopping the server returned an error;
  // a failing hook is logged and the next one still runs.
  for (const ShutdownHook& hook : on_shutdown_) {
    if (Error err = hook(deadline)) logger_.Error("shutdown hook error", {{"error", err}});
  }
  logger_.Info("server stopped", {{"service", name_}});
  cancel();
  return Error();
}

}  // namespace korvane::app
