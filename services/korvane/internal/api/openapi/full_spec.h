// The complete description of the service's HTTP API: every route the route
// table serves under the API prefix, the root health and readiness routes
// and the store's own upload and read, with their access rules, request
// bodies (made from the handlers' request records), every answer and its
// shape, rate limits and the event stream's events. Served at
// "/api/korvane/openapi.json", printed by `korvane -export-openapi-full`, and
// drawn as the reference page at "/reference".
//
// The published "/openapi.json" (service_spec.h) is a separate, fixed
// document and stays as it is.
#pragma once

#include <string_view>

#include "pkg/openapi/spec.h"

namespace korvane::api::openapi {

// Where the route table serves the complete description, and the reference page.
inline constexpr std::string_view kFullSpecPath = "/api/korvane/openapi.json";
inline constexpr std::string_view kReferencePath = "/reference";

// A new document on every call; its text is the same every time.
::korvane::openapi::OpenAPISpec BuildFullSpec();

}  // namespace korvane::api::openapi
