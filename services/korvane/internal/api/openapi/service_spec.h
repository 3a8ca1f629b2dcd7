// The published description of the service's API: the health route, the
// example resource and the persona resource. Served at "/openapi.json" and
// printed by `korvane --export-openapi`.
#pragma once

#include "pkg/openapi/spec.h"

namespace korvane::api::openapi {

// A new document on every call; its text is the same every time.
::korvane::openapi::OpenAPISpec BuildSpec();

}  // namespace korvane::api::openapi
