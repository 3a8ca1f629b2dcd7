// ReferencePage: an OpenAPI 3.0 document drawn as one self-contained HTML
// page for people: the operations grouped by tag in the document's tag
// order, each with its method and path, summary, description, security,
// parameters, request body and answers, then every component schema as a
// table of its properties. The page carries its own style and no script,
// image, font or link to anything outside itself (references between
// schemas are links within the page), so it reads the same without network.
#pragma once

#include <memory>
#include <string>

#include "pkg/http/http.h"
#include "pkg/openapi/schema.h"

namespace korvane::openapi {

// The page for `document` (the JSON form of an OpenAPISpec).
std::string ReferencePage(const Value& document);

// Answers 200 with the page ("Content-Type: text/html; charset=utf-8") and a
// policy that allows no script and no outside source.
http::Handler ReferencePageHandler(std::shared_ptr<const std::string> page);

}  // namespace korvane::openapi
