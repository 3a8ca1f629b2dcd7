// Short plain-text answers (not the JSON envelope), as the router's 404 and
// the storage and event-stream refusals give them.
#pragma once

#include <string_view>

#include "pkg/http/http.h"

namespace korvane::http {

// Sets the status, "text/plain; charset=utf-8" with "nosniff", and writes
// `message` followed by a line break.
void WritePlainText(ResponseWriter& w, int status, std::string_view message);

}  // namespace korvane::http
