/*
 * Builds the HTTP handlers that serve a specification as JSON and redirect documentation requests,
 * and registers both on a router. Mount hands its shared pointer to the JSON handler, whose
 * closure keeps the specification alive for as long as the handler exists.
 */
#include "pkg/openapi/publish.h"

#include <string>
#include <utility>

#include "pkg/httprouter/router.h"

namespace korvane::openapi {
namespace {
constexpr int kTemporaryRedirect = 307;
}  // namespace

http::Handler SpecHandler(std::shared_ptr<const OpenAPISpec> spec) {
  return [spec = std::move(spec)](http::ResponseWriter& w, http::Request&) {
    w.Header().Set("Content-Type", "application/json");
    w.Header().Set("Access-Control-Allow-Origin", "*");
    // The text is made before a status is written, so that a failure can still answer 500 and set
    // the content type again.
    Result<std::string> text = spec->JSON();
    if (!text) {
      w.Header().Set("Content-Type", "text/plain; charset=utf-8");
      w.Header().Set("X-Content-Type-Options", "nosniff");
      w.WriteHeader(http::status::kInternalServerError);
      w.Write(text.error().message() + "\n");
      return;
    }
    w.WriteHeader(http::status::kOK);
    w.Write(*text);
  };
}

http::Handler DocsRedirect() {
  return [](http::ResponseWriter& w, http::Request& r) {
    std::string_view scheme = r.Header("X-Forwarded-Proto");
    if (scheme.empty()) scheme = "https";
    std::string location(scheme);
    location += "://docs.";
    location += r.Header("Host");
    w.Header().Set("Location", location);
    w.WriteHeader(kTemporaryRedirect);
  };
}

void Mount(httprouter::Router& router, std::shared_ptr<const OpenAPISpec> spec) {
  router.Get("/openapi.json", SpecHandler(std::move(spec)));
  router.Get("/docs", DocsRedirect());
}

}  // namespace korvane::openapi
