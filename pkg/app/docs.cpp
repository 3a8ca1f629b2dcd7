/*
 * Mounts a shared copy of the spec on the app's router, so the caller's object need not outlive
 * the call.
 */
#include <memory>

#include "pkg/app/app.h"
#include "pkg/openapi/publish.h"

namespace korvane::app {

void App::EnableDocs(const openapi::OpenAPISpec& spec) {
  openapi::Mount(router(), std::make_shared<const openapi::OpenAPISpec>(spec));
  logger_.Info("API documentation enabled", {{"spec", "/openapi.json"}, {"docs_redirect", "/docs"}});
}

}  // namespace korvane::app
