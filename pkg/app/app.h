// App: the reusable HTTP server shell of the code base.
//
// It takes the generic settings (read once by the caller), builds the
// server's logger, owns the root router with the global middleware chain and
// the root health endpoints, and runs the listener with a signal-driven
// graceful shutdown. Handlers are registered on it (or on its router) before
// Run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/config/layer.h"
#include "pkg/config/records.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/logging/logger.h"

namespace korvane::httprouter {
class Router;
}
namespace korvane::http {
class Server;
}
namespace korvane::openapi {
class OpenAPISpec;
}
namespace korvane::metrics {
class HttpMetrics;
}


namespace korvane::app {

class App;

// Changes an App before it is built.
using Option = std::function<void(App&)>;
// Sends the server's log records to `sink` instead of standard output.
Option WithLogOutput(std::shared_ptr<logging::Sink> sink);
// Counts every request in `metrics` (the outermost middleware), by the route
// that answered it; the routes' series are made when the listener starts.
Option WithMetrics(std::shared_ptr<metrics::HttpMetrics> metrics);

// A shutdown hook runs after the HTTP server has stopped, with the shutdown deadline.
using ShutdownHook = std::function<Error(const Context&)>;

// How long a graceful shutdown may take before open connections are cut.
inline constexpr std::chrono::seconds kShutdownTimeout{30};
// The generic settings an App runs with.
struct Settings {
  config::AppConfig app{};
  config::ServerConfig server{};
  config::LoggingConfig logging{};
  size_t max_body_bytes = config::kDefaultMaxBodyBytes;  // SERVER_MAX_BODY_BYTES
};

// The four settings from an initialised configuration layer.
Settings ReadSettings(const config::Layer& layer);

// A process's logger as LOG_LEVEL and LOG_FORMAT ask: text with source
// locations in development, JSON elsewhere unless LOG_FORMAT says "text";
// standard output unless `output` is given.
logging::Logger NewLogger(const config::AppConfig& app_config, const config::LoggingConfig& logging_config,
                          std::shared_ptr<logging::Sink> output = nullptr);

class App {
 public:
  App(std::string name, Settings settings, std::vector<Option> options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::string& name() const { return name_; }
  const logging::Logger& logger() const { return logger_; }
  httprouter::Router& router() { return *router_; }
  const config::AppConfig& app_config() const { return app_config_; }
  const config::ServerConfig& server_config() const { return server_config_; }
  // "host:port" of the configured listen address.
  std::string ListenAddr() const;

  void Get(std::string_view pattern, http::Handler handler);
  void Post(std::string_view pattern, http::Handler handler);
  void Put(std::string_view pattern, http::Handler handler);
  void Patch(std::string_view pattern, http::Handler handler);
  void Delete(std::string_view pattern, http::Handler handler);
  void Use(http::Middleware middleware);
  void Mount(std::string_view prefix, http::Handler handler);
  void ServeHTTP(http::ResponseWriter& w, http::Request& r);
  // Serves a copy of spec at GET "/openapi.json" and redirects GET "/docs"
  // to the documentation host.
  void EnableDocs(const openapi::OpenAPISpec& spec);

  // Requests whose path starts with `path_prefix` (and whose method is
  // `method`, when given) may carry bodies up to `max_bytes`; the longest
  // matching prefix wins. A body found larger (declared, or while a chunked
  // body is read) is answered 413 with `too_large_text` as its plain-text
  // body when one is given, else with the server's own text.
  void SetBodyLimit(std::string path_prefix, size_t max_bytes, std::string method = {},
                    std::string too_large_text = {});
  // Requests whose path starts with `path_prefix` have their body read only
  // when `gate` says so from the head (see http::ServerOptions::read_body).
  void SetBodyGate(std::string path_prefix, std::function<bool(const http::Request&)> gate);
  // Runs the handler of this exact method and path on the I/O thread: only
  // for answers that never block.
  void RunInline(std::string method, std::string path);
  void OnShutdown(ShutdownHook hook);

  // Binds the listener and serves until SIGINT or SIGTERM, then shuts down
  // gracefully (at most kShutdownTimeout). Returns an error, already logged as
  // "server error", when the listener fails; the caller exits with status 1.
  Error Run();

  // For tests and embedding: serve on the configured address (port 0 picks a
  // free port) without waiting for signals.
  Error Start();
  int Port() const;
  Error Shutdown(const Context& deadline);

 private:
  friend Option WithLogOutput(std::shared_ptr<logging::Sink> sink);
  friend Option WithMetrics(std::shared_ptr<metrics::HttpMetrics> metrics);

  void InstallMiddleware();
  void InstallHealth();
  // Answers a request the server refused before reading its body.
  void AnswerRefusal(http::ResponseWriter& w, http::Request& r, int status, std::string_view text) const;
  size_t BodyLimitFor(const http::Request& r) const;
  bool ReadsBody(const http::Request& r) const;
  bool IsInline(const http::Request& r) const;
  Error Listen();
  Error StopServer(const Context& deadline);

  std::string name_;
  std::shared_ptr<logging::Sink> log_output_;
  std::shared_ptr<metrics::HttpMetrics> metrics_;
  logging::Logger logger_;
  std::unique_ptr<httprouter::Router> router_;
  // What Use installed on the root router, outermost first; refusals of the
  // server pass it too.
  std::vector<http::Middleware> global_middleware_;
  http::Handler root_handler_;
  config::AppConfig app_config_;
  config::ServerConfig server_config_;
  size_t max_body_bytes_ = config::kDefaultMaxBodyBytes;
  struct BodyLimit {
    std::string prefix;
    std::string method;  // empty: every method
    size_t max_bytes;
    std::string too_large_text;  // empty: the server's own
  };
  // The rule of the longest matching prefix; null when none matches.
  const BodyLimit* BodyLimitRule(const http::Request& r) const;
  std::vector<BodyLimit> body_limits_;
  std::vector<std::pair<std::string, std::function<bool(const http::Request&)>>> body_gates_;
  std::vector<std::pair<std::string, std::string>> inline_routes_;
  std::vector<ShutdownHook> on_shutdown_;
  std::unique_ptr<http::Server> server_;
};

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// afterwards, so that Run can wait for them. Call first thing in main.
void BlockTerminationSignals();

}  // namespace korvane::app
