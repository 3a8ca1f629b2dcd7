// The two routes that publish a document: "/openapi.json" serves it, and
// "/docs" sends browsers to the documentation host beside the API host.
#pragma once

#include <memory>

#include "pkg/http/http.h"
#include "pkg/openapi/spec.h"

namespace korvane::httprouter {
class Router;
}

namespace korvane::openapi {

// Answers 200 with the document's JSON ("Content-Type: application/json",
// "Access-Control-Allow-Origin: *"), or 500 with the error's text as plain
// text when the document cannot be written.
http::Handler SpecHandler(std::shared_ptr<const OpenAPISpec> spec);

// Answers 307 with "Location: <scheme>://docs.<host>", where the scheme is
// the "X-Forwarded-Proto" header (https when absent) and the host is the
// request's own, port included. The location has no path.
http::Handler DocsRedirect();

// Registers GET "/openapi.json" and GET "/docs" on router.
void Mount(httprouter::Router& router, std::shared_ptr<const OpenAPISpec> spec);

}  // namespace korvane::openapi
