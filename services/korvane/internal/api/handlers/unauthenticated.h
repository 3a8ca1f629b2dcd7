// The answer of a handler behind the bearer-token check that finds no
// signed-in user on the request (the check should have refused it already).
#pragma once

#include "pkg/errors/error.h"
#include "pkg/httperror/http_error.h"

namespace korvane::api::handlers {

// 401 "authentication required".
inline Error Unauthenticated() { return httperror::Unauthorized("authentication required"); }

}  // namespace korvane::api::handlers
