// RequestLogger: one log line per request. It derives a request logger (with
// request_id, trace_id, method, path and remote_addr) that handlers find in the
// request context, logs "request started" at debug level and
// "request completed" with status, duration_ms and bytes at a level that
// follows the status: error for 5xx, warn for 4xx, info otherwise. For a
// response the handler turned into a stream, that line is written when the
// stream ends, with the stream's whole duration and the bytes it took.
#pragma once

#include "pkg/http/http.h"
#include "pkg/logging/logger.h"

namespace korvane::middleware {

http::Middleware RequestLogger(logging::Logger logger);

}  // namespace korvane::middleware
