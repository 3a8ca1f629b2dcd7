/*
 * Answers scrapes from a small HTTP server that the listener owns. The constructor only configures
 * it, Start binds the port and begins serving, and Stop shuts it down and drops it. Start
 * therefore must not follow Stop, while Port then returns 0.
 */
#include "pkg/metrics/listener.h"

#include <chrono>
#include <utility>

#include "pkg/http/plain_text.h"
#include "pkg/http/server.h"

namespace korvane::metrics {

// True means an answer was written, the 405 included, so the caller must write nothing more.
bool ServeMetrics(const Registry& registry, http::ResponseWriter& w, const http::Request& r) {
  if (r.path != kMetricsPath) return false;
  if (r.method != "GET" && r.method != "HEAD") {
    w.Header().Set("Allow", "GET");
    w.Header().Add("Allow", "HEAD");
    w.WriteHeader(http::status::kMethodNotAllowed);
    return true;
  }
  // Built for HEAD too, so collectors run on such a request although no body is sent.
  std::string text = registry.Text();
  w.Header().Set("Content-Type", kTextContentType);
  w.WriteHeader(http::status::kOK);
  if (r.method == "GET") w.Write(text);
  return true;
}

MetricsListener::MetricsListener(std::string host, int port, std::shared_ptr<const Registry> registry,
                                 logging::Logger logger)
    : registry_(std::move(registry)) {
  http::ServerOptions options;
  options.host = std::move(host);
  options.port = port;
  options.io_threads = 1;
  options.handler_threads = 2;
  options.read_timeout = std::chrono::seconds(5);
  options.write_timeout = std::chrono::seconds(10);
  options.max_header_bytes = 16 * 1024;
  options.body_limit = [](const http::Request&) { return size_t{0}; };
  options.logger = std::move(logger);
  // The handler captures this, so the listener must outlive the server; the destructor ensures it
  // by calling Stop.
  server_ = std::make_unique<http::Server>(std::move(options), [this](http::ResponseWriter& w, http::Request& r) {
    if (!ServeMetrics(*registry_, w, r)) http::WritePlainText(w, http::status::kNotFound, "404 page not found");
  });
}

MetricsListener::~MetricsListener() { Stop(); }

Error MetricsListener::Start() {
  if (Error err = server_->Listen()) return err;
  server_->Start();
  return Error();
}

int MetricsListener::Port() const { return server_ ? server_->Port() : 0; }

void MetricsListener::Stop() {
  // Makes a second call do nothing, such as the destructor's after an explicit Stop.
  if (!server_) return;
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
  (void)server_->Shutdown(ctx);  // past the deadline the connections are closed anyway
  cancel();
  server_.reset();
}

}  // namespace korvane::metrics
